#!/usr/bin/python3
"""The installed program as a file manager's "Open with" starts it.

Installs the build under /usr in a temporary DESTDIR, starts bin/sheafly there
with two PDFs on its command line (and a duplicate, a text file and a missing
file, which it must pass over), and checks from outside the program, with the
X tools a desktop shell relies on:
  - the window's WM_CLASS is "sheafly" and the desktop entry's StartupWMClass, and the
    window carries an icon;
  - the program is not on the display's list of `send` interpreters;
  - pressing Run merges exactly the two PDFs, in the order given: the only
    way to read the list from outside is to use it.
Usage: open_with.py BUILD_DIR APP_ID CLOSE_WINDOW_SCRIPT
"""
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pikepdf

build, app_id, close_window = sys.argv[1:4]
if not os.environ.get("DISPLAY"):
    print("needs an X display (run under xvfb-run)")
    sys.exit(77)
RUN_RED = (0xd3, 0x2f, 0x2f)  # the Run button's fill


def out(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def wait_for(what, probe, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = probe()
        if found:
            return found
        time.sleep(0.1)
    sys.exit(f"FAIL: {what}")


def registry():
    """The display's list of Tk interpreters (name per entry)."""
    text = subprocess.run(["xprop", "-root", "-notype", "InterpRegistry"],
                          capture_output=True, text=True).stdout
    m = re.search(r'= "(.*)"', text, re.S)
    return set(m.group(1).split("\\000")) - {""} if m else set()


def run_button(window):
    """Centre of the Run button, found by its colour in a screenshot."""
    ppm = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"], check=True,
                         capture_output=True).stdout
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
    assert header, "unexpected screenshot format"
    width, height = int(header.group(1)), int(header.group(2))
    pixels = ppm[header.end():]
    xs, ys = [], []
    for y in range(0, height, 2):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        for x in range(0, width, 2):
            if tuple(row[x * 3:x * 3 + 3]) == RUN_RED:
                xs.append(x)
                ys.append(y)
    if len(xs) < 50:
        return None
    return sum(xs) // len(xs), sum(ys) // len(ys)


with tempfile.TemporaryDirectory() as tmp:
    tmp = Path(tmp)
    root, home, inputs = tmp / "root", tmp / "home", tmp / "in"
    env = dict(os.environ, DESTDIR=str(root))
    subprocess.run(["cmake", "--install", build, "--prefix", "/usr"], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    entry = (root / f"usr/share/applications/{app_id}.desktop").read_text()
    wm_class = re.search(r"^StartupWMClass=(.*)$", entry, re.M).group(1)

    (home / "Downloads").mkdir(parents=True)
    inputs.mkdir()
    # Page sizes tell the inputs apart in the merged result.
    for name, sizes in (("first.pdf", [200]), ("second.pdf", [300, 300])):
        pdf = pikepdf.new()
        for size in sizes:
            pdf.add_blank_page(page_size=(size, size))
        pdf.save(inputs / name)
    (inputs / "notes.txt").write_text("not a pdf")

    before = registry()
    args = ["first.pdf", "notes.txt", "second.pdf", "./first.pdf", "missing.pdf"]
    program = subprocess.Popen([str(root / "usr/bin/sheafly")] + args, cwd=inputs,
                               env=dict(os.environ, HOME=str(home)))
    try:
        def find():
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.pid),
                                "--name", "^Sheafly$"], capture_output=True, text=True)
            return r.stdout.split()[0] if r.returncode == 0 and r.stdout.split() else None
        window = wait_for("the window did not appear", find, 20)

        classes = re.findall(r'"([^"]*)"', out("xprop", "-id", window, "-notype", "WM_CLASS"))
        if classes != ["sheafly", wm_class]:
            sys.exit(f"FAIL: WM_CLASS {classes}, the desktop entry says {wm_class}")
        icon = out("xprop", "-id", window, "-notype", "-len", "8", "_NET_WM_ICON")
        if "not found" in icon or "no such" in icon:
            sys.exit("FAIL: the window has no icon")
        joined = registry() - before
        if joined:
            sys.exit(f"FAIL: the program answers Tk's send as {joined}")

        centre = wait_for("no Run button in the window", lambda: run_button(window), 20)
        time.sleep(0.3)
        subprocess.run(["xdotool", "mousemove", "--window", window, str(centre[0]),
                        str(centre[1]), "sleep", "0.2", "click", "1"], check=True)
        merged = home / "Downloads/first_merged.pdf"
        wait_for("no merged file", lambda: merged.exists() and program.poll() is None, 60)
        time.sleep(0.5)  # written whole through a rename, but let the window settle
        with pikepdf.open(merged) as pdf:
            sizes = [int(float(page.mediabox[2])) for page in pdf.pages]
        if sizes != [200, 300, 300]:
            sys.exit(f"FAIL: merged pages {sizes}, expected first.pdf then second.pdf")
        others = sorted(p.name for p in (home / "Downloads").iterdir())
        if others != ["first_merged.pdf"]:
            sys.exit(f"FAIL: the output folder holds {others}")

        subprocess.run(["/usr/bin/python3", close_window, window], check=True)
        if program.wait(10) != 0:
            sys.exit(f"FAIL: the program ended with {program.returncode}")
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
print("open with: ok")
