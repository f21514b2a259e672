"""How bench/verify judges one job's result: its exit, each written document,
the images compress changed and the encryption of a protected input's outputs."""
import re
import shutil
import zlib

import numpy as np

from verify_tools import (BLOCK_MARGIN, IMAGE_DPI, IMAGE_LIMITS, JPEG_MARGIN, LIMITS, TILE_MARGIN, compare, compare_colour,
                          extracted_images, image_difference, jpeg_reference, listed_images, npages, pdfjs_read, pdfjs_repairs, poppler_pw, qpdf_ok,
                          qpdf_pw, read_pnm, render, run, show_encryption)

JOB_TIMEOUT_S = 120  # the slowest good job of the corpus takes about 10 s

CLASSES = [
    ("crash", "crashed, hung (stopped after the time limit) or exited other than 0 or 1"),
    ("refused-readable", "refused a file that qpdf reads or recovers"),
    ("leftover", "files left in the output folder after a refusal or a SIGTERM (a failed split may keep the whole page files it wrote)"),
    ("no-output", "success, but the output is missing or empty"),
    ("hid-input", "success, though qpdf recovers no page of an input, without a sound page of it"),
    ("check", "output fails qpdf --check"),
    ("pages", "output has another page count"),
    ("blank", "a page with content renders blank"),
    ("render", "a page renders differently"),
    ("pdfjs", "pdf.js cannot open the output or parse a page of it, finds another page count, or reads it only by "
              "repairing its structure"),
    ("text", "pdf.js extracts other text from a page than from the input's page"),
    ("image", "compress changed an image's look: a JPEG more than 1 dB below cjpeg's PSNR at its quality, or a "
              "16×16 tile 3 dB below cjpeg's worst and under 20 dB; another image under 30 dB or a tile under 20 dB; "
              "mean colour moved > 3 levels; or its page at 300 dpi off (PSNR < 25 dB, a block > 40; "
              "a page with a resampled image: worse than Ghostscript's resampling to 300 ppi)"),
    ("encryption", "encryption not kept as it was (handler, permissions, passwords), or opens without the password"),
    ("larger", "compressed output larger than its input"),
    ("jpeg", "a JPEG whose coding alone changed (same quantisation) decodes to other pixels"),
]


class Result:
    def __init__(self, job, inputs):
        self.job, self.inputs, self.faults, self.note, self.seconds = job, inputs, [], "", 0.0
        self.sizes = None  # compress: (input, output, qpdf peer, text document)
        self.psnr, self.block = 99.0, 0.0  # the worst page of the outputs
        # compress: images changed, the one nearest its floor (PSNR, tile, shift, which, floor, against
        # what), images resampled, the worst page holding a changed image at IMAGE_DPI
        self.images, self.worst_image, self.resampled, self.image_page = 0, None, 0, 99.0
        self.jpegs = 0  # compress: JPEGs of the input coded anew without loss, compared

    def fault(self, cls, reason):
        self.faults.append((cls, reason))


def outputs(out_dir):
    return sorted(p for p in out_dir.rglob("*") if p.is_file())


def names(files, shown=4):
    more = f" and {len(files) - shown} more" if len(files) > shown else ""
    return ", ".join(f.name for f in files[:shown]) + more


def judge_refusal(res, p, out_dir, inputs, kept=lambda f: False):
    msg = p.stderr.decode(errors="replace").strip().replace("\n", " ")[:160]
    res.note = "refused: " + msg
    left = [f for f in outputs(out_dir) if not kept(f)]
    if left:
        res.fault("leftover", f"refused ({msg}) but left {names(left)}")
    readable = [i for i in inputs if i.facts["pages"] > 0]
    if readable and len(readable) == len(inputs):
        pages = ", ".join(f"{i.facts['pages']}" for i in readable)
        res.fault("refused-readable", f"refused ({msg}); qpdf recovers {pages} page(s)")


def judge_exit(res, p, out_dir, inputs, kept=lambda f: False):
    """True when the job claims success and its outputs are to be judged.
    `kept` names the outputs a failed job may rightly leave behind."""
    if p.returncode == 0:
        return True
    if p.returncode == 1 and p.stderr.strip():
        judge_refusal(res, p, out_dir, inputs, kept)
    elif p.returncode == -999:
        res.fault("crash", f"still running after {JOB_TIMEOUT_S} s, stopped by SIGTERM")
        if outputs(out_dir):
            res.fault("leftover", "after SIGTERM: " + names(outputs(out_dir)))
    else:
        res.fault("crash", f"exit {p.returncode}: {p.stderr.decode(errors='replace').strip()[:160]}")
    return False


def judge_document(res, out, expected_pages, refs, strict_pages, ref_check_ok, job, scratch, password=""):
    """Checks one written PDF against the reference renders refs (a list of
    page render paths or None, one per expected page); a protected one is
    opened with `password`. Without strict_pages (a damaged input) the output
    may hold more pages than the reference, as when MuPDF's repair recovers
    pages that qpdf's loses; every reference page must still be there, in
    order."""
    got = sound_pages(res, out, ref_check_ok, password)
    if got is None:
        return
    if got == 0 or (got != expected_pages if strict_pages else got < expected_pages):
        res.fault("pages", f"{out.name}: {got} page(s), expected {expected_pages}")
        return
    compare_pages(res, out.name, refs, render(out, scratch, password), job, got - expected_pages)
    shutil.rmtree(scratch, ignore_errors=True)


def sound_pages(res, out, ref_check_ok, password=""):
    """The page count of a written PDF, after qpdf --check: its failure counts
    where the reference passes it, and where there is no reference (None: qpdf
    recovers nothing of the input) unless only content streams do not decode,
    which are kept as stored and were so in the input. None when there is no
    file."""
    if not out.exists() or out.stat().st_size == 0:
        res.fault("no-output", f"{out.name} missing or empty")
        return None
    chk = run(["qpdf", "--check"] + qpdf_pw(password) + [str(out)])
    if not qpdf_ok(chk.returncode):
        lines = chk.stderr.decode(errors="replace").strip().splitlines()
        stored = all("errors while decoding content stream" in l for l in lines if l.startswith("ERROR"))
        if ref_check_ok or (ref_check_ok is None and not stored):
            res.fault("check", f"{out.name}: {(lines[-1:] or ['?'])[0][:140]}")
    got = npages(out, password)
    if got is None:
        info = run(["pdfinfo"] + poppler_pw(password) + [str(out)])
        m = re.search(rb"^Pages:\s+(\d+)", info.stdout, re.M)
        got = int(m.group(1)) if m else 0
    return got


def compare_pages(res, name, refs, pages, job, spare):
    """Compares the output's page renders with the reference's, in order;
    `spare` output pages beyond the reference's may be passed over."""
    bad, at = [], 0
    for i, ref in enumerate(refs):
        if ref is None:
            at += 1
            continue
        while True:
            if at >= len(pages):
                bad.append((i, ("render", "does not render")))
                break
            cls, why, psnr, block = compare(ref, pages[at], job)
            at += 1
            if cls and spare > 0:  # perhaps a page the reference lacks
                spare -= 1
                continue
            res.psnr, res.block = min(res.psnr, psnr), max(res.block, block)
            if cls:
                bad.append((i, (cls, why)))
            break
    for cls in ("blank", "render"):
        these = [(i, why) for i, (c, why) in bad if c == cls]
        if these:
            listed = "; ".join(f"p{i + 1} {why}" for i, why in these[:3])
            more = f" (+{len(these) - 3} more)" if len(these) > 3 else ""
            res.fault(cls, f"{name}: {len(these)} of {len(refs)} page(s): {listed}{more}")


def judge_pdfjs(res, outs, expected, password="", must_open=True, tolerated=0):
    """Reads the written files with pdf.js, as Firefox would: each must open
    without pdf.js repairing its structure, and its pages, in order over the
    files, must parse and give the text `expected` gives for them (a list with
    one entry per page: the input page's text, or None where pdf.js could not
    read the input's page either). Without `expected` (a damaged input, whose
    pages the repairs may find differently) every page must parse, but for
    `tolerated` ones: as many as pdf.js cannot parse in the damaged inputs."""
    reads = pdfjs_read(outs, password)
    texts, errors = [], []
    for out, r in zip(outs, reads):
        if not r["ok"]:
            if must_open:
                res.fault("pdfjs", f"{out.name}: pdf.js cannot open it: {r['error']}")
            return
        repairs = pdfjs_repairs(r)
        if repairs:
            res.fault("pdfjs", f"{out.name}: pdf.js reads it only by repairing it: {'; '.join(repairs[:2])}")
        texts += r["text"]
        errors += [(out.name, r["page_errors"].get(str(n + 1))) for n in range(len(r["text"]))]
    if expected is not None and len(texts) != len(expected):
        res.fault("pdfjs", f"pdf.js finds {len(texts)} page(s), expected {len(expected)}")
        return
    broken, differ = [], []
    for k, (got, (name, err)) in enumerate(zip(texts, errors)):
        want = expected[k] if expected is not None else ""
        if want is None:
            continue
        if err:
            broken.append(f"{name} p{k + 1}: {err}" if len(outs) > 1 else f"p{k + 1}: {err}")
        elif expected is not None and got != want:
            at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
            differ.append(f"p{k + 1} at {at}: {got[at:at + 24]!r}, was {want[at:at + 24]!r}")
    if len(broken) > tolerated:
        more = f" (+{len(broken) - 2} more)" if len(broken) > 2 else ""
        res.fault("pdfjs", f"{len(broken)} page(s) do not parse in pdf.js: " + "; ".join(broken[:2]) + more)
    if differ:
        more = f" (+{len(differ) - 2} more)" if len(differ) > 2 else ""
        res.fault("text", f"{len(differ)} of {len(texts)} page(s): " + "; ".join(differ[:2]) + more)


def judge_images(res, inp, out, scratch):
    """Decodes every image of input and output and checks each one compress
    changed: a JPEG against an independent encoder's at its quality, others
    against fixed limits; renders their pages again at IMAGE_DPI in colour,
    which is where a resampled image is judged. Damaged inputs are judged by
    their pages only (qpdf's rebuild is their yardstick)."""
    pw = inp.user
    before, after = listed_images(inp.path, pw), listed_images(out, pw)
    if before is None or after is None or inp.kind == "damaged":
        return
    if len(before) != len(after) or any(not same_image(a, b) for a, b in zip(before, after)):
        res.fault("image", f"pdfimages lists {len(after)} images, the input {len(before)} "
                           "(or their pages or kinds differ, or one grew or changed its shape)")
        return
    if not before:
        return
    a_files, b_files = extracted_images(inp.path, scratch / "a", pw), extracted_images(out, scratch / "b", pw)
    if len(a_files) != len(before) or len(b_files) != len(after):
        shutil.rmtree(scratch, ignore_errors=True)
        return  # pdfimages itself could not decode them all
    bad, pages, resampled_pages = [], set(), set()
    with written_jpegs(out, pw) as jpeg_of:
        for k, (ra, rb, fa, fb) in enumerate(zip(before, after, a_files, b_files)):
            where = f"p{ra.page} image {k} ({ra})"
            if (ra.width, ra.height) != (rb.width, rb.height):
                res.resampled += 1  # judged where the page shows it
                pages.add(ra.page)
                resampled_pages.add(ra.page)
                continue
            a, b = read_pnm(fa), read_pnm(fb)
            if a.shape != b.shape:
                bad.append(f"{where}: decodes to {b.shape[1]}x{b.shape[0]}, was {a.shape[1]}x{a.shape[0]}")
                continue
            if np.array_equal(a, b):
                continue
            psnr, tile, shift = image_difference(a, b)
            jpeg = jpeg_of(rb) if rb.enc == "jpeg" else None
            ref = jpeg_reference(a, jpeg) if jpeg else None
            res.images += 1
            pages.add(ra.page)
            if ref:
                quality, sampling, (ref_psnr, ref_tile, _) = ref
                floor = (ref_psnr - JPEG_MARGIN, min(IMAGE_LIMITS["tile"], ref_tile - TILE_MARGIN))
                against = f"cjpeg q{quality} {sampling}: {ref_psnr:.1f} dB, worst tile {ref_tile:.1f} dB"
            else:
                floor, against = (IMAGE_LIMITS["psnr"], IMAGE_LIMITS["tile"]), ""
            if res.worst_image is None or psnr - floor[0] < res.worst_image[0] - res.worst_image[4][0]:
                res.worst_image = (psnr, tile, shift, f"{where} {rb.enc}", floor, against)
            if psnr < floor[0] or tile < floor[1] or shift > IMAGE_LIMITS["shift"]:
                bad.append(f"{where} as {rb.enc}: {psnr:.1f} dB, worst tile {tile:.1f} dB, mean moved {shift:.1f}" +
                           (f" (independent {against})" if against else ""))
    for page in sorted(pages)[:12]:
        ra, rb = scratch / "ra", scratch / "rb"
        for pdf, d in ((inp.path, ra), (out, rb)):
            shutil.rmtree(d, ignore_errors=True)
            d.mkdir(parents=True)
            run(["pdftoppm", "-r", str(IMAGE_DPI), "-f", str(page), "-l", str(page), "-singlefile"] +
                poppler_pw(pw) + [str(pdf), str(d / "p")], timeout=300)
        if (ra / "p.ppm").exists() and (rb / "p.ppm").exists():
            psnr, block = compare_colour(ra / "p.ppm", rb / "p.ppm")
            res.image_page = min(res.image_page, psnr)
            limit = LIMITS["compress"]
            if psnr < limit["psnr"] or block > limit["block"]:
                peer = resampled_by_peer(inp.path, pw, page, ra / "p.ppm", scratch) \
                    if page in resampled_pages else None
                if peer and psnr >= peer[0] - JPEG_MARGIN and block <= peer[1] + BLOCK_MARGIN:
                    continue
                bad.append(f"p{page} at {IMAGE_DPI} dpi: PSNR {psnr:.1f} dB, worst block off by {block:.0f}" +
                           (f" (Ghostscript's resampling: {peer[0]:.1f} dB, block {peer[1]:.0f})" if peer else ""))
    shutil.rmtree(scratch, ignore_errors=True)
    if bad:
        more = f" (+{len(bad) - 3} more)" if len(bad) > 3 else ""
        res.fault("image", "; ".join(bad[:3]) + more)


def resampled_by_peer(pdf, pw, page, ref_ppm, scratch):
    """(PSNR, worst block) at IMAGE_DPI of page `page` as an independent
    resampler leaves it: Ghostscript's pdfwrite, images above 450 ppi
    downsampled to 300 ppi (bicubic) and JPEG-coded at its /ebook quality.
    Where a renderer's own scaling of fine line art differs from any
    resampling, a resampled page is held to this rather than to fixed limits;
    None when Ghostscript fails."""
    d = scratch / "peer"
    shutil.rmtree(d, ignore_errors=True)
    d.mkdir(parents=True)
    out = d / "gs.pdf"
    run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dPDFSETTINGS=/ebook",
         "-dColorImageResolution=300", "-dGrayImageResolution=300", "-dMonoImageResolution=300",
         f"-dFirstPage={page}", f"-dLastPage={page}", f"-o{out}"] +
        ([f"-sPDFPassword={pw}"] if pw else []) + [str(pdf)], timeout=600)
    if not out.exists():
        return None
    run(["pdftoppm", "-r", str(IMAGE_DPI), "-singlefile", str(out), str(d / "p")], timeout=300)
    if not (d / "p.ppm").exists():
        return None
    return compare_colour(ref_ppm, d / "p.ppm")


def same_image(a, b):
    """The output's image b is the input's a, or a resampled copy: as many
    pixels or fewer, each side, in the same proportions."""
    if (a.page, a.type) != (b.page, b.type) or b.width > a.width or b.height > a.height:
        return False
    return (a.width, a.height) == (b.width, b.height) or abs(b.width / a.width - b.height / a.height) <= \
        1.5 / min(b.width, b.height)


class written_jpegs:
    """Looks up the stored JPEG data of an output image by its object number
    (Flate or other filters before DCTDecode undone), through pikepdf."""
    def __init__(self, pdf, password):
        self.pdf, self.password, self.doc = pdf, password, None

    def __enter__(self):
        try:
            import pikepdf
            self.doc = pikepdf.open(self.pdf, password=self.password)
        except Exception:
            self.doc = None
        return self.lookup

    def lookup(self, listed):
        if self.doc is None or listed.ref is None:
            return None
        try:
            import pikepdf
            stream = self.doc.get_object(listed.ref)
            filters = stream.get("/Filter")
            filters = [str(f) for f in (filters if isinstance(filters, pikepdf.Array) else [filters])]
            data = stream.read_raw_bytes()
            for f in filters[:-1]:
                if f != "/FlateDecode":
                    return None
                data = zlib.decompress(data)
            return data if filters[-1:] == ["/DCTDecode"] else None
        except Exception:
            return None

    def __exit__(self, *exc):
        if self.doc is not None:
            self.doc.close()


def judge_encryption(res, out, inp):
    """An output of an encrypted input is encrypted the same way: handler,
    key length and permissions (qpdf --show-encryption); one of a protected
    input needs its password, opens with its user and with the password the
    job was given, and qpdf says the same of both as of the input (so both
    passwords are kept); one of an owner-password copy opens without one."""
    f = inp.facts
    if inp.kind not in ("enc", "locked") or not out.exists():
        return
    got = show_encryption(out)
    if got != f["encryption"]:
        diff = [l for l in f["encryption"] if l not in got][:2]
        res.fault("encryption", f"{out.name}: was " + "; ".join(diff or f["encryption"][:2]) +
                  ", now " + "; ".join([l for l in got if l not in f["encryption"]][:2] or ["none"]))
        return
    needs = run(["qpdf", "--requires-password", str(out)]).returncode == 0
    if inp.kind == "enc" and needs:
        res.fault("encryption", f"{out.name}: needs a password")
    if inp.kind == "locked":
        if not needs:
            res.fault("encryption", f"{out.name}: opens without a password")
        for which, pw, want in (("user", inp.user, f["encryption_user"]),
                                ("given", inp.given, f["encryption_given"])):
            now = show_encryption(out, pw)
            if now != want:
                diff = [l for l in now if l not in want][:2] or ["nothing"]
                res.fault("encryption", f"{out.name} with the {which} password: " + "; ".join(diff))
