#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws a benchmark run as a PNG: per shape, the median load and save
times of the module, of the limits, of the window path and of the other
libraries, in microseconds on a log scale. A library's case that was not
timed (it refuses the file, its check before timing failed, or it writes
another kind of BMP) has no bar but an "x" at the foot of its place; a
library that was not built has none at all and says so in the legend.

Needs matplotlib (Debian's python3-matplotlib).
"""
import argparse
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from goal_table import Run, load_table, name_of  # noqa: E402  read as the goal table reads them

LOADS = ["read_whole", "read_into_image", "three_opens", "load_bottomup_bgr", "load_topdown_rgb",
         "window_bottomup_bgr"]
SAVES = ["create_write_close", "save_direct", "save_buffered"]


def panel(ax, run, shapes, cases, title):
    width = 0.8 / len(cases)
    untimed = False
    for i, (case, label) in enumerate(cases):
        xs, ys, marks = [], [], []
        for x, shape in enumerate(shapes):
            at = x + (i - (len(cases) - 1) / 2) * width
            median = run.median(shape, case)
            if median is not None:
                xs.append(at)
                ys.append(median)
            elif (shape, case) in run.untimed:
                marks.append(at)
        colour = plt.get_cmap("tab20")(i % 20)
        ax.bar(xs, ys, width, label=label, color=colour)
        for at in marks:
            # At the foot of the panel, in the colour of the series.
            ax.text(at, 0.01, "x", transform=ax.get_xaxis_transform(), ha="center", va="bottom",
                    fontsize=7, color=colour)
            untimed = True
    ax.set_yscale("log")
    ax.set_ylabel("median time (microseconds, log scale)")
    ax.set_title(title)
    ax.set_xticks(range(len(shapes)))
    ax.set_xticklabels(shapes, rotation=20, ha="right", fontsize=8)
    # Beside the panel, not over its bars.
    ax.legend(fontsize=7, loc="upper left", bbox_to_anchor=(1.01, 1.0), title_fontsize=7,
              title="x: not timed (refused, or\nanother kind of BMP written)" if untimed else None)
    ax.grid(axis="y", which="both", alpha=0.3)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("results", help="the report of zr_bench --out")
    parser.add_argument("png", help="the chart to write")
    args = parser.parse_args()
    run = Run.read(args.results)
    table = load_table()
    shapes = [s for s in run.shapes(table) if any(t["name"] == s for t in table["shapes"])]
    libraries = [(lib["name"], lib["label"] + ("" if lib["built"] else " (not built)")) for lib in run.libraries]
    loads = [(c, name_of(c)) for c in LOADS] + [(f"{n}_load", label) for n, label in libraries]
    saves = [(c, name_of(c)) for c in SAVES] + [(f"{n}_save", label) for n, label in libraries]
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(14, 10))
    panel(top, run, shapes, loads, "Loads")
    panel(bottom, run, shapes, saves, "Saves")
    fig.tight_layout()
    fig.savefig(args.png, dpi=90)


if __name__ == "__main__":
    main()
