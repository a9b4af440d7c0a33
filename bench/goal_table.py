#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The goal table of a benchmark run: every goal of bench/cases.json that
holds for the run's system, with this run's ratio, and the tables of the
loads, the saves and the other libraries beside it.

A ratio is a case's time over the sum of its limits' times taken within
one round of the group that holds them (bench/harness.h), and the table
shows its median over the rounds.

The other libraries are not goals of the module: each is compared with
the module's load into the layout the library hands back (and its save
from that layout), the table names that layout, and a line of its own
says where a library that was timed is faster.
"""
import argparse
import json
import os
import statistics

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, "cases.json")

# How the tables name the harness's cases (bench/bench_main.cpp).
NAMES = {
    "memcpy": "memcpy of the pixel bytes",
    "read_whole": "one read of the whole file",
    "open_read_close": "open + read + close",
    "read_into_image": "one read of the pixels into the host's image",
    "three_opens": "the load's three opens",
    "create_write_close": "create + write + close",
    "load_bottomup_bgr": "load bottom-up BGR",
    "load_topdown_rgb": "load top-down RGB",
    "window_bottomup_bgr": "window path bottom-up BGR",
    "window_topdown_rgb": "window path top-down RGB",
    "save_direct": "save direct",
    "save_buffered": "save buffered",
}
# The module's cases in the medians table, in its order.
MODULE_CASES = list(NAMES)
# The README's sections of the latest runs: one for each system and word size.
SECTIONS = {("linux", 64): "Linux", ("windows", 64): "64-bit Windows DLL under Wine",
            ("windows", 32): "32-bit Windows DLL under Wine"}


def name_of(case):
    return NAMES.get(case, case)


def load_table(path=CASES):
    with open(path) as f:
        return json.load(f)


class Run:
    """One run's report (zr_bench --out): the times of every case in every
    round of its group, what was not timed, and the libraries."""

    def __init__(self, data):
        self.context = data["context"]
        self.libraries = data.get("libraries", [])
        self.untimed = {(u["shape"], u["case"]): u["reason"] for u in data.get("untimed", [])}
        self.groups = data["groups"]
        self.where = {}  # (shape, case): (group, index)
        for g in self.groups:
            for i, case in enumerate(g["cases"]):
                self.where[(g["shape"], case)] = (g, i)

    @classmethod
    def read(cls, path):
        with open(path) as f:
            return cls(json.load(f))

    def system(self):
        return self.context["system"]

    def shapes(self, table):
        """The table's shapes this run measured, in the table's order, then
        any other it measured (the sweep's)."""
        measured = list(dict.fromkeys(g["shape"] for g in self.groups))
        named = [s["name"] for s in table["shapes"]]
        return [n for n in named if n in measured] + [n for n in measured if n not in named]

    def has(self, shape, case):
        return (shape, case) in self.where

    def rounds(self, shape, case):
        return len(self.where[(shape, case)][0]["rounds"])

    def median(self, shape, case):
        """The median microseconds of a case, or None."""
        if not self.has(shape, case):
            return None
        g, i = self.where[(shape, case)]
        return statistics.median(r[i] for r in g["rounds"])

    def ratio(self, shape, case, limits):
        """The median, over the rounds, of the case's time over the sum of
        its limits' times in the same round; None when one is missing. The
        limits must be timed in the case's own rounds."""
        if not self.has(shape, case) or not all(self.has(shape, l) for l in limits):
            return None
        g, i = self.where[(shape, case)]
        at = []
        for l in limits:
            lg, j = self.where[(shape, l)]
            if lg is not g:
                raise ValueError(f"{shape}: {l} is not timed in the rounds of {case}")
            at.append(j)
        return statistics.median(r[i] / sum(r[j] for j in at) for r in g["rounds"])


def goals_of(table, shape, system):
    """(case, limits, at most) of every goal of the table that holds for
    the shape on the system."""
    for goal in table["goals"]:
        if goal.get("system", system) != system:
            continue
        if "rows" in goal and shape["rows"] not in goal["rows"]:
            continue
        if "bits" in goal and shape["bits"] not in goal["bits"]:
            continue
        at_most = goal["at_most"]
        if isinstance(at_most, str):
            at_most = shape[at_most]
        yield goal["case"], goal["limit"], at_most


def evaluate(table, run):
    """[(shape, case, limits, at most, ratio or None, verdict)], verdict
    "met", "missed" or "not measured"."""
    out = []
    for shape in table["shapes"]:
        for case, limits, at_most in goals_of(table, shape, run.system()):
            ratio = run.ratio(shape["name"], case, limits)
            verdict = "not measured" if ratio is None else "met" if ratio <= at_most else "missed"
            out.append((shape["name"], case, limits, at_most, ratio, verdict))
    return out


def x(value):
    return "-" if value is None else f"{value:.2f}x"


def pair(a, b):
    return f"{x(a)} / {x(b)}"


def read_tsv(path):
    """{(shape, case): value} of "shape<TAB>case<TAB>value" lines."""
    out = {}
    if path:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3:
                    out[(parts[0], parts[1])] = parts[2]
    return out


def short(message):
    """A library's error text without the file name and source position
    it appends."""
    for cut in (" `", " @ ", " ("):
        if cut in message:
            message = message[:message.index(cut)]
    return message


def machine(run):
    cpu = "?"
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    system = SECTIONS.get((run.system(), run.context.get("pointer_bits")), run.system())
    return f"Machine: {os.cpu_count()} CPUs, {cpu}; run started {run.context.get('started', '?')}; {system}"


def report(table, run, peak=None, calls=None):
    """The tables of a run as Markdown lines, and whether every goal was met."""
    peak = peak or {}
    calls = calls or {}
    lines = [machine(run), ""]
    results = evaluate(table, run)
    lines += ["| shape | case | against | ratio | goal |", "|---|---|---|---|---|"]
    for shape, case, limits, at_most, ratio, verdict in results:
        mark = {"met": "met", "missed": "**missed**"}.get(verdict, verdict)
        lines.append(f"| {shape} | {name_of(case)} | {' + '.join(name_of(l) for l in limits)} | "
                     f"{x(ratio)} | <= {at_most:g}x: {mark} |")
    lines.append("")

    shapes = run.shapes(table)
    lines += ["Loads, ratios within their rounds (bottom-up BGR / top-down RGB):", "",
              "| shape | rounds | vs one read of the whole file | vs one read of the pixels into the image "
              "| vs one read + the three opens | vs the three opens | vs window path "
              "| pixels into the image vs one read of the whole file |",
              "|---|---|---|---|---|---|---|---|"]
    for s in shapes:
        if not run.has(s, "load_bottomup_bgr"):
            continue

        def both(limits, window=False):
            return pair(run.ratio(s, "load_bottomup_bgr", ["window_bottomup_bgr"] if window else limits),
                        run.ratio(s, "load_topdown_rgb", ["window_topdown_rgb"] if window else limits))
        lines.append(f"| {s} | {run.rounds(s, 'load_bottomup_bgr')} | {both(['read_whole'])} | "
                     f"{both(['read_into_image'])} | {both(['read_whole', 'three_opens'])} | "
                     f"{both(['three_opens'])} | {both(None, window=True)} | "
                     f"{x(run.ratio(s, 'read_into_image', ['read_whole']))} |")
    lines.append("")
    lines += ["Saves, ratios within their rounds:", "",
              "| shape | rounds | direct / buffered vs create + write + close |", "|---|---|---|"]
    for s in shapes:
        if run.has(s, "save_direct"):
            lines.append(f"| {s} | {run.rounds(s, 'save_direct')} | "
                         f"{pair(run.ratio(s, 'save_direct', ['create_write_close']), run.ratio(s, 'save_buffered', ['create_write_close']))} |")
    lines.append("")
    lines += ["Medians (microseconds):", "", "| shape | " + " | ".join(MODULE_CASES) + " |",
              "|---|" + "---|" * len(MODULE_CASES)]
    for s in shapes:
        lines.append(f"| {s} | " + " | ".join(
            "-" if run.median(s, c) is None else f"{run.median(s, c):.1f}" for c in MODULE_CASES) + " |")
    lines.append("")

    faster = []
    if run.libraries:
        lines += ["Other libraries, each against the module's load into the layout the library hands back "
                  "and the module's save from it (library time / module time, within their rounds: "
                  "above 1, the module is faster):", "",
                  "| shape | library | layout | load | save | library load / save extra KiB |",
                  "|---|---|---|---|---|---|"]
        for s in shapes:
            for lib in run.libraries:
                name = lib["name"]
                if not lib["built"]:
                    continue
                cells = []
                for what in ("load", "save"):
                    case = f"{name}_{what}"
                    ratio = run.ratio(s, case, [f"{name}_module_{what}"])
                    if ratio is not None:
                        cells.append(f"{ratio:.2f}x")
                        if ratio < 1:
                            faster.append(f"{lib['label']} {what} of {s}")
                    elif (s, case) in run.untimed:
                        cells.append(short(run.untimed[(s, case)]))
                    else:
                        cells.append("-")
                if cells == ["-", "-"]:
                    continue
                kib = " / ".join(peak.get((s, f"{name}_{w}"), "-").replace("not_built", "not built")
                                 for w in ("load", "save"))
                lines.append(f"| {s} | {lib['label']} | {lib['layout']} | {cells[0]} | {cells[1]} | {kib} |")
        missing = [lib["label"] for lib in run.libraries if not lib["built"]]
        if missing:
            lines += ["", "Not built (not found when the benchmark was configured): " + ", ".join(missing)]
        lines.append("")
    if run.untimed:
        lines += ["Not timed (the case's check before timing, or the library's refusal):", "",
                  "| shape | case | reason |", "|---|---|---|"]
        lines += [f"| {s} | {c} | {reason} |" for (s, c), reason in run.untimed.items()]
        lines.append("")
    module_ops = ("load_bottomup_bgr", "load_topdown_rgb", "save_direct", "save_buffered")
    if any(op in module_ops for _, op in peak):
        lines += ["Peak memory of one call, KiB over the host's image:", "",
                  "| shape | load bottom-up BGR | load top-down RGB | save direct | save buffered |",
                  "|---|---|---|---|---|"]
        for s in shapes:
            lines.append(f"| {s} | " + " | ".join(peak.get((s, op), "-") for op in module_ops) + " |")
        lines.append("")
    if calls:
        lines += ["System calls of one call (strace):", "",
                  "| shape | load bottom-up BGR | load top-down RGB | save direct |", "|---|---|---|---|"]
        for s in shapes:
            lines.append(f"| {s} | " + " | ".join(calls.get((s, op), "-") for op in
                         ("load_bottomup_bgr", "load_topdown_rgb", "save_direct")) + " |")
        lines.append("")

    missed = [f"{s} {name_of(c)}" for s, c, _, _, _, v in results if v == "missed"]
    unmeasured = [f"{s} {name_of(c)}" for s, c, _, _, _, v in results if v == "not measured"]
    if missed:
        lines.append("some goals missed: " + "; ".join(missed))
    if unmeasured:
        lines.append("goals not measured in this run: " + "; ".join(unmeasured))
    if not missed and not unmeasured:
        lines.append("all goals met")
    if run.libraries:
        lines.append("other libraries faster than the module (not goals): " + "; ".join(faster)
                     if faster else "other libraries: none that was timed is faster than the module")
    return lines, not missed and not unmeasured


def fill_readme(path, run, lines, chart=None):
    """Puts the lines, after the chart's image when there is one, between
    the README's marks of the run's section."""
    if chart:
        lines = [f"![Load and save medians per shape, log scale]({chart})", ""] + lines
    section = SECTIONS[(run.system(), run.context.get("pointer_bits"))]
    begin = f"<!-- latest run: {section} -->"
    end = f"<!-- end of latest run: {section} -->"
    with open(path) as f:
        text = f.read()
    if begin not in text or end not in text:
        raise SystemExit(f"goal_table: {path} has no marks {begin} ... {end}")
    head, rest = text.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(path, "w") as f:
        f.write(head + begin + "\n" + "\n".join(lines) + "\n" + end + tail)


def timed_library_cases(table, run):
    """"shape<TAB>case" for each library case that has times."""
    for s in run.shapes(table):
        for lib in run.libraries:
            for what in ("load", "save"):
                if run.has(s, f"{lib['name']}_{what}"):
                    print(f"{s}\t{lib['name']}_{what}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("results", help="the report of zr_bench --out")
    parser.add_argument("--peak", help='zr_bench_peak\'s "shape<TAB>case<TAB>KiB" lines (scripts/bench.sh)')
    parser.add_argument("--calls", help='"shape<TAB>case<TAB>system calls" lines (scripts/bench.sh, strace)')
    parser.add_argument("--readme", help="also write the tables into this README's section of the run's system")
    parser.add_argument("--readme-chart", help="the chart's file, relative to the README, shown above the tables")
    parser.add_argument("--all-measured", action="store_true",
                        help="fail when a goal of the run's system has no ratio in the run (a case the "
                             "harness does not time, or a shape it left out)")
    parser.add_argument("--timed-library-cases", action="store_true",
                        help='print "shape<TAB>case" for each library case that was timed, and nothing else')
    args = parser.parse_args()
    table = load_table()
    run = Run.read(args.results)
    if args.timed_library_cases:
        timed_library_cases(table, run)
        return
    lines, _ = report(table, run, read_tsv(args.peak), read_tsv(args.calls))
    print("\n".join(lines))
    if args.readme:
        fill_readme(args.readme, run, lines, args.readme_chart)
    if args.all_measured and any(v == "not measured" for *_, v in evaluate(table, run)):
        raise SystemExit("goal_table: some goals have no ratio in this run")


if __name__ == "__main__":
    main()
