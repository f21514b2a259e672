"""The JPEG images of a PDF and its compressed copies, matched by where the
pages draw them, and decoded to compare pixels exactly. Used by
bench/jpeg-pixels (for bench/run) and bench/verify.

Two JPEGs with the same quantisation tables and frame header hold the same
DCT coefficients when they were made from the same samples the same way: any
difference in their coding (Huffman tables, progressive scans) must then leave
the decoded pixels identical.
"""
import io

import numpy
import pikepdf
from PIL import Image

MAX_FORM_DEPTH = 8


def drawn_images(pdf):
    """{(page, name, name...): image stream} for every image a page draws,
    through its inherited resources and the forms it draws; an image drawn
    at several places is listed at the first."""
    found, seen = {}, set()

    def walk(resources, path, depth):
        xobjects = resources.get("/XObject") if isinstance(resources, pikepdf.Dictionary) else None
        if not isinstance(xobjects, pikepdf.Dictionary):
            return
        for name, obj in xobjects.items():
            if not isinstance(obj, pikepdf.Stream):
                continue
            key = path + (str(name),)
            if obj.get("/Subtype") == "/Image":
                if obj.objgen not in seen or obj.objgen == (0, 0):
                    seen.add(obj.objgen)
                    found[key] = obj
            elif obj.get("/Subtype") == "/Form" and depth < MAX_FORM_DEPTH:
                walk(obj.get("/Resources"), key, depth + 1)

    for n, page in enumerate(pdf.pages):
        walk(page.get("/Resources"), (n,), 0)  # Page.get inherits /Resources
    return found


def is_jpeg(stream):
    f = stream.get("/Filter")
    return f == "/DCTDecode" or (isinstance(f, pikepdf.Array) and len(f) == 1 and f[0] == "/DCTDecode")


def jpeg_tables(data):
    """The quantisation tables and frame header of a JPEG, as bytes: equal for
    two codings of the same coefficients."""
    out, at = [], 2
    while at + 4 <= len(data) and data[at] == 0xFF:
        marker, length = data[at + 1], int.from_bytes(data[at + 2:at + 4], "big")
        if marker == 0xDA:
            break
        if marker == 0xDB or 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            segment = data[at + 4:at + 2 + length]
            # SOF0/1/2 say the same frame: leave out which one it is.
            out.append(segment if marker == 0xDB else b"SOF" + segment)
        at += 2 + length
    return b"".join(out)


def pixels(data):
    return numpy.asarray(Image.open(io.BytesIO(data)))


def same_pixels(x, y):
    a, b = pixels(x), pixels(y)
    return a.shape == b.shape and numpy.array_equal(a, b)


def recoded_jpegs(source, result):
    """The JPEGs of `result` that are the JPEG of `source` at the same place
    with only its coding changed: [(key, same pixels?)]."""
    a, b = drawn_images(source), drawn_images(result)
    out = []
    for key in a.keys() & b.keys():
        if not (is_jpeg(a[key]) and is_jpeg(b[key])):
            continue
        x, y = a[key].read_raw_bytes(), b[key].read_raw_bytes()
        if x != y and jpeg_tables(x) == jpeg_tables(y):
            out.append((key, same_pixels(x, y)))
    return out


def compare_builds(source_path, base_path, new_path):
    """Counts, for the compressed copies of one PDF by an earlier build (base)
    and a later one (new):
      reencoded     JPEGs both builds re-encoded with the same tables and frame
      identical     of those, how many decode to identical pixels
      base_bytes, new_bytes  the size of those JPEGs in each copy
      differ        images both builds changed into JPEGs of other tables
      only_base     images the earlier build re-encoded and the later one did not
      rewritten     JPEGs of the input that the later build coded anew, tables kept
      rewritten_identical  of those, how many decode as the input does"""
    c = dict.fromkeys(("images", "reencoded", "identical", "base_bytes", "new_bytes", "differ",
                       "only_base", "rewritten", "rewritten_identical"), 0)
    with pikepdf.open(source_path) as ps, pikepdf.open(base_path) as pa, pikepdf.open(new_path) as pb:
        src, base, new = drawn_images(ps), drawn_images(pa), drawn_images(pb)
        for key in src.keys() & base.keys() & new.keys():
            c["images"] += 1
            x = src[key].read_raw_bytes()
            a, b = base[key].read_raw_bytes(), new[key].read_raw_bytes()
            a_changed = a != x and is_jpeg(base[key])
            b_changed = b != x and is_jpeg(new[key])
            if is_jpeg(src[key]) and b_changed and jpeg_tables(b) == jpeg_tables(x):
                c["rewritten"] += 1
                c["rewritten_identical"] += same_pixels(x, b)
            elif a_changed and b_changed:
                if jpeg_tables(a) == jpeg_tables(b):
                    c["reencoded"] += 1
                    c["identical"] += a == b or same_pixels(a, b)
                    c["base_bytes"] += len(a)
                    c["new_bytes"] += len(b)
                else:
                    c["differ"] += 1
            elif a_changed:
                c["only_base"] += 1
    return c
