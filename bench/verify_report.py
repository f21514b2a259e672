"""The Markdown report of bench/verify."""
import datetime

from verify_judge import CLASSES
from verify_tools import IMAGE_DPI, IMAGE_LIMITS, JPEG_MARGIN, TILE, TILE_MARGIN

def describe(res):
    return " + ".join(i.rel for i in res.inputs)


def report(results, args, elapsed, cli, cli_id, planned=None):
    """The report; with `planned`, one written part-way, after len(results) of that many runs."""
    part = (f" **Written part-way: {len(results)} of {planned} job runs done** (each job's runs are spread "
            f"over the run, so these are a share of every job)." if planned else "")
    lines = [f"# bench/verify — {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC", "",
             f"Program: `{cli}` ({cli_id}). Run: `bench/verify{' --quick' if args.quick else ''} "
             f"--jobs {','.join(args.jobs)}{f' -j {args.j}' if args.j != 2 else ''}`, {elapsed / 60:.1f} min."
             + part, ""]
    wrong = [r for r in results if r.faults]
    jobs = sorted({r.job for r in results})
    lines += ["| job | inputs checked | right | wrong | refused (rightly) |", "|---|---:|---:|---:|---:|"]
    for job in jobs:
        rs = [r for r in results if r.job == job]
        refused = sum(1 for r in rs if r.note.startswith("refused") and not r.faults)
        lines.append(f"| {job} | {len(rs)} | {len(rs) - sum(1 for r in rs if r.faults)} | "
                     f"{sum(1 for r in rs if r.faults)} | {refused} |")
    lines += ["", f"**Wrong results: {len(wrong)}**", "", "## Faults by class", "",
              "| class | meaning | " + " | ".join(jobs) + " | inputs by kind |",
              "|---|---|" + "---:|" * len(jobs) + "---|"]
    for cls, meaning in CLASSES:
        hit = [r for r in results if any(c == cls for c, _ in r.faults)]
        if not hit:
            continue
        kinds = {}
        for r in hit:  # a merge counts as its most telling input
            kind = min((i.kind for i in r.inputs), key=["damaged", "locked", "enc", "made", "doc"].index)
            kinds[kind] = kinds.get(kind, 0) + 1
        lines.append(f"| {cls} | {meaning} | " + " | ".join(str(sum(1 for r in hit if r.job == j)) for j in jobs) +
                     " | " + ", ".join(f"{k} {n}" for k, n in sorted(kinds.items())) + " |")
    lines += ["", "## Wrong results", ""]
    if not wrong:
        lines.append("None.")
    for r in sorted(wrong, key=lambda r: (r.job, describe(r))):
        detail = f" ({r.inputs[0].detail})" if r.inputs[0].kind in ("enc", "locked", "damaged") else ""
        lines.append(f"- **{r.job}** `{describe(r)}`{detail}")
        for cls, why in r.faults:
            lines.append(f"  - {cls}: {why}")
    sized = [r for r in results if r.job == "compress" and r.sizes]
    if sized:
        lines += ["", "## Compressed sizes", "",
                  "Against the input and against `qpdf --object-streams=generate --recompress-flate "
                  "--compression-level=9` on the same input (peer), over the real documents and made files "
                  "(the encrypted copies are in the table below only); failed results count too.", ""]
        both = [r for r in sized if r.sizes[2] and r.inputs[0].kind in ("doc", "made")]
        for label, pick in (("every document", lambda r: True), ("text documents", lambda r: r.sizes[3]),
                            ("documents with images", lambda r: not r.sizes[3])):
            rs = [r for r in both if pick(r)]
            if rs:
                tin, tout, tq = (sum(r.sizes[k] for r in rs) for k in range(3))
                worst = max(rs, key=lambda r: r.sizes[1] / r.sizes[2])
                lines.append(f"- {label} ({len(rs)}): output {tout / tin:.3f}× input and {tout / tq:.3f}× peer "
                             f"in total; worst {worst.sizes[1] / worst.sizes[2]:.2f}× peer (`{describe(worst)}`)")
        over = [r for r in both if r.sizes[1] > 1.01 * r.sizes[2]]
        larger = [r for r in both if r.sizes[1] > r.sizes[0]]
        lines.append(f"- larger than the input: {len(larger)} of {len(both)}; larger than 1.01× the peer: "
                     f"{len(over)} of {len(both)}")
        lines += ["", "<details><summary>per file</summary>", "",
                  "| input | kind | text | input bytes | output bytes | × input | × qpdf |",
                  "|---|---|---|---:|---:|---:|---:|"]
        for r in sorted(sized, key=describe):
            i, o, q, text = r.sizes
            lines.append(f"| {describe(r)} | {r.inputs[0].kind} | {'yes' if text else ''} | {i:,} | {o:,} | "
                         f"{o / i:.3f} | {o / q:.3f} |" if q else
                         f"| {describe(r)} | {r.inputs[0].kind} | {'yes' if text else ''} | {i:,} | {o:,} | "
                         f"{o / i:.3f} | – |")
        lines += ["", "</details>"]
    changed = sorted((r for r in results if r.job == "compress" and (r.worst_image or r.resampled)),
                     key=lambda r: r.worst_image[0] - r.worst_image[4][0] if r.worst_image else 99)
    if changed:
        lines += ["", "## Images compress changed", "",
                  f"Each decoded before and after by pdfimages. A JPEG is held to what cjpeg makes of the same "
                  f"source pixels at its quality and chroma sampling (decoded by djpeg): PSNR at most "
                  f"{JPEG_MARGIN:.0f} dB below, its worst {TILE}×{TILE} tile at most {TILE_MARGIN:.0f} dB below "
                  f"cjpeg's worst (or ≥ {IMAGE_LIMITS['tile']:.0f} dB); another image to PSNR ≥ "
                  f"{IMAGE_LIMITS['psnr']:.0f} dB and every tile ≥ {IMAGE_LIMITS['tile']:.0f} dB; each keeps its mean "
                  f"colour within {IMAGE_LIMITS['shift']:.0f} levels. A resampled image is judged by its page, "
                  f"rendered at {IMAGE_DPI} dpi in colour before and after, as is every page holding a changed image. "
                  f"{sum(r.images for r in changed)} images changed and {sum(r.resampled for r in changed)} "
                  f"resampled in {len(changed)} files; per file the image nearest its floor, nearest first.", "",
                  "<details><summary>per file</summary>", "",
                  f"| input | images changed | resampled | nearest its floor | PSNR dB | floor dB | worst tile dB | "
                  f"mean moved | independent encoder | worst page at {IMAGE_DPI} dpi, dB |",
                  "|---|---:|---:|---|---:|---:|---:|---:|---|---:|"]
        for r in changed:
            page = f"{r.image_page:.1f}" if r.image_page < 99 else "–"
            if r.worst_image:
                psnr, tile, shift, which, floor, against = r.worst_image
                lines.append(f"| {describe(r)} | {r.images} | {r.resampled} | {which} | {psnr:.1f} | {floor[0]:.1f} | "
                             f"{tile:.1f} | {shift:.1f} | {against or 'none: fixed limits'} | {page} |")
            else:
                lines.append(f"| {describe(r)} | 0 | {r.resampled} | – | | | | | | {page} |")
        lines += ["", "</details>"]
    recoded = [r for r in results if r.job == "compress" and r.jpegs]
    if recoded:
        bad = sum(1 for r in recoded if any(c == "jpeg" for c, _ in r.faults))
        lines += ["", "## JPEGs coded anew without loss", "",
                  f"{sum(r.jpegs for r in recoded)} JPEGs in {len(recoded)} files kept their quantisation "
                  f"and frame and changed only their coding; each decoded before and after and compared "
                  f"pixel for pixel: {bad} file(s) with one that differs."]
    times = sorted(((r.seconds, r) for r in results), key=lambda x: -x[0])[:5]
    lines += ["", "Slowest jobs: " + "; ".join(f"{r.job} `{describe(r)}` {s:.1f} s" for s, r in times), ""]
    return "\n".join(lines)
