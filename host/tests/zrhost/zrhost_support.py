# SPDX-License-Identifier: MIT
"""What zrhost's cases share: the program under test and how to run it, the
checks, the samples, readers and writers of the picture files, the expected
outputs, and the runner of one case.

Each area file beside this one (cli.py, load.py, ...) holds cases, its
functions case_NAME, each the test zrhost.NAME, and runs one of them:

    AREA.py NAME WORKDIR -- ZRHOST_COMMAND...

ZRHOST_COMMAND is the program with whatever runs it (for the Windows build,
Wine; for a cross build, qemu). Each case works in WORKDIR/NAME with a fresh
copy of the samples and hands zrhost only paths relative to that folder.
The expectations come from the picture functions the samples were made from
(scripts/make_samples.py), from the pictures the cases make, from the
outputs kept in the folder AREA/ beside AREA.py (texts, and transcripts of
commands with what zrhost answers), and, where Pillow is installed, from
Pillow's own decoding. Exit 0 passes, 77 skips, anything else fails.
"""

import argparse
import difflib
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "scripts"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import make_samples  # noqa: E402
import program_runs  # noqa: E402

SKIP = 77
ZRHOST = []
FAILURES = []

# Host layouts: flags and, where given, a stride (a function of kind, width).
LAYOUTS = [
    [],
    ["--bottom-up"],
    ["--bgr"],
    ["--dword-rows"],
    ["--bottom-up", "--bgr", "--dword-rows"],
    ["--bottom-up", "--dword-rows"],
]
BITS = {0: 1, 1: 4, 2: 4, 3: 8, 4: 8, 6: 24}


def packed_row(kind, width):
    return (width * BITS[kind] + 7) // 8


def bmp_row(kind, width):
    return (packed_row(kind, width) + 3) // 4 * 4


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL: " + message)
    return condition


def zrhost(*args, command=None, env=None, timeout=300):
    result = program_runs.run((command or ZRHOST) + list(args), timeout=timeout, env=env)
    out = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    err = result.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
    return result.returncode, out, err


def zrhost_in(folder, *args):
    """zrhost run in another folder (names relative to it)."""
    result = program_runs.run(ZRHOST + list(args), cwd=folder, timeout=300)
    return (result.returncode, result.stdout.decode("utf-8", "replace"),
            result.stderr.decode("utf-8", "replace"))


def windows():
    return any(a.lower().endswith(".exe") for a in ZRHOST)


def manifest():
    """samples.txt's entries, with the description's fields as zrhost info
    prints them ("-" where the module describes nothing)."""
    entries = []
    for e in make_samples.read_list(os.path.join("samples", "samples.txt")):
        entries.append(dict(file="samples/" + e["file"], probe=e["probe"], header=e["header"],
                            load=e["load"], **{k: str(e.get(k, "-"))
                                               for k in ("kind", "width", "height", "xdpi", "ydpi")}))
    return entries


def readable():
    return [s for s in make_samples.SAMPLES]


def expected_stride_layouts(sample):
    """Layouts with explicit strides that the rule allows for this sample."""
    packed, bmp = packed_row(sample.kind, sample.width), bmp_row(sample.kind, sample.width)
    layouts = [["--stride", str(bmp)], ["--bottom-up", "--stride", str(packed)]]
    return layouts


def parse_info(out):
    """Rows of zrhost info's table, by file, as lists of cells (KIND joined)."""
    rows = {}
    for line in out.splitlines()[1:]:
        cells = line.split()
        if len(cells) == 9:  # KIND is "N name"
            cells = cells[:3] + [cells[3]] + cells[5:]
        rows[cells[0]] = cells
    return rows


def info_row(out, name):
    """The cells of zrhost info's row for NAME (which may hold spaces), KIND joined."""
    for line in out.splitlines()[1:]:
        if line.startswith(name + " "):
            cells = line[len(name):].split()
            return cells[:2] + [cells[2]] + cells[4:] if len(cells) == 8 else cells
    return None


# ------------------------------------------------------- expected outputs


def expected_folder(area_file):
    """The folder of an area's expected outputs: AREA/ beside AREA.py."""
    return os.path.splitext(os.path.abspath(area_file))[0]


def expected(folder, name):
    """The text of the expected output NAME in FOLDER."""
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        return f.read()


def differences(want, got):
    """What GOT has that WANT lacks and the reverse, as a unified diff."""
    return "".join(difflib.unified_diff(want.splitlines(True), got.splitlines(True), "expected", "zrhost"))


def check_expected(folder, name, text, what):
    """TEXT, which WHAT printed, must be the expected output NAME in FOLDER, exactly."""
    want = expected(folder, name)
    return check(text == want, "%s prints %s, exactly:\n%s" % (what, name, differences(want, text)))


def transcript(path):
    """The commands of a transcript file, each with what zrhost answers it:
    a list of (arguments, standard error, exit status).

    In the file, a line "$ ARGS" gives zrhost's arguments, split as a shell
    splits them; the lines after it are exactly what zrhost writes to
    standard error, up to "[exit N]", its exit status. A line "[posix] TEXT"
    or "[windows] TEXT" is TEXT on that system only; a line "< FILE" stands
    for the text of FILE, beside the transcript. Empty lines, and lines that
    start with "#", are comments."""
    system = "windows" if windows() else "posix"
    entries = []
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for line in lines:
        if not line or line.startswith("#"):
            continue
        if line.startswith("$ "):
            entries.append({"args": shlex.split(line[2:]), "err": "", "status": None})
            continue
        tagged = re.fullmatch(r"\[(posix|windows)\] (.*)", line)
        if tagged:
            if tagged[1] != system:
                continue
            line = tagged[2]
        status = re.fullmatch(r"\[exit (\d+)\]", line)
        if status:
            entries[-1]["status"] = int(status[1])
        elif line.startswith("< "):
            entries[-1]["err"] += expected(os.path.dirname(path), line[2:])
        else:
            entries[-1]["err"] += line + "\n"
    assert entries and all(e["status"] is not None for e in entries), path
    return [(e["args"], e["err"], e["status"]) for e in entries]


def check_transcript(path, timeout=300):
    """Runs each command of a transcript file (see transcript()): its exit
    status and its standard error must be the transcript's, exactly."""
    for args, want_err, want_status in transcript(path):
        code, _, err = zrhost(*args, timeout=timeout)
        check(code == want_status and err == want_err,
              "zrhost %s: exit %d, expected %d; standard error, against %s:\n%s"
              % (shlex.join(args), code, want_status, os.path.basename(path), differences(want_err, err)))


# ------------------------------------------------------------- picture files


def read_pnm(path):
    """(width, height, channels, bytes) of a binary P5/P6 file."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    magic, w, h, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    assert maxval == 255 and magic in (b"P5", b"P6"), path
    channels = 1 if magic == b"P5" else 3
    return w, h, channels, data[pos:pos + w * h * channels]


def read_png(path):
    """(width, height, channels, bytes) of an 8-bit gray or RGB PNG, without Pillow."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and ctype in (0, 2) and interlace == 0, (path, depth, ctype)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 1 if ctype == 0 else 3
    raw = zlib.decompress(idat)
    stride = w * channels
    out = bytearray()
    prev = bytearray(stride)
    for y in range(h):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 255
            elif ftype == 2:
                line[i] = (line[i] + b) & 255
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        out += line
        prev = line
    return w, h, channels, bytes(out)


def as_rgb(picture):
    w, h, channels, data = picture
    if channels == 3:
        return w, h, data
    return w, h, bytes(v for v in data for _ in range(3))


def sample_rgb(sample):
    return bytes(c for y in range(sample.height) for x in range(sample.width)
                 for c in sample.rgb(x, y))


def write_ppm(path, w, h, rgb_bytes):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + rgb_bytes)


def write_pgm(path, w, h, gray_bytes):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (w, h) + gray_bytes)


def read_pnm_bytes(data):
    path = "out/.oracle.ppm"
    with open(path, "wb") as f:
        f.write(data)
    picture = read_pnm(path)
    os.remove(path)
    return picture


def temporaries(folder):
    """The temporary files zrhost leaves in a folder (it names them .NAME.XXXXXX)."""
    return sorted(n for n in os.listdir(folder)
                  if n.startswith(".") or (n.startswith("zrh") and n.endswith(".tmp")))


def make_big_bmp(path, w, h):
    """A 24-bit BMP file of w x h made by zrhost from a PPM picture."""
    import random
    noise = random.Random(w * h).randbytes(w * h * 3)  # PNG cannot squeeze noise
    with open("out/.big.ppm", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + noise)
    code, _, err = zrhost("convert", "out/.big.ppm", path)
    os.remove("out/.big.ppm")
    assert code == 0, err


def both_verbs(src, target):
    """The command that writes `target`: load for a picture, convert for a BMP file."""
    return ["convert", src, target] if target.endswith(".bmp") else ["load", src, "-o", target]


# ----------------------------------------------- fixtures from other tools


def have(*tools):
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        print("not installed: %s; skipping" % " ".join(missing))
    return not missing


def pillow_and_imagemagick():
    """Pillow's Image module when Pillow and ImageMagick are both there, else None."""
    try:
        from PIL import Image
    except ImportError:
        print("Pillow is not installed; skipping")
        return None
    return Image if have("convert") else None


def run_tool(command, stdin=None):
    """Output of an independent tool (a list, or a shell string); fails the case when it fails."""
    result = subprocess.run(command, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            shell=isinstance(command, str), timeout=120)
    assert result.returncode == 0, (command, result.stderr)
    return result.stdout


def netpbm_rgb(path):
    """netpbm's own reading of any PBM, PGM or PPM file as 8-bit RGB."""
    w, h, channels, data = read_pnm_bytes(run_tool("pamdepth 255 '%s' | ppmtoppm" % path))
    return data


def base_picture(w=23, h=7):
    """An RGB picture of 9 colours, two of them gray: fits palettes, not gray or bilevel."""
    table = [(255, 0, 0), (0, 128, 0), (0, 0, 255), (255, 255, 0), (0, 0, 0), (255, 255, 255),
             (128, 128, 128), (200, 100, 50), (17, 34, 51)]
    return w, h, bytes(c for y in range(h) for x in range(w) for c in table[(x + 2 * y) % 9])


def gradient_picture(w=37, h=21):
    return w, h, bytes(c for y in range(h) for x in range(w)
                       for c in ((x * 7) % 256, (y * 12) % 256, (x * y) % 256))


# ------------------------------------------------------------ size limits


def limited(limit, ignore_sigxfsz):
    """A preexec_fn that caps the size of any file written, as a full disk does.
    SIGXFSZ stays as a shell's `ulimit -f` leaves it, or is ignored already."""
    # (imported here: the function may run as a user who cannot read Python's library)
    import resource
    import signal

    def apply():
        if ignore_sigxfsz:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


def zrhost_limited(limit, ignore_sigxfsz, *args, **run_options):
    result = subprocess.run(ZRHOST + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=limited(limit, ignore_sigxfsz), timeout=300, **run_options)
    return result.returncode, result.stderr.decode("utf-8", "replace")


# ----------------------------------------------------------------- runner


def main(area):
    """Runs the case of the area file AREA (its module) that the command
    line names, and gives the exit status of the run."""
    cases = {name[len("case_"):]: function for name, function in vars(area).items()
             if name.startswith("case_") and callable(function)}
    parser = argparse.ArgumentParser(
        description=area.__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
        usage="%(prog)s CASE WORKDIR -- ZRHOST_COMMAND...")
    parser.add_argument("case", choices=sorted(cases), help="the case to run")
    parser.add_argument("workdir", help="the case works in WORKDIR/CASE, made afresh")
    parser.add_argument("command", nargs="+", metavar="ZRHOST_COMMAND",
                        help="zrhost, after whatever runs it (Wine, qemu-user)")
    args = parser.parse_args()
    case = args.case
    # The command keeps working after the change of folder below.
    ZRHOST.extend(os.path.abspath(a) if os.path.isfile(a) else a for a in args.command)
    if windows() and "utf" not in (os.environ.get("LC_ALL") or os.environ.get("LC_CTYPE")
                                   or os.environ.get("LANG") or "").lower():
        # Wine turns names into Unix ones by the locale's character set: a
        # UTF-8 one, as every current Linux has, carries every name.
        os.environ["LC_ALL"] = "C.UTF-8"
    folder = os.path.join(args.workdir, case)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "out"))
    shutil.copytree(os.path.join(SOURCE, "samples"), os.path.join(folder, "samples"))
    os.chdir(folder)
    result = cases[case]()
    if result == SKIP:
        return SKIP
    if FAILURES:
        print("%d check(s) failed in %s" % (len(FAILURES), case))
        return 1
    print("%s: all checks passed" % case)
    return 0
