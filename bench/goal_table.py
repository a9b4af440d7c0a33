#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Prints the load and save goals with this run's median ratios.

Usage: goal_table.py RESULTS.json [PEAK.tsv [SYSCALLS.tsv]]

RESULTS.json is Google Benchmark's JSON output of zr_bench with
repetitions; PEAK.tsv holds "shape<TAB>operation<TAB>KiB" lines from
zr_bench_peak; SYSCALLS.tsv the same with system calls, counted by
scripts/bench.sh under strace. Every ratio is a case's median time over its baseline's
median time in the same run.
"""
import json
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
BASELINE_NAMES = {
    "read_whole": "one read() of the file",
    "open_read_close": "open + read + close",
    "create_write_close": "create + write + close",
}


def medians(path):
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median" or b.get("error_occurred"):
            continue
        name = b["run_name"].replace("/real_time", "")
        shape, case = name.split("/", 1)
        out.setdefault(shape, {})[case] = b["real_time"]  # microseconds
    return out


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


def main():
    m = medians(sys.argv[1])
    peak = peaks(sys.argv[2] if len(sys.argv) > 2 else None)
    met_all = True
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

        rows.append(
            f"| {shape} | {lb:.2f}x / {lt:.2f}x | {wb:.2f}x / {wt:.2f}x | {goal_text}: "
            f"{mark(load_ok)} | {sd:.2f}x / {sb:.2f}x | <= {save_goal:g}x of "
            f"{BASELINE_NAMES[save_base]}: {mark(save_ok)} | "
            f"{stb_load / slowest_load if stb_load else float('nan'):.1f}x faster: {mark(stb_load_ok)} | "
            + (f"{stb_save / slowest_save:.1f}x faster: {mark(stb_save_ok)}" if stb_save else "n/a (24-bit only)")
            + f" | {kib('load_bottomup_bgr')} / {kib('load_topdown_rgb')} | "
            f"{kib('save_direct')} / {kib('save_buffered')} | {kib('stb_load')} |"
        )
    print("| shape | load bottom-up BGR / top-down RGB | vs window path | load goal | save direct / buffered | "
          "save goal | vs stb_image load | vs stbi_write_bmp | load extra KiB | save extra KiB | "
          "stb load extra KiB |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print(r)
    print()
    print("Medians (microseconds):")
    cases = ["memcpy", "read_whole", "open_read_close", "create_write_close", "load_bottomup_bgr",
             "load_topdown_rgb", "window_bottomup_bgr", "window_topdown_rgb", "save_direct", "save_buffered", "stb_load", "stb_save"]
    print("| shape | " + " | ".join(cases) + " |")
    print("|---|" + "---|" * len(cases))
    for shape in GOALS:
        t = m.get(shape, {})
        print(f"| {shape} | " + " | ".join(f"{t[c]:.1f}" if c in t else "-" for c in cases) + " |")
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


if __name__ == "__main__":
    main()
