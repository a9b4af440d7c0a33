#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Prints the load and save goals with this run's median ratios.

Usage: goal_table.py RESULTS.json [PEAK.tsv [SYSCALLS.tsv]]
       goal_table.py --timed-peer-cases RESULTS.json

RESULTS.json is Google Benchmark's JSON output of zr_bench with
repetitions; PEAK.tsv holds "shape<TAB>operation<TAB>KiB" lines from
zr_bench_peak; SYSCALLS.tsv the same with system calls, counted by
scripts/bench.sh under strace. The load ratios are the medians, over the
rounds of the shape's paired_loads case, of ratios taken within one round
(the limit and the four loads timed back to back); where a run has no such
case, a case's median time over its baseline's median time in the same
run, as every other ratio is.

The other libraries (PEERS) get a column each: how many times faster the
module's slower layout or path is than the library, or why the case was
not timed (the library refuses the file, its pixels differ from the
module's, it writes another kind of BMP, or it was not built). They are
not goals of the module: the verdict line is the goals' alone, and a line
of its own says where a library that was timed is faster.
--timed-peer-cases prints "shape<TAB>case" for each library case with a
median, the cases scripts/bench.sh measures the peak memory of.
"""
import json
import statistics
import sys

# Load goals. Rows of 4 KiB or wider: both layouts within WIDE_LOAD of one
# read() of the whole file, except the 24-bit top-down RGB load (which pays
# for the red-blue pass) within RGB_TOPDOWN_LOAD. Every other load: no
# slower than the window path of the same run (window_*), within NO_SLOWER,
# the run-to-run noise of one median, and within its earlier goal below.
WIDE_LOAD = 1.1
RGB_TOPDOWN_LOAD = 1.75
NO_SLOWER = 1.05
WIDE_SHAPES = {"rgb24_4096x4096", "gray8_8192x8192", "pal4_8192x8192"}

# shape: (load goal, load baseline, save goal, save baseline)
GOALS = {
    "rgb24_4096x4096": (2.0, "read_whole", 1.5, "create_write_close"),
    "gray8_8192x8192": (1.5, "read_whole", 1.5, "create_write_close"),
    "pal4_8192x8192": (1.5, "read_whole", 1.5, "create_write_close"),
    "bilevel_16384x16384": (1.5, "read_whole", 1.5, "create_write_close"),
    "rgb24_7x1000000": (6.0, "read_whole", 10.0, "create_write_close"),
    "bilevel_32x1000000": (15.0, "read_whole", 15.0, "create_write_close"),
    "rgb24_64x64": (4.0, "open_read_close", 4.0, "create_write_close"),
}
# The other libraries: (case prefix, name in the tables), as zr_bench
# names them (bench/peers.cpp).
PEERS = [
    ("gdkpixbuf", "gdk-pixbuf"),
    ("sdl", "SDL2"),
    ("opencv", "OpenCV"),
    ("magick", "MagickCore"),
]
BASELINE_NAMES = {
    "read_whole": "one read() of the file",
    "open_read_close": "open + read + close",
    "create_write_close": "create + write + close",
}


def medians(path):
    """{shape: {case: median microseconds}}: Google Benchmark's median
    aggregate, or, for a run of one repetition (which has no aggregates),
    the median of the runs reported."""
    with open(path) as f:
        data = json.load(f)
    out = {}
    runs = {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            continue
        name = b["run_name"].replace("/real_time", "")
        shape, case = name.split("/", 1)
        if b.get("aggregate_name") == "median":
            out.setdefault(shape, {})[case] = b["real_time"]  # microseconds
        elif b.get("run_type", "iteration") == "iteration":
            runs.setdefault((shape, case), []).append(b["real_time"])
    for (shape, case), times in runs.items():
        if case not in out.get(shape, {}):
            out.setdefault(shape, {})[case] = statistics.median(times)
    return out


def paired(path):
    """{shape: {counter: value}}: the counters of each shape's paired_loads
    case (medians of within-round ratios), the median over its repetitions,
    or for a run of one repetition that repetition's."""
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        if b.get("error_occurred") or "/paired_loads" not in b["run_name"]:
            continue
        shape = b["run_name"].split("/", 1)[0]
        counters = {k: v for k, v in b.items() if k.endswith(("_vs_limit", "_vs_window"))}
        if b.get("aggregate_name") == "median" or (
                shape not in out and b.get("run_type", "iteration") == "iteration"):
            out[shape] = counters
    return out


def errors(path):
    """{shape: {case: message}} of the cases that were not timed: Google
    Benchmark's error_occurred and error_message (one entry per repetition,
    the same message each time)."""
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        if not b.get("error_occurred"):
            continue
        name = b["run_name"].replace("/real_time", "")
        shape, case = name.split("/", 1)
        out.setdefault(shape, {}).setdefault(case, b.get("error_message", "error"))
    return out


def peers_built(path):
    """The libraries zr_bench was built with (its context's zr_peers_built)."""
    with open(path) as f:
        data = json.load(f)
    return set(data.get("context", {}).get("zr_peers_built", "").split())


def short(message):
    """An error message cut to what a table cell needs: a library's text
    without the file name and source position it appends."""
    for cut in (" `", " @ ", " ("):
        if cut in message:
            message = message[:message.index(cut)]
    return message


def peaks(path):
    out = {}
    if path is None:
        return out
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3:
                out[(parts[0], parts[1])] = parts[2]
    return out


def peer_cell(t, err, built, peer, what, module_time):
    """A library's load or save against the module's slower layout or path:
    "N.Nx faster" (N below 1: the library is faster), or why it has no time."""
    case = f"{peer}_{what}"
    if peer not in built:
        return "not built", None
    if case in t and module_time:
        ratio = t[case] / module_time
        return f"{ratio:.1f}x faster", ratio > 1
    if case in err:
        return short(err[case]), None
    return "-", None


def peer_kib(peak, err, built, shape, peer, what):
    if peer not in built:
        return "not built"
    value = peak.get((shape, f"{peer}_{what}"))
    if value is not None:
        return value.replace("not_built", "not built")
    if f"{peer}_{what}" in err:
        return "refuses" if err[f"{peer}_{what}"].startswith("refuses") else "n/a"
    return "?"


def timed_peer_cases(path):
    m = medians(path)
    for shape in GOALS:
        for peer, _ in PEERS:
            for what in ("load", "save"):
                if f"{peer}_{what}" in m.get(shape, {}):
                    print(f"{shape}\t{peer}_{what}")


def main():
    if sys.argv[1] == "--timed-peer-cases":
        timed_peer_cases(sys.argv[2])
        return
    m = medians(sys.argv[1])
    pairs = paired(sys.argv[1])
    errs = errors(sys.argv[1])
    built = peers_built(sys.argv[1])
    peak = peaks(sys.argv[2] if len(sys.argv) > 2 else None)
    met_all = True
    peer_slower = []  # "LIBRARY load|save of SHAPE" where the library was faster
    rows = []
    for shape, (load_goal, load_base, save_goal, save_base) in GOALS.items():
        t = m.get(shape, {})
        if load_base not in t or save_base not in t:
            rows.append(f"| {shape} | (not measured) |")
            met_all = False
            continue

        def ratio(case, base):
            return t[case] / t[base] if case in t else float("nan")

        def mark(ok):
            return "met" if ok else "**missed**"

        lb = ratio("load_bottomup_bgr", load_base)
        lt = ratio("load_topdown_rgb", load_base)
        sd = ratio("save_direct", save_base)
        sb = ratio("save_buffered", save_base)
        wb = ratio("load_bottomup_bgr", "window_bottomup_bgr")
        wt = ratio("load_topdown_rgb", "window_topdown_rgb")
        p = pairs.get(shape)
        if p:
            lb, lt = p["bottomup_vs_limit"], p["topdown_vs_limit"]
            wb, wt = p["bottomup_vs_window"], p["topdown_vs_window"]
        # Against one read of the whole file on an open descriptor; the small
        # file's limit opens it as well, so there it says nothing.
        into_image = (f"{p['into_image_vs_limit']:.2f}x"
                      if p and "into_image_vs_limit" in p and load_base == "read_whole" else "n/a")
        if shape in WIDE_SHAPES:
            top_goal = RGB_TOPDOWN_LOAD if shape.startswith("rgb24") else WIDE_LOAD
            load_ok = lb <= WIDE_LOAD and lt <= top_goal
            goal_text = (f"<= {WIDE_LOAD:g}x / {top_goal:g}x of {BASELINE_NAMES[load_base]}")
        else:
            load_ok = max(lb, lt) <= load_goal and max(wb, wt) <= NO_SLOWER
            goal_text = (f"<= {load_goal:g}x of {BASELINE_NAMES[load_base]}, "
                         f"no slower than the window path")
        save_ok = max(sd, sb) <= save_goal
        slowest_load = max(t.get("load_bottomup_bgr", 0), t.get("load_topdown_rgb", 0))
        slowest_save = max(t.get("save_direct", 0), t.get("save_buffered", 0))
        stb_load = t.get("stb_load")
        stb_save = t.get("stb_save")
        stb_load_ok = stb_load is not None and slowest_load < stb_load
        stb_save_ok = stb_save is None or slowest_save < stb_save
        met_all = met_all and load_ok and save_ok and stb_load_ok and stb_save_ok

        def kib(op):
            return peak.get((shape, op), "?")

        err = errs.get(shape, {})
        peer_cells = []
        peer_kibs = []
        for peer, label in PEERS:
            cells = []
            for what, module_time in (("load", slowest_load), ("save", slowest_save)):
                text, faster = peer_cell(t, err, built, peer, what, module_time)
                if faster is not None:
                    text += ": " + mark(faster)
                    if not faster:
                        peer_slower.append(f"{label} {what} of {shape}")
                cells.append(text)
            peer_cells.append(" / ".join(cells))
            peer_kibs.append(" / ".join(peer_kib(peak, err, built, shape, peer, w) for w in ("load", "save")))

        rows.append(
            f"| {shape} | {lb:.2f}x / {lt:.2f}x | {wb:.2f}x / {wt:.2f}x | {goal_text}: "
            f"{mark(load_ok)} | {into_image} | {sd:.2f}x / {sb:.2f}x | <= {save_goal:g}x of "
            f"{BASELINE_NAMES[save_base]}: {mark(save_ok)} | "
            f"{stb_load / slowest_load if stb_load else float('nan'):.1f}x faster: {mark(stb_load_ok)} | "
            + (f"{stb_save / slowest_save:.1f}x faster: {mark(stb_save_ok)}" if stb_save else "n/a (24-bit only)")
            + f" | {kib('load_bottomup_bgr')} / {kib('load_topdown_rgb')} | "
            f"{kib('save_direct')} / {kib('save_buffered')} | {kib('stb_load')} | "
            + " | ".join(peer_cells + peer_kibs) + " |"
        )
    peer_heads = [f"vs {label} load / save" for _, label in PEERS]
    peer_heads += [f"{label} load / save extra KiB" for _, label in PEERS]
    print("| shape | load bottom-up BGR / top-down RGB | vs window path | load goal | "
          "one read of the pixels into the host's image | save direct / buffered | save goal | vs stb_image load | vs stbi_write_bmp | load extra KiB | save extra KiB | "
          "stb load extra KiB | " + " | ".join(peer_heads) + " |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|" + "---|" * len(peer_heads))
    for r in rows:
        print(r)
    print()
    print("Medians (microseconds):")
    cases = ["memcpy", "read_whole", "read_into_image", "open_read_close", "create_write_close", "load_bottomup_bgr",
             "load_topdown_rgb", "window_bottomup_bgr", "window_topdown_rgb", "save_direct", "save_buffered", "stb_load", "stb_save"]
    cases += [f"{peer}_{what}" for peer, _ in PEERS for what in ("load", "save")]
    print("| shape | " + " | ".join(cases) + " |")
    print("|---|" + "---|" * len(cases))
    for shape in GOALS:
        t = m.get(shape, {})
        print(f"| {shape} | " + " | ".join(f"{t[c]:.1f}" if c in t else "-" for c in cases) + " |")
    print()
    untimed = [(shape, case, msg) for shape in GOALS for case, msg in errs.get(shape, {}).items()]
    missing = [label for peer, label in PEERS if peer not in built]
    if untimed or missing:
        print("Not timed (the case's check before timing, or the library's refusal):")
        print("| shape | case | reason |")
        print("|---|---|---|")
        for shape, case, msg in untimed:
            print(f"| {shape} | {case} | {msg} |")
        for label in missing:
            print(f"| every shape | {label} | not built (not found when the benchmark was configured) |")
        print()
    calls = peaks(sys.argv[3] if len(sys.argv) > 3 else None)
    if calls:
        print("System calls of one call (strace):")
        print("| shape | load bottom-up BGR | load top-down RGB | save direct |")
        print("|---|---|---|---|")
        for shape in GOALS:
            print(f"| {shape} | " + " | ".join(calls.get((shape, op), "?") for op in
                  ("load_bottomup_bgr", "load_topdown_rgb", "save_direct")) + " |")
        print()
    print("all goals met" if met_all else "some goals missed")
    if peer_slower:
        print("other libraries faster than the module (not goals): " + "; ".join(peer_slower))
    else:
        print("other libraries: none that was timed is faster than the module")


if __name__ == "__main__":
    main()
