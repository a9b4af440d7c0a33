#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Where zrhost's output goes on Linux: links to devices, devices and FIFOs
by name, writes that fail part of the way (a full disk, a file-size cap),
links and permissions of the file replaced, and signals in the middle of a
write, ignored ones and a pipe whose reader quits. Run one case: outputs.py
CASE WORKDIR -- ZRHOST_COMMAND... (see zrhost_support.py).
"""

import os
import subprocess
import sys

from zrhost_support import (SKIP, ZRHOST, check, have, main, make_big_bmp, readable,
                            temporaries, windows, zrhost, zrhost_limited)


def case_outputs():
    if windows():
        print("links, devices and file-size limits are checked on Linux; skipping")
        return SKIP
    import stat
    gray = next(s for s in readable() if s.kind == 3)
    src = "samples/" + gray.name
    old = b"the file that was there before"

    # A link to /dev/full: the failed write is reported, the link and the device stay.
    for out, verb in (("full.png", "load"), ("full.ppm", "load"), ("full.pgm", "load"),
                      ("full.bmp", "convert")):
        link = "out/" + out
        os.symlink("/dev/full", link)
        args = ("load", src, "-o", link) if verb == "load" else ("convert", src, link)
        code, _, err = zrhost(*args)
        check(code == 2 and "No space left on device" in err,
              "%s to a link to /dev/full fails: %d %r" % (out, code, err))
        check(os.path.islink(link) and os.readlink(link) == "/dev/full"
              and stat.S_ISCHR(os.stat("/dev/full").st_mode),
              "the link %s and /dev/full are left as they were" % out)
        os.remove(link)

    # A device named as it is has no extension: the extension rule refuses
    # it, naming the form that works, a link with the extension, which then
    # writes the device. A FIFO gets a link to itself in the advice.
    os.mkfifo("out/pipe")
    for args, device, words, link in (
            (["load", src, "-o", "/dev/stdout"], "/dev/stdout", "ln -s /dev/stdout stdout.png", "stdout.png"),
            (["convert", src, "/dev/null"], "/dev/null", "ln -s /dev/null null.bmp", "null.bmp"),
            (["convert", src, "/dev/stdout"], "/dev/stdout", "ln -s /dev/stdout stdout.bmp", "stdout.bmp"),
            (["load", src, "-o", "out/pipe"], None, "ln -s out/pipe pipe.png", None)):
        code, out, err = zrhost(*args)
        check(code == 2 and words in err and out == "",
              "%s is refused naming the link with the extension: %d %r" % (args[-1], code, err))
        if link is None:
            continue
        os.symlink(device, "out/" + link)
        result = subprocess.run(ZRHOST + args[:-1] + ["out/" + link], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=300)
        if device == "/dev/stdout":  # a pipe here: the file, and the report on stderr
            magic = {".png": b"\x89PNG", ".bmp": b"BM"}[link[-4:]]
            written = result.stdout.startswith(magic) and ("out/" + link).encode() in result.stderr
        else:
            written = stat.S_ISCHR(os.stat(device).st_mode)
        check(result.returncode == 0 and written and os.readlink("out/" + link) == device,
              "the link %s writes %s: %d %r %r" % (link, device, result.returncode, result.stdout[:8], result.stderr))
        os.remove("out/" + link)
    check(stat.S_ISFIFO(os.stat("out/pipe").st_mode), "the refused FIFO is left as it was")
    os.remove("out/pipe")

    # Writes that fail part of the way (a cap on file sizes, like a full disk):
    # no partial file, and the file that was there stays. zrhost ignores
    # SIGXFSZ itself, so that the write fails and is reported, and also
    # when it starts with the signal ignored.
    make_big_bmp("out/big.bmp", 300, 200)
    for out, verb, ignored in [(o, v, i) for o, v in (("capped.png", "load"), ("capped.ppm", "load"),
                                                      ("capped.bmp", "convert"))
                               for i in (False, True)]:
        for existing in (False, True):
            target = "out/" + out
            if existing:
                with open(target, "wb") as f:
                    f.write(old)
            args = ("load", "out/big.bmp", "-o", target) if verb == "load" else \
                ("convert", "out/big.bmp", target)
            code, err = zrhost_limited(60000, ignored, *args)
            check(code in (1, 2) and err.strip() != "",
                  "%s over the size cap fails (SIGXFSZ %s): %d %r"
                  % (out, "ignored" if ignored else "as it was", code, err))
            if existing:
                with open(target, "rb") as f:
                    check(f.read() == old, "a failed write keeps the older %s" % out)
                os.remove(target)
            else:
                check(not os.path.exists(target), "a failed write leaves no %s" % out)
            check(temporaries("out") == [], "a failed write leaves no temporary file: %s"
                  % temporaries("out"))

    # A link to a regular file stays a link, and the file keeps its permissions;
    # a new file gets the usual ones.
    mask = os.umask(0)
    os.umask(mask)
    for out, verb in (("real.ppm", "load"), ("real.bmp", "convert")):
        real = "out/" + out
        link = "out/link-" + out
        with open(real, "wb") as f:
            f.write(old)
        os.chmod(real, 0o640)
        os.symlink(out, link)
        args = ("load", src, "-o", link) if verb == "load" else ("convert", src, link)
        code, _, err = zrhost(*args)
        check(code == 0, "write through the link %s: %d %r" % (link, code, err))
        check(os.path.islink(link) and os.readlink(link) == out, "%s is still a link" % link)
        with open(real, "rb") as f:
            check(f.read() != old, "the file behind %s is replaced" % link)
        check(stat.S_IMODE(os.stat(real).st_mode) == 0o640, "%s keeps its permissions" % out)
        if os.geteuid() == 0:
            os.chown(real, 1234, 5678)
            code, _, _ = zrhost(*args)
            info = os.stat(real)
            check(code == 0 and (info.st_uid, info.st_gid) == (1234, 5678),
                  "as root, the replaced %s keeps its owner: %d %s" % (out, info.st_uid, info.st_gid))
        fresh = "out/fresh-" + out
        args = ("load", src, "-o", fresh) if verb == "load" else ("convert", src, fresh)
        code, _, _ = zrhost(*args)
        check(code == 0 and stat.S_IMODE(os.stat(fresh).st_mode) == 0o666 & ~mask,
              "a new %s gets the permissions the umask gives" % out)
    check(temporaries("out") == [], "no temporary file is left: %s" % temporaries("out"))
    code, _, err = zrhost("load", src, "-o", "out")
    check(code == 2 and "out" in err, "a folder is no output: %d %r" % (code, err))
    return 0


def no_core_file():
    """A preexec_fn: SIGQUIT's core dump, if any, is not written."""
    import resource
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def case_signals():
    if windows():
        print("signals are checked on Linux; skipping")
        return SKIP
    import signal
    import time
    make_big_bmp("out/big.bmp", 2500, 1600)
    old = b"the file that was there before"
    interrupted = 0
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
        for out, verb in (("sig.png", "load"), ("sig.ppm", "load"), ("sig.bmp", "convert")):
            target = "out/" + out
            with open(target, "wb") as f:
                f.write(old)
            args = ("load", "out/big.bmp", "-o", target) if verb == "load" else \
                ("convert", "out/big.bmp", target)
            p = subprocess.Popen(ZRHOST + list(args), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 preexec_fn=no_core_file)
            deadline = time.time() + 30
            # Signal as soon as the temporary file exists: in the middle of the write.
            while time.time() < deadline and p.poll() is None and not temporaries("out"):
                time.sleep(0.0005)
            if p.poll() is None:
                p.send_signal(sig)
            p.wait(timeout=60)
            err = p.stderr.read().decode("utf-8", "replace")
            p.stderr.close()
            with open(target, "rb") as f:
                data = f.read()
            if p.returncode == 0:
                check(data != old, "%s completed: the new file is in place" % out)
                continue
            interrupted += 1
            name = signal.Signals(sig).name
            want = 1 if sig == signal.SIGINT else -sig  # Ctrl-C cancels; the others end the program
            check(p.returncode == want, "%s during %s: exit %s, expected %s (%r)"
                  % (name, out, p.returncode, want, err))
            check(data == old, "%s during %s keeps the file that was there" % (name, out))
            check(temporaries("out") == [], "%s during %s leaves no temporary file: %s"
                  % (name, out, temporaries("out")))
    print("%d of 12 runs were stopped in the middle" % interrupted)
    check(interrupted > 0, "at least one run was caught in the middle of its write")

    # Signals ignored by whoever started zrhost stay ignored: nohup (SIGHUP),
    # a background job of a shell without job control (SIGINT, SIGQUIT).
    def ignoring(*signals):
        def apply():
            no_core_file()
            for s in signals:
                signal.signal(s, signal.SIG_IGN)
        return apply
    runs = [(["nohup"], None, (signal.SIGHUP,)),
            ([], ignoring(signal.SIGINT, signal.SIGQUIT), (signal.SIGINT, signal.SIGQUIT))]
    for prefix, preexec, signals in runs:
        if prefix and not have(*prefix):
            continue
        for out in ("kept.ppm", "kept.bmp"):
            target = "out/" + out
            args = ["load", "out/big.bmp", "--plain", "-o", target] if out.endswith(".ppm") else \
                ["convert", "out/big.bmp", target]
            p = subprocess.Popen(prefix + ZRHOST + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 preexec_fn=preexec)
            deadline = time.time() + 30
            # In the middle of the write: once its own temporary file exists.
            while time.time() < deadline and p.poll() is None and \
                    not any(n.startswith("." + out + ".") for n in temporaries("out")):
                time.sleep(0.0005)
            sent = p.poll() is None
            for sig in signals:
                if p.poll() is None:
                    p.send_signal(sig)
            p.wait(timeout=120)
            err = p.stderr.read().decode("utf-8", "replace")
            p.stderr.close()
            names = "+".join(signal.Signals(s).name for s in signals)
            check(p.returncode == 0 and os.path.exists(target) and os.path.getsize(target) > 1000000,
                  "%s%s, ignored from the start, does not stop the write of %s: %d %r (sent: %s)"
                  % (" ".join(prefix) + " " if prefix else "", names, out, p.returncode, err, sent))
            if os.path.exists(target):
                os.remove(target)
    check(temporaries("out") == [], "runs that ignore signals leave no temporary file: %s"
          % temporaries("out"))

    # A pipe whose reader quits: the write fails (SIGPIPE is ignored), is
    # reported, and the scratch file of a BMP for the pipe is removed.
    import select
    os.makedirs("scratch", exist_ok=True)
    environment = dict(os.environ, TMPDIR=os.path.abspath("scratch"))
    for out, verb in (("pipe.ppm", "load"), ("pipe.png", "load"), ("pipe.bmp", "convert")):
        fifo = "out/" + out
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        args = ["load", "out/big.bmp", "-o", fifo] if verb == "load" else ["convert", "out/big.bmp", fifo]
        p = subprocess.Popen(ZRHOST + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment)
        ready, _, _ = select.select([reader], [], [], 60)
        got = os.read(reader, 100) if ready else b""
        os.close(reader)  # the reader quits after its first bytes
        p.wait(timeout=120)
        err = p.stderr.read().decode("utf-8", "replace")
        p.stderr.close()
        check(len(got) == 100, "the reader of %s got its first bytes" % out)
        check(p.returncode == 2 and "Broken pipe" in err,
              "a write to %s whose reader quit fails with the reason: %d %r" % (out, p.returncode, err))
        check(os.listdir("scratch") == [] and temporaries("out") == [],
              "a reader that quits leaves no scratch or temporary file (%s): %s %s"
              % (out, os.listdir("scratch"), temporaries("out")))
        os.remove(fifo)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.modules[__name__]))
