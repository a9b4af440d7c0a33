#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Prints the targets of a build preset of CMakePresets.json, one a line:
the scripts that run what a preset builds read the list from there.

    preset_targets.py PRESET
"""
import json
import os
import sys


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "CMakePresets.json")) as f:
        presets = json.load(f)["buildPresets"]
    found = [p.get("targets", []) for p in presets if p["name"] == sys.argv[1]]
    if not found or not found[0]:
        sys.exit(f"preset_targets.py: no build preset {sys.argv[1]} with targets")
    targets = found[0]
    print("\n".join([targets] if isinstance(targets, str) else targets))


if __name__ == "__main__":
    main()
