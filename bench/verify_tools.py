"""The independent tools bench/verify judges with (qpdf, poppler, pdf.js,
pikepdf) and the comparisons of their renders and decoded images."""
import io
import json
import math
import re
import shutil
import subprocess
from pathlib import Path

import numpy as np

DPI = 40

# Render comparison, per page, on 8×8-pixel blocks (5 mm at 40 dpi). Compress
# may lose what JPEG at quality 55 loses; a vanished font or image moves whole
# blocks far more than that. Merge and split copy pages and must not change
# them, nor may compress change a document without images it would re-encode.
UNCHANGED = {"psnr": 40.0, "block": 12.0}
LIMITS = {"compress": {"psnr": 25.0, "block": 40.0}, "compress-text": UNCHANGED,
          "split": UNCHANGED, "merge": UNCHANGED}
BLOCK = 8
# Every image compress changed, decoded before and after as a viewer would
# (pdfimages: /Decode, palette and colour space applied). A JPEG it wrote is
# held to what an independent encoder (cjpeg) makes of the same source pixels
# at the same quality and chroma sampling: its PSNR at most JPEG_MARGIN dB
# below that, its worst 16×16 tile at most TILE_MARGIN dB below the encoder's
# worst (and never under IMAGE_LIMITS' tile floor where cjpeg's stays above
# it); JPEG's ordinary loss passes, garbled blocks do not. Any other image
# is held to IMAGE_LIMITS outright, and every one keeps its mean colour
# within IMAGE_LIMITS' shift: undone predictors or a lost profile do not.
# An image compress resampled (fewer pixels) is judged by its pages, which
# are rendered again at IMAGE_DPI in colour, as are those of every changed
# image: the displayed resolution, before and after. A page with a resampled
# image that misses the fixed limits (a renderer scales fine line art its own
# way) is held to Ghostscript's resampling of it instead: at most JPEG_MARGIN
# dB below, its worst block at most BLOCK_MARGIN further off.
IMAGE_LIMITS = {"psnr": 30.0, "tile": 20.0, "shift": 3.0}
JPEG_MARGIN, TILE_MARGIN, BLOCK_MARGIN = 1.0, 3.0, 5.0
TILE = 16
IMAGE_DPI = 300


def run(cmd, timeout=300, **kw):
    try:
        return subprocess.run(cmd, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL, **kw)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(cmd, -999, b"", b"timeout")


def qpdf_ok(rc):
    return rc in (0, 3)  # 3: warnings only


def qpdf_pw(password):
    return [f"--password={password}"] if password else []


def poppler_pw(password):
    return ["-upw", password] if password else []


def npages(path, password=""):
    p = run(["qpdf", "--show-npages"] + qpdf_pw(password) + [str(path)])
    if qpdf_ok(p.returncode):
        try:
            return int(p.stdout.split()[0])
        except (ValueError, IndexError):
            pass
    return None


INHERITED = ("/Resources", "/MediaBox", "/CropBox", "/Rotate")


def pages_found(rebuilt):
    """Rewrites qpdf's reconstruction of a damaged file with its page tree one
    flat list of the pages qpdf finds, each holding what it inherited, counted
    right; a page whose object was lost (qpdf keeps a null in the tree) is left
    out, as there is nothing of it to show. Returns how many pages are left."""
    import pikepdf
    try:
        with pikepdf.open(rebuilt, allow_overwriting_input=True) as pdf:
            kept = [p.obj for p in pdf.pages if isinstance(p.obj, pikepdf.Dictionary)]
            for page in kept:
                node, depth = page.get("/Parent"), 0
                while isinstance(node, pikepdf.Dictionary) and depth < 64:
                    for key in INHERITED:
                        if key not in page and key in node:
                            page[key] = node[key]
                    node, depth = node.get("/Parent"), depth + 1
            tree = pdf.Root.Pages
            for page in kept:
                page.Parent = tree
            tree.Kids = pikepdf.Array(kept)
            tree.Count = len(kept)
            pdf.save(rebuilt)
        return len(kept)
    except Exception:  # a page tree qpdf finds no pages in
        return 0


PDFJS = Path(__file__).resolve().parent / "pdfjs"
# What pdf.js says when it reads a file only by repairing its structure.
PDFJS_STRUCTURE = re.compile(r"xref|indexing all pdf objects|trailer|startxref|generation|"
                             r"bad \(?uncompressed\)? ?entry|invalid root|page dictionary|pages tree", re.I)


def pdfjs_setup():
    """Installs the pinned pdf.js (bench/pdfjs/package-lock.json) on first use."""
    if not (PDFJS / "node_modules/pdfjs-dist").exists():
        subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"], cwd=PDFJS, check=True)


def pdfjs_version():
    return json.loads((PDFJS / "node_modules/pdfjs-dist/package.json").read_text())["version"]


def pdfjs_read(paths, password=""):
    """What pdf.js makes of each file (bench/pdfjs/read.mjs): a dict with ok,
    error, pages, text (per page, whitespace removed; None where the page
    failed), page_errors ({page number: message}) and warnings."""
    paths = [str(p) for p in paths]
    cmd = ["node", str(PDFJS / "read.mjs")] + (["--password", password] if password else []) + paths
    p = run(cmd, timeout=600, cwd=PDFJS)
    got = {}
    for line in p.stdout.decode(errors="replace").split("\n"):  # not splitlines: text may hold U+2028
        try:
            d = json.loads(line)
            got[d["file"]] = d
        except (ValueError, KeyError):
            pass
    failed = {"ok": False, "error": "pdf.js stopped: " + (p.stderr.decode(errors="replace").strip()[-160:] or
                                                        f"exit {p.returncode}"),
              "pages": 0, "text": [], "page_errors": {}, "warnings": []}
    return [got.get(f, failed) for f in paths]


def pdfjs_repairs(read):
    """The warnings that say pdf.js had to repair the file's structure."""
    return sorted({re.sub(r"\d+", "#", w) for w in read["warnings"] if PDFJS_STRUCTURE.search(w)})


def show_encryption(path, password=None):
    """What qpdf says of the file's encryption; without a password, the lines
    about passwords left out, with one, every line (which passwords it is)."""
    p = run(["qpdf", "--show-encryption"] + qpdf_pw(password) + [str(path)])
    lines = p.stdout.decode(errors="replace").splitlines()
    return lines if password else [l for l in lines if "password" not in l.lower()]


def render(pdf, out_dir, password=""):
    """Renders every page to out_dir/p-N.pgm; returns the page files in order."""
    shutil.rmtree(out_dir, ignore_errors=True)
    out_dir.mkdir(parents=True)
    run(["pdftoppm", "-r", str(DPI), "-gray"] + poppler_pw(password) + [str(pdf), str(out_dir / "p")], timeout=900)
    return sorted(out_dir.glob("p-*.pgm"), key=lambda p: int(p.stem.split("-")[1]))


def read_pgm(path):
    data = path.read_bytes()
    m = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    w, h = int(m.group(1)), int(m.group(2))
    return np.frombuffer(data, np.uint8, w * h, m.end()).reshape(h, w)


def read_pnm(path):
    """Any binary PNM pdfimages or pdftoppm writes, as an H×W×3 uint8 array."""
    return parse_pnm(path.read_bytes())


def parse_pnm(data):
    m = re.match(rb"(P[456])\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+(?:(\d+)\s)?", data)
    kind, w, h = m.group(1), int(m.group(2)), int(m.group(3))
    if kind == b"P4":
        m = re.match(rb"P4\s+(\d+)\s+(\d+)\s", data)
        bits = np.unpackbits(np.frombuffer(data, np.uint8, (w + 7) // 8 * h, m.end()).reshape(h, -1), axis=1)
        grey = np.where(bits[:, :w] == 1, 0, 255).astype(np.uint8)
        return np.repeat(grey[:, :, None], 3, axis=2)
    maxval, channels = int(m.group(4)), 3 if kind == b"P6" else 1
    if maxval > 255:
        a = (np.frombuffer(data, ">u2", w * h * channels, m.end()) >> 8).astype(np.uint8)
    else:
        a = np.frombuffer(data, np.uint8, w * h * channels, m.end())
    a = a.reshape(h, w, channels)
    return a if channels == 3 else np.repeat(a, 3, axis=2)


class Listed:
    """One image drawn, as pdfimages -list gives it."""
    def __init__(self, c):
        self.page, self.type, self.width, self.height = int(c[0]), c[2], int(c[3]), int(c[4])
        self.enc = c[8]
        self.ref = (int(c[10]), int(c[11])) if len(c) > 11 and c[10].isdigit() and c[11].isdigit() else None

    def __str__(self):
        return f"{self.type} {self.width}x{self.height}"


def listed_images(pdf, password=""):
    """Every image drawn (Listed), as pdfimages lists them; None on failure."""
    p = run(["pdfimages", "-list"] + poppler_pw(password) + [str(pdf)], timeout=300)
    if p.returncode != 0:
        return None
    return [Listed(c) for c in (line.split() for line in p.stdout.decode(errors="replace").splitlines()[2:])
            if len(c) > 8 and c[0].isdigit()]


# The JPEG standard's luminance table, which libjpeg scales by quality.
STD_LUMA = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56,
            14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
            49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]


def luma_table(quality):
    scale = 5000 // quality if quality < 50 else 200 - 2 * quality
    return [min(255, max(1, (v * scale + 50) // 100)) for v in STD_LUMA]


def jpeg_quality(table):
    """The libjpeg quality whose scaled luminance table is nearest to `table`
    (compared sorted: the order of the entries does not matter)."""
    got = sorted(table)
    return min(range(1, 101), key=lambda q: sum(abs(a - b) for a, b in zip(got, sorted(luma_table(q)))))


def jpeg_reference(source, jpeg):
    """(quality, sampling, difference) of what cjpeg makes of the source pixels
    (H×W×3 uint8) at the quality and chroma sampling of the `jpeg` bytes, the
    difference as image_difference gives it, decoded by djpeg; None when the
    JPEG cannot be read."""
    from PIL import Image, JpegImagePlugin
    try:
        im = Image.open(io.BytesIO(jpeg))
        quality = jpeg_quality(im.quantization[0])
        sampling = {0: "1x1", 1: "2x1", 2: "2x2"}.get(JpegImagePlugin.get_sampling(im), "1x1")
        grey = im.mode == "L"
    except Exception:
        return None
    h, w = source.shape[:2]
    if grey:
        luma = source[:, :, 0] if np.array_equal(source[:, :, 0], source[:, :, 1]) else \
            np.clip(source @ np.array([0.299, 0.587, 0.114]) + 0.5, 0, 255).astype(np.uint8)
        pnm = b"P5 %d %d 255\n" % (w, h) + np.ascontiguousarray(luma).tobytes()
    else:
        pnm = b"P6 %d %d 255\n" % (w, h) + np.ascontiguousarray(source).tobytes()
    enc = subprocess.run(["cjpeg", "-quality", str(quality), "-sample", sampling] + (["-grayscale"] if grey else []),
                         input=pnm, capture_output=True)
    dec = subprocess.run(["djpeg", "-pnm"], input=enc.stdout, capture_output=True) if enc.returncode == 0 else enc
    if dec.returncode != 0:
        return None
    return quality, sampling, image_difference(source, parse_pnm(dec.stdout))


def extracted_images(pdf, out_dir, password=""):
    shutil.rmtree(out_dir, ignore_errors=True)
    out_dir.mkdir(parents=True)
    run(["pdfimages"] + poppler_pw(password) + [str(pdf), str(out_dir / "i")], timeout=600)
    return sorted(out_dir.glob("i-*"), key=lambda p: int(p.stem.split("-")[1]))


def image_difference(a, b):
    """(PSNR, worst 16×16 tile PSNR, largest mean shift of a channel) of two
    equal-sized images, worked through in strips to bound memory."""
    h, w = a.shape[:2]
    total, sums, worst = 0.0, np.zeros(3), float("inf")
    tw = (w + TILE - 1) // TILE
    for y in range(0, h, 16 * TILE):
        d = a[y:y + 16 * TILE].astype(np.float32) - b[y:y + 16 * TILE]
        sums += d.sum(axis=(0, 1))
        sq = d * d
        total += float(sq.sum())
        rows = sq.shape[0]
        pad = np.zeros(((rows + TILE - 1) // TILE * TILE, tw * TILE, 3), np.float32)
        cnt = np.zeros(pad.shape[:2], np.float32)
        pad[:rows, :w] = sq
        cnt[:rows, :w] = 3
        tiles = pad.reshape(-1, TILE, tw, TILE, 3).sum(axis=(1, 3, 4))
        counts = cnt.reshape(-1, TILE, tw, TILE).sum(axis=(1, 3))
        mse = tiles / np.maximum(counts, 1)
        worst_mse = float(mse.max())
        if worst_mse > 0:
            worst = min(worst, 10 * math.log10(255 * 255 / worst_mse))
    mse = total / (h * w * 3)
    psnr = 99.0 if mse == 0 else min(99.0, 10 * math.log10(255 * 255 / mse))
    return psnr, min(worst, 99.0), float(np.abs(sums).max() / (h * w))


def compare_colour(ref_ppm, out_ppm):
    """(PSNR, worst 8×8 block) of two colour page renders, worked through in
    strips (a page at 300 dpi is some 26 MB)."""
    a, b = read_pnm(ref_ppm), read_pnm(out_ppm)
    if abs(a.shape[0] - b.shape[0]) > 1 or abs(a.shape[1] - b.shape[1]) > 1:
        return 0.0, 255.0
    h, w = min(a.shape[0], b.shape[0]), min(a.shape[1], b.shape[1])
    wb = w // BLOCK * BLOCK
    total, block = 0.0, 0.0
    for y in range(0, h, 32 * BLOCK):
        d = np.abs(a[y:min(h, y + 32 * BLOCK), :w].astype(np.float32) - b[y:min(h, y + 32 * BLOCK), :w]).mean(axis=2)
        total += float((d * d).sum())
        hb = d.shape[0] // BLOCK * BLOCK
        if hb and wb:
            block = max(block, float(d[:hb, :wb].reshape(hb // BLOCK, BLOCK, wb // BLOCK, BLOCK).mean(axis=(1, 3)).max()))
    mse = total / (h * w)
    psnr = 99.0 if mse == 0 else min(99.0, 10 * math.log10(255 * 255 / mse))
    return psnr, block


def compare(ref_pgm, out_pgm, job):
    """(fault class or None, reason, PSNR, worst block difference) of one page."""
    a, b = read_pgm(ref_pgm), read_pgm(out_pgm)
    if abs(a.shape[0] - b.shape[0]) > 1 or abs(a.shape[1] - b.shape[1]) > 1:
        return "render", f"page size {b.shape[1]}x{b.shape[0]} px, was {a.shape[1]}x{a.shape[0]}", 0.0, 255.0
    h, w = min(a.shape[0], b.shape[0]), min(a.shape[1], b.shape[1])
    a, b = a[:h, :w].astype(np.float32), b[:h, :w].astype(np.float32)
    d = np.abs(a - b)
    mse = float((d * d).mean())
    psnr = 99.0 if mse == 0 else min(99.0, 10 * math.log10(255 * 255 / mse))
    hb, wb = h // BLOCK * BLOCK, w // BLOCK * BLOCK
    block = float(d[:hb, :wb].reshape(hb // BLOCK, BLOCK, wb // BLOCK, BLOCK).mean(axis=(1, 3)).max()) \
        if hb and wb else 0.0
    if a.std() >= 4 and b.std() < 1:
        return "blank", "renders blank", psnr, block
    limit = LIMITS[job]
    if psnr < limit["psnr"] or block > limit["block"]:
        return "render", f"PSNR {psnr:.1f} dB, worst block off by {block:.0f}", psnr, block
    return None, "", psnr, block


def jpeg_faults(src, out):
    """JPEGs of the output drawn where the input drew a JPEG of the same
    quantisation and frame (a lossless rewrite) must decode to the same pixels.
    Returns (how many such JPEGs, those that do not)."""
    try:
        import pikepdf
        from jpeg_pixels import recoded_jpegs
        with pikepdf.open(src) as a, pikepdf.open(out) as b:
            pairs = recoded_jpegs(a, b)
    except ImportError:
        return 0, []
    except Exception:
        return 0, []  # what pikepdf or PIL cannot read, the render comparison judges
    return len(pairs), [f"p{key[0] + 1} {'/'.join(key[1:])}" for key, same in pairs if not same]
