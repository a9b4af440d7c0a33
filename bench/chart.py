#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Draws a benchmark run as a PNG: per shape, the load and save times of the
module, of the limit (one read or write of the whole file), of stb_image and
of the other libraries (gdk-pixbuf, SDL2, OpenCV, MagickCore), medians in
microseconds on a log scale. A library's case that was not timed (it
refuses the file, its check before timing failed, or it writes another
kind of BMP) has no bar but an "x" at the foot of its place; a library
that was not built has none at all and says so in the legend.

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
from goal_table import GOALS, PEERS, errors, medians, peers_built  # noqa: E402  read as the goal table reads them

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
LOADS += [(f"{peer}_load", label) for peer, label in PEERS]
SAVES += [(f"{peer}_save", label) for peer, label in PEERS]


# The small file's limit includes its open and close, as in bench/goal_table.py.
SMALL_LIMIT = {"rgb24_64x64": {"read_whole": "open_read_close"}}


def panel(ax, m, err, built, shapes, cases, title):
    width = 0.8 / len(cases)
    untimed = False
    for i, (case, label) in enumerate(cases):
        peer = case.rsplit("_", 1)[0]
        if peer in dict(PEERS) and peer not in built:
            label += " (not built)"
        xs, ys, marks = [], [], []
        for x, shape in enumerate(shapes):
            measured = SMALL_LIMIT.get(shape, {}).get(case, case)
            at = x + (i - (len(cases) - 1) / 2) * width
            if measured in m.get(shape, {}):
                xs.append(at)
                ys.append(m[shape][measured])
            elif measured in err.get(shape, {}):
                marks.append(at)
        colour = f"C{i % 10}"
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
    m = medians(sys.argv[1])
    err = errors(sys.argv[1])
    built = peers_built(sys.argv[1])
    # In the goal table's order: the run's own order is random (interleaved repetitions).
    shapes = [s for s in GOALS if s in m] + [s for s in m if s not in GOALS and not s.startswith("sweep")]
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(14, 10))
    panel(top, m, err, built, shapes, LOADS, "Loads")
    panel(bottom, m, err, built, shapes, SAVES, "Saves")
    fig.tight_layout()
    fig.savefig(sys.argv[2], dpi=90)


if __name__ == "__main__":
    main()
