#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How zrhost replaces a file that is there: read-only files and --force,
hard links split, paths beyond PATH_MAX, files in folders the user cannot
write (written in place, with the room reserved first), racing writers and
readers, other users' files, and the module's locks held while a file is
written in place. Run one case: replacing.py CASE WORKDIR -- ZRHOST_COMMAND...
(see zrhost_support.py).
"""

import os
import shutil
import signal
import struct
import subprocess
import sys

from zrhost_support import (SKIP, ZRHOST, both_verbs, check, have, main, make_big_bmp, readable, temporaries,
                            windows, write_ppm, zrhost, zrhost_limited)


def case_policy():
    import stat
    gray = next(s for s in readable() if s.kind == 3)
    src = "samples/" + gray.name
    old = b"the file that was there before"

    def content(path):
        with open(path, "rb") as f:
            return f.read()

    # A read-only target (no write bit) is refused without --force, as root
    # too; --force replaces it and the new file stays read-only.
    for out in ("read-only.bmp", "read-only.ppm"):
        target = "out/" + out
        with open(target, "wb") as f:
            f.write(old)
        os.chmod(target, 0o444)
        code, _, err = zrhost(*both_verbs(src, target))
        check(code == 2 and "read-only" in err and "--force" in err and content(target) == old,
              "a read-only %s is refused and kept: %d %r" % (out, code, err))
        code, _, err = zrhost(*both_verbs(src, target), "--force")
        check(code == 0 and content(target) != old, "--force replaces a read-only %s: %d %r" % (out, code, err))
        check(not os.access(target, os.W_OK) or os.geteuid() == 0 or windows(),
              "the forced %s stays read-only" % out)
        if not windows():
            check(stat.S_IMODE(os.stat(target).st_mode) == 0o444, "the forced %s keeps mode 0444" % out)
        os.chmod(target, 0o644)
    code, _, err = zrhost("info", src, "--force")
    check(code == 2 and "only file names" in err, "info takes no --force: %d %r" % (code, err))

    # A hard link is split: the name written gets the new file, every other
    # name of the old file keeps the old content.
    for out in ("linked.bmp", "linked.ppm"):
        target, other = "out/" + out, "out/other-" + out
        with open(target, "wb") as f:
            f.write(old)
        os.link(target, other)
        code, _, err = zrhost(*both_verbs(src, target))
        check(code == 0 and content(target) != old and content(other) == old
              and os.stat(other).st_nlink == 1 and not os.path.samefile(target, other),
              "a hard link %s is split, the other name keeps the old content: %d %r" % (out, code, err))
    check(temporaries("out") == [], "no temporary file is left: %s" % temporaries("out"))

    if windows():
        print("folders and owners this user cannot write are checked on Linux")
        return 0
    check_long_paths(src, old)
    # As another user (nobody, when run as root): a folder this user cannot
    # write. A file there that the user may write is overwritten in place,
    # once the whole result is ready; a new file there is refused; a size
    # cap is found before the old content changes. A file of another user
    # in a folder this user can write is read-only for them: refused
    # without --force.
    root = os.geteuid() == 0
    other = dict(user=65534, group=65534, extra_groups=[]) if root else {}
    os.makedirs("locked", exist_ok=True)
    os.makedirs("scratch", exist_ok=True)
    os.chmod("scratch", 0o777)
    shutil.copy(src, "locked/in.bmp")
    environment = dict(os.environ, TMPDIR=os.path.abspath("scratch"))
    big = "x" * 200000  # longer than the result: the in-place write cuts what is left
    for out in ("shrinks.bmp", "shrinks.ppm", "grows.bmp", "grows.png"):
        target = "locked/" + out
        with open(target, "wb") as f:
            f.write(big.encode() if out.startswith("shrinks") else old)
        os.chmod(target, 0o666)
        if not root:
            os.chmod("locked", 0o555)
        result = subprocess.run(ZRHOST + both_verbs("locked/in.bmp", target), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=environment, timeout=300, **other)
        err = result.stderr.decode("utf-8", "replace")
        data = content(target)
        check(result.returncode == 0, "%s in a folder the user cannot write is written: %d %r"
              % (out, result.returncode, err))
        # The picture it holds is the same as a fresh file's.
        fresh = "out/fresh-" + out
        zrhost(*both_verbs("locked/in.bmp", fresh))
        check(data == content(fresh), "%s written in place holds the whole result, and only it" % out)
        # Under a size cap (which stops the scratch file already): the old content stays.
        with open(target, "wb") as f:
            f.write(old)
        code, err = zrhost_limited(len(old) + 100, False, *both_verbs("locked/in.bmp", target),
                                   env=environment, **other)
        check(code in (1, 2) and err.strip() != "" and content(target) == old,
              "%s in place over a size cap fails and keeps the old content: %d %r" % (out, code, err))
        if not root:
            os.chmod("locked", 0o755)
    check(os.listdir("scratch") == [] and temporaries("locked") == [],
          "in-place writes leave no scratch file: %s" % os.listdir("scratch"))

    # Races: writers of different pictures at once, each replacing the target
    # (a folder the user can write) or writing it in place (one the user
    # cannot), and readers of it through the module meanwhile. Every run
    # either succeeds or refuses with a reason; the target and whatever a
    # reader got is always one whole result, never a mix.
    import random
    sources = []
    for i in range(4):
        write_ppm("out/race.ppm", 200, 150, random.Random(i).randbytes(200 * 150 * 3))
        zrhost("convert", "out/race.ppm", "locked/race%d.bmp" % i)
        sources.append("locked/race%d.bmp" % i)
    os.makedirs("open", exist_ok=True)
    os.chmod("open", 0o777)
    refused = 0
    for folder, ext in (("open", ".bmp"), ("open", ".ppm"), ("locked", ".bmp"), ("locked", ".ppm")):
        target = "%s/raced%s" % (folder, ext)
        results = []
        for i, source in enumerate(sources):
            zrhost(*both_verbs(source, "out/race%d%s" % (i, ext)))
            results.append(content("out/race%d%s" % (i, ext)))
        shutil.copy("out/race0" + ext, target)
        os.chmod(target, 0o666)
        for _ in range(3):
            writers = [subprocess.Popen(ZRHOST + both_verbs(src_, target), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, env=environment, **other) for src_ in sources]
            readers = []
            if ext == ".bmp":
                readers = [subprocess.Popen(ZRHOST + ["load", target, "-o", "scratch/read%d.ppm" % i],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment)
                           for i in range(3)]
            for p in writers + readers:
                p.wait(timeout=300)
            for p in writers:
                err = p.stderr.read().decode("utf-8", "replace")
                p.stderr.close()
                check(p.returncode == 0 or (p.returncode == 2 and "another program has it open" in err),
                      "a racing writer of %s succeeds or says why not: %d %r" % (target, p.returncode, err))
                refused += p.returncode != 0
            data = content(target)
            check(data in results, "after racing writers, %s is one whole result" % target)
            if readers:
                wanted = []
                for i in range(len(results)):
                    zrhost("load", sources[i], "-o", "out/race-read%d.ppm" % i)
                    wanted.append(content("out/race-read%d.ppm" % i))
                for i, p in enumerate(readers):
                    err = p.stderr.read().decode("utf-8", "replace")
                    p.stderr.close()
                    got = "scratch/read%d.ppm" % i
                    check((p.returncode == 0 and content(got) in wanted) or
                          (p.returncode == 1 and "RESULT_FILE_ERROR" in err),
                          "a reader racing the writers of %s gets one whole picture or a file error: %d %r"
                          % (target, p.returncode, err))
                    if os.path.exists(got):
                        os.remove(got)
        check(temporaries(folder) == [] and os.listdir("scratch") == [],
              "racing writers leave no temporary file: %s %s" % (temporaries(folder), os.listdir("scratch")))
    print("%d racing writers in place found the target held by another" % refused)
    # A full disk under a file written in place (a small file system, where
    # root may mount one): the room for the whole new content is reserved
    # first, so the old content stays. That holds for a sparse target longer
    # than the new content too, whose holes take room only once written.
    if root and have("mount", "umount"):
        make_big_bmp("locked/big.bmp", 300, 200)
        os.makedirs("small", exist_ok=True)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=755", "tmpfs", "small"],
                          stderr=subprocess.DEVNULL).returncode != 0:
            print("no small file system can be mounted here; the full disk is not checked")
        else:
            def sparse(path):
                """4 MiB, far more than the file system holds, nearly all of it holes."""
                with open(path, "wb") as f:
                    f.write(old)
                    f.seek(1 << 20)
                    f.write(old)
                    f.truncate(4 << 20)
                info = os.stat(path)
                check(info.st_blocks * 512 < 65536 < info.st_size, "%s is sparse" % path)

            def plain(path):
                with open(path, "wb") as f:
                    f.write(old)
            try:
                # (target, the old file, source, whether the new content fits)
                for out, make, source, fits in [
                        (name + ext, make, source, fits) for ext in (".bmp", ".ppm", ".png")
                        for name, make, source, fits in (("full", plain, "locked/big.bmp", False),
                                                         ("sparse-full", sparse, "locked/big.bmp", False),
                                                         ("sparse-fits", sparse, "locked/in.bmp", True))]:
                    target = "small/" + out
                    make(target)
                    before = content(target)
                    os.chmod(target, 0o666)
                    result = subprocess.run(ZRHOST + both_verbs(source, target), stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE, env=environment, timeout=300, **other)
                    err = result.stderr.decode("utf-8", "replace")
                    if fits:
                        zrhost(*both_verbs(source, "out/fresh-" + out))
                        check(result.returncode == 0 and content(target) == content("out/fresh-" + out),
                              "%s in place over a longer sparse file holds the new content only: %d %r"
                              % (out, result.returncode, err))
                    else:
                        check(result.returncode == 2 and "No space left on device" in err and "as it was" in err
                              and content(target) == before,
                              "%s in place on a full disk fails before it changes: %d %r"
                              % (out, result.returncode, err))
                    os.remove(target)
                check(os.listdir("scratch") == [], "no scratch file is left: %s" % os.listdir("scratch"))
            finally:
                subprocess.run(["umount", "small"])
    result = subprocess.run(ZRHOST + ["load", "locked/in.bmp", "-o", "locked/new.ppm"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=300, **other) if root else None
    if result is not None:
        err = result.stderr.decode("utf-8", "replace")
        check(result.returncode == 2 and "Permission denied" in err and not os.path.exists("locked/new.ppm"),
              "a new file in a folder the user cannot write is refused: %d %r" % (result.returncode, err))
        os.makedirs("open", exist_ok=True)
        os.chmod("open", 0o777)
        with open("open/theirs.bmp", "wb") as f:
            f.write(old)
        os.chmod("open/theirs.bmp", 0o644)
        for force in ([], ["--force"]):
            result = subprocess.run(ZRHOST + ["convert", "locked/in.bmp", "open/theirs.bmp"] + force,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300, **other)
            err = result.stderr.decode("utf-8", "replace")
            if force:
                check(result.returncode == 0 and content("open/theirs.bmp") != old,
                      "--force replaces another user's file in the user's folder: %d %r" % (result.returncode, err))
            else:
                check(result.returncode == 2 and "read-only" in err and content("open/theirs.bmp") == old,
                      "another user's file is read-only to this one: %d %r" % (result.returncode, err))
    return 0


def check_long_paths(src, old):
    """Targets whose whole path passes PATH_MAX, or comes so near it that the
    temporary name beside them would pass it, are replaced as any other: a
    new file renamed over them, so that another hard link keeps the old
    content. The folders are made one inside the other, each relative to
    the last one's descriptor; zrhost runs in one of them."""
    limit = os.pathconf("/", "PC_PATH_MAX")
    home = os.getcwd()
    os.mkdir("deep")
    folders = [(os.open("deep", os.O_RDONLY | os.O_DIRECTORY), home + "/deep")]
    step = "d" * 200
    while len(folders[-1][1]) < limit + 100:
        fd, path = folders[-1]
        os.mkdir(step, dir_fd=fd)
        folders.append((os.open(step, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd), path + "/" + step))
    deepest = folders[-1][0]
    # The deepest folder that takes a name making the whole path PATH_MAX - 6
    # bytes long, which the system resolves but a temporary name beside it
    # (8 bytes longer) passes.
    near = len(folders) - 1
    while len(folders[near][1]) + 1 + 255 < limit - 6 or len(folders[near][1]) + 6 > limit - 6:
        near -= 1
    near_folder, near_path = folders[near]
    near_stem = "n" * (limit - 6 - len(near_path) - 1 - 4)
    # A link halfway down, to the file in the deepest folder (a relative
    # link, shorter than PATH_MAX, as the name given to zrhost is).
    middle = len(folders) // 2
    os.chdir(home)
    link_from = "/".join(["deep"] + [step] * middle)
    link_to = "/".join([step] * (len(folders) - 1 - middle))

    def content(folder, name):
        fd = os.open(name, os.O_RDONLY, dir_fd=folder)
        with os.fdopen(fd, "rb") as f:
            return f.read()
    source = os.path.join(home, src)
    # (what, the folder zrhost runs in, the target's folder and stem, the name
    # given to zrhost for a target of extension ext)
    rows = [("beyond PATH_MAX", deepest, deepest, "old", lambda ext: "old" + ext),
            ("near PATH_MAX", near_folder, near_folder, near_stem, lambda ext: near_stem + ext),
            ("beyond PATH_MAX through a link", None, deepest, "linked", lambda ext: link_from + "/link" + ext)]
    for what, run_in, folder, stem, given in rows:
        for ext, magic in ((".bmp", b"BM"), (".ppm", b"P6")):
            name = stem + ext
            with os.fdopen(os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=folder), "wb") as f:
                f.write(old)
            os.link(name, "other-" + name, src_dir_fd=folder, dst_dir_fd=folder)
            if run_in is None:
                os.symlink(link_to + "/" + name, link_from + "/link" + ext)
            try:
                if run_in is not None:
                    os.fchdir(run_in)
                code, _, err = zrhost(*both_verbs(source, given(ext)))
            finally:
                os.chdir(home)
            new = content(folder, name)
            check(code == 0 and new.startswith(magic) and content(folder, "other-" + name) == old
                  and os.stat("other-" + name, dir_fd=folder).st_nlink == 1,
                  "a %s target %s is replaced, its hard link keeps the old content: %d %r"
                  % (ext, what, code, err))
            if run_in is None:
                check(os.path.islink(link_from + "/link" + ext), "a link to a target %s stays a link" % what)
            strays = [n for n in os.listdir(folder) if n.startswith(".")]
            check(strays == [], "a target %s leaves no temporary file: %s" % (what, strays))
    for fd, _ in folders:
        os.close(fd)
    # Python removes the tree through folder descriptors; tools that build
    # whole paths (git clean, among others) could not.
    shutil.rmtree("deep")


def ofd_lock_refuser():
    """A function for a child to call before it runs zrhost: it installs a
    seccomp filter that answers every open-file-description lock request
    with EINVAL, as a kernel before Linux 3.15 does. Everything is prepared
    here, in the parent: the child may run as a user who cannot read
    Python's own modules."""
    import ctypes
    import platform
    fcntl_call = {"x86_64": 72, "aarch64": 25}[platform.machine()]
    f_ofd_getlk, f_ofd_setlkw = 36, 38
    ld_abs, jeq, jge, jgt, ret = 0x20, 0x15, 0x35, 0x25, 0x06
    errno_einval, allow = 0x00050000 | 22, 0x7FFF0000
    program = [(ld_abs, 0, 0, 0), (jeq, 0, 4, fcntl_call), (ld_abs, 0, 0, 24),
               (jge, 0, 2, f_ofd_getlk), (jgt, 1, 0, f_ofd_setlkw), (ret, 0, 0, errno_einval),
               (ret, 0, 0, allow)]
    code = ctypes.create_string_buffer(b"".join(struct.pack("=HBBI", *op) for op in program))
    fprog = ctypes.create_string_buffer(struct.pack("=HxxxxxxQ", len(program), ctypes.addressof(code)))
    prctl = ctypes.CDLL(None, use_errno=True).prctl
    pr_set_no_new_privs, pr_set_seccomp, seccomp_mode_filter = 38, 22, 2

    def refuse():
        if prctl(pr_set_no_new_privs, 1, 0, 0, 0) != 0 or \
                prctl(pr_set_seccomp, seccomp_mode_filter, fprog, 0, 0) != 0:
            os._exit(99)
        refuse.buffers = (code, fprog)
    return refuse


def case_sharing():
    """zrhost writing a file in place (one in a folder the user cannot write,
    which no new file can replace) holds it by the module's own locks, with
    their fallback on a kernel without open-file-description locks, and
    opens only a regular file, never waiting."""
    if windows() or not hasattr(os, "mkfifo"):
        print("the in-place write is POSIX zrhost's")
        return SKIP
    import fcntl
    import time
    src = next("samples/" + s.name for s in readable() if s.kind == 6)
    other = next("samples/" + s.name for s in readable() if s.kind == 3)
    root = os.geteuid() == 0
    as_other = dict(user=65534, group=65534, extra_groups=[]) if root else {}

    def content(path):
        with open(path, "rb") as f:
            return f.read()

    def locked(writable):
        # The folder: the user may not write it (root: another user runs zrhost).
        if not root:
            os.chmod("locked", 0o755 if writable else 0o555)

    os.makedirs("scratch", exist_ok=True)
    os.chmod("scratch", 0o777)
    os.makedirs("locked", exist_ok=True)
    environment = dict(os.environ, TMPDIR=os.path.abspath("scratch"))
    zrhost("convert", src, "out/old.bmp")
    old = content("out/old.bmp")
    target = "locked/held.bmp"

    def fresh_target():
        locked(True)
        for name in (target, "locked/pipe"):
            if os.path.lexists(name):
                os.remove(name)
        shutil.copy("out/old.bmp", target)
        os.chmod(target, 0o666)
        os.mkfifo("locked/pipe")
        locked(False)

    # A kernel without OFD locks: a reader's flock() (the module's lock
    # there) keeps zrhost out; without it, zrhost writes in place.
    refuser = ofd_lock_refuser()
    for held in (True, False):
        fresh_target()
        before = os.stat(target).st_ino
        with open(target, "rb") as reader:
            if held:
                fcntl.flock(reader, fcntl.LOCK_SH)
            result = subprocess.run(ZRHOST + ["convert", other, target], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env=environment, timeout=300,
                                    preexec_fn=refuser, **as_other)
        err = result.stderr.decode("utf-8", "replace")
        if result.returncode == 99:
            print("no seccomp filter can be installed here")
            return SKIP
        if held:
            check(result.returncode == 2 and "another program has it open" in err and content(target) == old,
                  "without OFD locks, a file a reader holds by flock() is left as it was: %d %r"
                  % (result.returncode, err))
        else:
            check(result.returncode == 0 and content(target) != old and os.stat(target).st_ino == before,
                  "without OFD locks, a file no one holds is written in place: %d %r" % (result.returncode, err))

    # A pipe swapped in for the target while zrhost prepares the content is
    # refused at once, never waited on. zrhost is stopped once its scratch
    # file appears and, unless it already holds the target, the pipe is
    # swapped in before it goes on: the window stays open however busy the
    # machine is, once the scratch file has been seen.
    write_ppm("out/large.ppm", 3000, 2000, bytes(3000 * 2000 * 3))

    def holds_target(pid, inode):
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                if os.stat("/proc/%d/fd/%s" % (pid, fd)).st_ino == inode:
                    return True
            except OSError:
                pass
        return False

    swapped = False
    for _ in range(20):
        fresh_target()
        inode = os.stat(target).st_ino
        p = subprocess.Popen(ZRHOST + ["convert", "out/large.ppm", target], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, env=environment, **as_other)
        deadline = time.monotonic() + 30
        while p.poll() is None and not os.listdir("scratch") and time.monotonic() < deadline:
            time.sleep(0.0002)
        running = p.poll() is None
        if running:
            os.kill(p.pid, signal.SIGSTOP)
        moved = running and bool(os.listdir("scratch")) and not holds_target(p.pid, inode)
        if moved:
            locked(True)
            if os.path.lexists("locked/displaced.bmp"):
                os.remove("locked/displaced.bmp")
            os.link(target, "locked/displaced.bmp")
            os.rename("locked/pipe", target)
            locked(False)
        if running:
            os.kill(p.pid, signal.SIGCONT)
        try:
            p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            check(False, "zrhost in place waited on a pipe swapped in for its target")
            break
        err = p.stderr.read().decode("utf-8", "replace")
        p.stderr.close()
        if moved:
            swapped = True
            check(p.returncode == 2 and "no longer a regular file" in err,
                  "a pipe swapped in for the target is refused with a reason: %d %r" % (p.returncode, err))
            check(content("locked/displaced.bmp") == old, "the file the pipe displaced keeps its content")
            break
    locked(True)
    check(swapped, "the pipe was swapped in while zrhost was writing")
    check(os.listdir("scratch") == [], "in-place writes leave no scratch file: %s" % os.listdir("scratch"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.modules[__name__]))
