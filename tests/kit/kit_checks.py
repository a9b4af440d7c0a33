# SPDX-License-Identifier: MIT
"""What the kit's check scripts share: the list of failures and check()
(every script), zrhost info's rows, and for check_linux_archive.py and
check_windows_zip.py: the files of each archive, as cmake/archive-files.txt
lists them; cpack's two archives of a tree, made afresh and unpacked; the
samples as samples.txt lists them; README.txt's sections, its commands and
the files it names; the versions the package files show."""

import glob
import os
import re
import shutil
import subprocess
import sys

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "scripts"))
import make_readme  # noqa: E402
import make_samples  # noqa: E402

FAILURES = []


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL: " + message)
    return condition


def archive_files(archive):
    """[(path, kind)] of the files of the distribution archive ARCHIVE
    (linux or windows), in the order of cmake/archive-files.txt, which
    says what each kind is; the folder of samples is "samples/"."""
    found = []
    with open(os.path.join(SOURCE, "cmake", "archive-files.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if fields and not line.startswith("#"):
                if len(fields) != 4:
                    raise ValueError(f"cmake/archive-files.txt: not ARCHIVE PATH KIND FROM: {line!r}")
                if fields[0] == archive:
                    found.append((fields[1], fields[2]))
    if not found:
        raise ValueError(f"cmake/archive-files.txt lists no file of the {archive} archive")
    return found


def description(info_output, name):
    """zrhost info's row for NAME, without the name."""
    for line in info_output.splitlines():
        if line.startswith(name + " "):
            return line[len(name):].split()
    return None


def make_and_unpack(cpack, generator, extension, stem, build, workdir, run, extract):
    """Runs cpack (a command list) with GENERATOR for the tree BUILD into a
    fresh WORKDIR, checks that it made STEM+EXTENSION and
    STEM-symbols+EXTENSION alone, and unpacks each into a folder of its own
    with extract(archive, into). Returns the two STEM folders inside them
    (main, symbols), or None when cpack failed or made other archives."""
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    code, out, err = run(cpack + ["-G", generator, "-B", workdir], build)
    if not check(code == 0, f"cpack failed: {out}{err}"):
        return None
    archives = sorted(os.path.basename(a) for a in glob.glob(os.path.join(workdir, "*" + extension)))
    if not check(archives == [stem + "-symbols" + extension, stem + extension],
                 f"cpack made {archives}, not {stem}{extension} and {stem}-symbols{extension}"):
        return None

    def unpack(name):
        into = os.path.join(workdir, "unpacked-" + name[:-len(extension)])
        os.makedirs(into)
        extract(os.path.join(workdir, name), into)
        check(os.listdir(into) == [stem], f"{name}'s top level is {os.listdir(into)}, not {stem}")
        return os.path.join(into, stem)

    return unpack(stem + extension), unpack(stem + "-symbols" + extension)


def check_samples_described(folder, info):
    """samples/samples.txt of an unpacked FOLDER lists every other file of
    samples/, and zrhost describes each as it says: info(NAME) runs
    zrhost info NAME in FOLDER and gives its output. Returns the names
    (samples/...) of the files that load."""
    root = os.path.join(folder, "samples")
    present = sorted(os.path.relpath(os.path.join(here, n), root).replace(os.sep, "/")
                     for here, _, names in os.walk(root) for n in names)
    present.remove("samples.txt")
    entries = make_samples.read_list(os.path.join(root, "samples.txt"))
    check(sorted(e["file"] for e in entries) == present,
          f"samples.txt lists {sorted(e['file'] for e in entries)}, samples/ holds {present}")
    loading = []
    for e in entries:
        name = "samples/" + e["file"]
        row = description(info(name), name)
        shape = [str(e[k]) for k in ("kind", "width", "height", "xdpi", "ydpi")] if "kind" in e \
            else ["-"] * 5
        want = [e.get("probe"), e.get("header")] + shape
        got = row[:3] + row[4:] if row and len(row) == 8 else row  # the kind's name left out
        check(got == want, f"zrhost info {name}: {row}, samples.txt says {want}")
        if e.get("load") == "RESULT_OK":
            loading.append(name)
    return loading


def check_readme_sections(readme, system):
    """README.txt has its SYSTEM's part's sections (cmake/README-SYSTEM.md.in),
    then the host guide's, and every system's part has the same sections."""
    parts = {}
    for name in ("windows", "linux"):
        with open(os.path.join(SOURCE, "cmake", f"README-{name}.md.in"), encoding="utf-8") as f:
            parts[name] = make_readme.headings(f.read())
    check(len(set(map(tuple, parts.values()))) == 1, f"the systems' README parts differ in sections: {parts}")
    with open(os.path.join(SOURCE, "docs", "host-guide.md"), encoding="utf-8") as f:
        guide = make_readme.headings(f.read())
    found = make_readme.text_headings(readme)
    check(found == parts[system] + guide,
          f"README.txt's sections are {found}, not {parts[system] + guide}")


def readme_commands(readme, section):
    """The command lines of README.txt's SECTION: its lines indented by four spaces."""
    lines = readme.replace("\r\n", "\n").split("\n")
    commands, inside = [], False
    for above, line in zip(lines, lines[1:] + [""]):
        if line and set(line) == {"="} and len(line) == len(above):
            inside = above == section
        elif inside and above.startswith("    ") and above.strip():
            commands.append(above.strip())
    return commands


def check_readme_commands(readme, folder):
    """Each command of README.txt's "Checking the files" runs in FOLDER."""
    commands = readme_commands(readme, "Checking the files")
    check(commands, "README.txt gives no command in \"Checking the files\"")
    for command in commands:
        result = subprocess.run(command, shell=True, cwd=folder, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=300)
        check(result.returncode == 0, f"README.txt's {command!r}: exit {result.returncode}: "
                                      f"{result.stdout.decode(errors='replace')[-500:]}")


def check_files_named(readme, files):
    """README.txt names each of FILES (paths in the archive's folder), or a
    folder that holds it, written with a final / or \\; each on its own, not
    as the start of a longer path."""
    text = readme.replace("\\", "/")

    def named(path):
        return re.search(r"(?<![\w./-])" + re.escape(path) + r"(?![\w./-])", text) is not None

    for file in sorted(files):
        folders = [file.rsplit("/", k)[0] + "/" for k in range(1, file.count("/") + 1)]
        check(named(file) or any(named(f) for f in folders), f"README.txt does not say what {file} is")


def check_package_versions(config, config_version, pc, version):
    """The versions that the package files (the texts of
    ZRFormatPluginConfig.cmake, ZRFormatPluginConfigVersion.cmake and
    zrformatplugin.pc) show are VERSION, the project's: the find_package
    calls of the CMake package's comment ask for its major.minor, the version
    file gives it whole, and so does the pkg-config file."""
    asked = re.findall(r"find_package\(ZRFormatPlugin\s+([0-9][0-9.]*)", config)
    check(asked and all(version == a or version.startswith(a + ".") for a in asked),
          f"ZRFormatPluginConfig.cmake asks for version {asked}, not this one, {version}")
    given = re.findall(r'set\(PACKAGE_VERSION "([0-9][0-9.]*)"\)', config_version)
    check(given == [version], f"ZRFormatPluginConfigVersion.cmake gives version {given}, not {version}")
    given = re.findall(r"^Version:\s*(\S*)\s*$", pc, re.M)
    check(given == [version], f"zrformatplugin.pc gives version {given}, not {version}")
