#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Draws a benchmark run as a PNG: per shape, the load and save times of the
module, of the limit (one read or write of the whole file) and of stb_image,
medians in microseconds on a log scale.

Usage: chart.py RESULTS.json OUT.png

RESULTS.json is Google Benchmark's JSON output of zr_bench with repetitions
(scripts/bench.sh). Needs matplotlib (Debian's python3-matplotlib).
"""
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from goal_table import medians  # noqa: E402  the run's medians, read as the goal table reads them

# (case, label), in the order of the bars of each shape.
LOADS = [
    ("read_whole", "limit: one read() of the file (64 x 64: open + read + close)"),
    ("load_bottomup_bgr", "module, bottom-up BGR"),
    ("load_topdown_rgb", "module, top-down RGB"),
    ("window_bottomup_bgr", "window path, bottom-up BGR"),
    ("stb_load", "stb_image"),
]
SAVES = [
    ("create_write_close", "limit: create + write + close"),
    ("save_direct", "module, direct"),
    ("save_buffered", "module, buffered"),
    ("stb_save", "stbi_write_bmp"),
]


# The small file's limit includes its open and close, as in bench/goal_table.py.
SMALL_LIMIT = {"rgb24_64x64": {"read_whole": "open_read_close"}}


def panel(ax, m, shapes, cases, title):
    width = 0.8 / len(cases)
    for i, (case, label) in enumerate(cases):
        xs, ys = [], []
        for x, shape in enumerate(shapes):
            measured = SMALL_LIMIT.get(shape, {}).get(case, case)
            if measured in m[shape]:
                xs.append(x + (i - (len(cases) - 1) / 2) * width)
                ys.append(m[shape][measured])
        ax.bar(xs, ys, width, label=label)
    ax.set_yscale("log")
    ax.set_ylabel("median time (microseconds, log scale)")
    ax.set_title(title)
    ax.set_xticks(range(len(shapes)))
    ax.set_xticklabels(shapes, rotation=20, ha="right", fontsize=8)
    ax.legend(fontsize=7, loc="upper right")
    ax.grid(axis="y", which="both", alpha=0.3)


def main():
    m = medians(sys.argv[1])
    shapes = [s for s in m if not s.startswith("sweep")]
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(11, 9))
    panel(top, m, shapes, LOADS, "Loads")
    panel(bottom, m, shapes, SAVES, "Saves")
    fig.tight_layout()
    fig.savefig(sys.argv[2], dpi=90)


if __name__ == "__main__":
    main()
