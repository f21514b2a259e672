#!/usr/bin/python3
"""Prints, as JSON, what a PDF's annotations, links, outline and form look
like to pikepdf (qpdf underneath), so that the fidelity tests judge outputs
with a reader we did not write.

    inspect_pdf.py FILE [MARKER...]

A link or outline target is a page index of FILE, null for none (an inert
link, a plain outline entry) or -1 when a destination is there but leads to
no page of FILE. MARKERs are reported when any string or stream holds them.
"""
import json
import sys

import pikepdf
from pikepdf import Array, Dictionary, Name, Stream, String


def direct(values):
    """The nested values worth a look: containers and strings, not references."""
    return [v for v in values if isinstance(v, pikepdf.Object) and not v.is_indirect]


def og(obj):
    return obj.objgen if obj.is_indirect else None


class Inspector:
    def __init__(self, path):
        self.pdf = pikepdf.open(path)
        self.page_index = {og(p.obj): i for i, p in enumerate(self.pdf.pages)}
        self.named = {}
        root = self.pdf.Root
        if "/Dests" in root:
            for key, value in root.Dests.items():
                self.named[key.lstrip("/")] = value
        if "/Names" in root and "/Dests" in root.Names:
            self._name_tree(root.Names.Dests, 0)

    def _name_tree(self, node, depth):
        if depth > 32:
            return
        names = node.get("/Names")
        if names is not None:
            for k in range(0, len(names) - 1, 2):
                self.named[str(names[k])] = names[k + 1]
        for kid in node.get("/Kids", []):
            self._name_tree(kid, depth + 1)

    def target(self, dest):
        """Page index, None when there is no destination, -1 when dangling."""
        if dest is None:
            return None
        if isinstance(dest, (Name, String)):
            key = str(dest).lstrip("/") if isinstance(dest, Name) else str(dest)
            dest = self.named.get(key)
            if dest is None:
                return -1
        if isinstance(dest, Dictionary):
            dest = dest.get("/D")
        if not isinstance(dest, Array) or len(dest) == 0:
            return -1
        page = dest[0]
        if isinstance(page, Dictionary) and page.is_indirect:
            return self.page_index.get(og(page), -1)
        return -1

    def action_target(self, action):
        if not isinstance(action, Dictionary):
            return None, None
        kind = action.get("/S")
        if kind == Name.GoTo:
            return self.target(action.get("/D", Array([]))), None
        if kind == Name.URI:
            return None, str(action.get("/URI"))
        return None, None

    def pages(self):
        out = []
        for i, page in enumerate(self.pdf.pages):
            annots = [a for a in page.obj.get("/Annots", []) if isinstance(a, Dictionary)]
            info = {"annots": len(annots), "subtypes": [], "bad_p": 0, "links": [], "popups": 0,
                    "popups_paired": 0}
            listed = {og(a) for a in annots}
            for a in annots:
                info["subtypes"].append(str(a.get("/Subtype", "")).lstrip("/"))
                p = a.get("/P")
                if p is not None and og(p) != og(page.obj):
                    info["bad_p"] += 1
                if a.get("/Subtype") == Name.Link:
                    if "/Dest" in a:
                        info["links"].append({"target": self.target(a.Dest), "uri": None})
                    else:
                        t, uri = self.action_target(a.get("/A"))
                        info["links"].append({"target": t, "uri": uri})
                popup = a.get("/Popup")
                if isinstance(popup, Dictionary):
                    info["popups"] += 1
                    parent = popup.get("/Parent")
                    if parent is not None and og(parent) == og(a) and og(popup) in listed:
                        info["popups_paired"] += 1
            out.append(info)
        return out

    def outline(self):
        out = []
        outlines = self.pdf.Root.get("/Outlines")
        if outlines is None:
            return out
        seen = set()

        def walk(item, depth):
            while isinstance(item, Dictionary) and og(item) not in seen:
                seen.add(og(item))
                if "/Dest" in item:
                    t = self.target(item.Dest)
                else:
                    t, _ = self.action_target(item.get("/A"))
                out.append({"title": str(item.get("/Title", "")), "depth": depth, "target": t,
                            "count": int(item.get("/Count", 0))})
                walk(item.get("/First"), depth + 1)
                item = item.get("/Next")

        walk(outlines.get("/First"), 0)
        return out

    def form(self):
        widgets_on_pages = set()
        for page in self.pdf.pages:
            for a in page.obj.get("/Annots", []):
                if isinstance(a, Dictionary) and a.get("/Subtype") == Name.Widget:
                    widgets_on_pages.add(og(a))
        names, widgets_in_fields = [], set()
        acro = self.pdf.Root.get("/AcroForm")
        info = {"present": acro is not None}
        if acro is not None:
            info["need_appearances"] = bool(acro.get("/NeedAppearances", False))
            info["da"] = str(acro.get("/DA", ""))
            info["dr_fonts"] = sorted(str(k) for k in acro.get("/DR", {}).get("/Font", {}).keys())
            seen = set()

            def walk(field, prefix, depth):
                if og(field) in seen or depth > 32:
                    return
                seen.add(og(field))
                name = prefix
                if "/T" in field:
                    name = (prefix + "." if prefix else "") + str(field.T)
                if field.get("/Subtype") == Name.Widget:
                    widgets_in_fields.add(og(field))
                kids = [k for k in field.get("/Kids", []) if isinstance(k, Dictionary)]
                named_kids = [k for k in kids if "/T" in k]
                for k in kids:
                    walk(k, name, depth + 1)
                if "/T" in field and not named_kids:
                    names.append(name)

            info["roots"] = []
            for f in acro.get("/Fields", []):
                if isinstance(f, Dictionary):
                    info["roots"].append({"name": str(f.get("/T", "")), "da": str(f.get("/DA", ""))})
                    walk(f, "", 0)
        info["names"] = names
        info["widgets_on_pages"] = len(widgets_on_pages)
        info["widgets_not_in_fields"] = len(widgets_on_pages - widgets_in_fields)
        info["field_widgets_not_on_pages"] = len(widgets_in_fields - widgets_on_pages)
        return info

    def markers(self, markers):
        found = set()
        pending = [o for o in self.pdf.objects if o is not None]
        while pending and len(found) < len(markers):
            obj = pending.pop()
            texts = []
            if isinstance(obj, String):
                texts.append(bytes(obj))
            elif isinstance(obj, Stream):
                try:
                    texts.append(obj.read_bytes())
                except pikepdf.PdfError:
                    texts.append(obj.read_raw_bytes())
                pending.extend(direct(v for _, v in obj.stream_dict.items()))
            elif isinstance(obj, Dictionary):
                pending.extend(direct(v for _, v in obj.items()))
            elif isinstance(obj, Array):
                pending.extend(direct(obj))
            for text in texts:
                for m in markers:
                    if m.encode() in text:
                        found.add(m)
        return sorted(found)


def main():
    inspector = Inspector(sys.argv[1])
    print(json.dumps({
        "pages": inspector.pages(),
        "outline": inspector.outline(),
        "form": inspector.form(),
        "markers": inspector.markers(sys.argv[2:]),
    }))


if __name__ == "__main__":
    main()
