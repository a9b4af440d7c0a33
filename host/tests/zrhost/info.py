#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""zrhost info on every sample: the probe's and the header reader's
verdicts, the description, the warnings and refusals with their reasons,
and the exit status, against samples/samples.txt. Run one case: info.py CASE
WORKDIR -- ZRHOST_COMMAND... (see zrhost_support.py).
"""

import sys

from zrhost_support import check, main, manifest, parse_info, zrhost


def case_info():
    entries = manifest()
    for e in entries:
        code, out, err = zrhost("info", e["file"])
        row = parse_info(out).get(e["file"])
        if not check(row is not None, "info %s prints a row: %r" % (e["file"], out)):
            continue
        check(row[1] == e["probe"] and row[2] == e["header"],
              "info %s verdicts %s %s, expected %s %s" % (e["file"], row[1], row[2], e["probe"],
                                                          e["header"]))
        check(row[3:] == [e["kind"], e["width"], e["height"], e["xdpi"], e["ydpi"]],
              "info %s describes %s, expected %s" % (e["file"], row[3:],
                                                     [e[k] for k in ("kind", "width", "height",
                                                                     "xdpi", "ydpi")]))
        if e["header"] == "RESULT_OK" and e["load"] == "RESULT_OK":
            check(code == 0 and err == "", "info %s exits %d (%s)" % (e["file"], code, err))
        elif e["header"] == "RESULT_OK":
            # Accepted by the header reader, but its rows are not all there.
            check(code == 0 and "warning" in err and "shorter than its rows" in err,
                  "info %s warns that loading will fail: %d %r" % (e["file"], code, err))
        else:
            check(code == 1 and e["header"] in err and err.count("\n") == 1,
                  "info %s exits %d with a one-line message naming %s: %r"
                  % (e["file"], code, e["header"], err))
            check(err.strip().split("): ", 1)[-1] != err.strip(),
                  "info %s gives a reason after the result code: %r" % (e["file"], err))

    # All files at once: one table, one line for each refusal or warning.
    code, out, err = zrhost("info", *[e["file"] for e in entries])
    noted = [e for e in entries if e["header"] != "RESULT_OK" or e["load"] != "RESULT_OK"]
    check(len(parse_info(out)) == len(entries), "info of all files prints every row")
    check(code == 1 and err.count("\n") == len(noted) and all(e["file"] in err for e in noted),
          "info of all files names every refused file: %d %r" % (code, err))

    code, out, err = zrhost("info", "samples/no-such-file.bmp")
    row = parse_info(out).get("samples/no-such-file.bmp")
    check(code == 1 and row is not None and row[1:3] == ["RESULT_FILE_ERROR"] * 2,
          "info of a missing file gives RESULT_FILE_ERROR: %d %r" % (code, out))


if __name__ == "__main__":
    sys.exit(main(sys.modules[__name__]))
