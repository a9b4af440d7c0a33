#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The goal table's arithmetic and its reading of bench/cases.json, on
made-up runs: ratios within rounds, limits that add up, the goals that hold
for each system and shape, and the table's shapes against their classes."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import goal_table  # noqa: E402

TABLE = goal_table.load_table()
SHAPES = {s["name"]: s for s in TABLE["shapes"]}


def run_of(system, groups, pointer_bits=64):
    """A report with the given groups: {(shape, group): {case: [microseconds a round]}}."""
    out = []
    for (shape, group), cases in groups.items():
        names = list(cases)
        rounds = [list(r) for r in zip(*(cases[n] for n in names))]
        out.append({"shape": shape, "group": group, "layout": "", "cases": names, "rounds": rounds})
    return goal_table.Run({"context": {"system": system, "pointer_bits": pointer_bits},
                           "libraries": [], "groups": out, "untimed": []})


def goals(system, shape):
    return {(case, tuple(limits)): at_most
            for case, limits, at_most in goal_table.goals_of(TABLE, SHAPES[shape], system)}


class Ratios(unittest.TestCase):
    def test_the_median_of_ratios_within_rounds_not_of_medians(self):
        # Within the rounds 1.0, 1.5, 1.1: median 1.1; the medians' ratio
        # would be 3 / 2.
        run = run_of("linux", {("s", "loads"): {"limit": [1, 2, 10], "load": [1.0, 3.0, 11.0]}})
        self.assertAlmostEqual(run.ratio("s", "load", ["limit"]), 1.1)
        self.assertEqual(run.median("s", "load"), 3.0)

    def test_limits_add_up_within_each_round(self):
        run = run_of("windows", {("s", "loads"): {"read": [10, 20, 30], "opens": [1, 2, 3],
                                                  "load": [12, 24, 36]}})
        self.assertAlmostEqual(run.ratio("s", "load", ["read", "opens"]), 12 / 11)

    def test_a_limit_timed_in_other_rounds_is_refused(self):
        run = run_of("linux", {("s", "loads"): {"load": [1, 1, 1]}, ("s", "saves"): {"write": [1, 1, 1]}})
        with self.assertRaises(ValueError):
            run.ratio("s", "load", ["write"])

    def test_a_case_not_timed_has_no_ratio(self):
        run = run_of("linux", {("s", "loads"): {"limit": [1, 1, 1]}})
        self.assertIsNone(run.ratio("s", "load", ["limit"]))
        self.assertIsNone(run.median("s", "load"))


class Goals(unittest.TestCase):
    def test_linux_wide_rows_against_the_read_into_the_image(self):
        self.assertEqual(goals("linux", "gray8_8192x8192")[("load_bottomup_bgr", ("read_into_image",))], 1.1)
        self.assertEqual(goals("linux", "gray8_8192x8192")[("load_topdown_rgb", ("read_into_image",))], 1.2)
        self.assertEqual(goals("linux", "rgb24_4096x4096")[("load_topdown_rgb", ("read_into_image",))], 1.75)
        self.assertEqual(goals("linux", "bilevel_16384x16384")[("load_topdown_rgb", ("read_into_image",))], 1.2)

    def test_narrow_rows_against_the_window_path_on_linux(self):
        g = goals("linux", "rgb24_7x1000000")
        self.assertEqual(g[("load_bottomup_bgr", ("window_bottomup_bgr",))], 1.05)
        self.assertEqual(g[("load_topdown_rgb", ("window_topdown_rgb",))], 1.05)
        self.assertNotIn(("load_bottomup_bgr", ("read_into_image",)), g)

    def test_windows_file_layout_against_one_read_and_the_three_opens(self):
        for shape in ("rgb24_4096x4096", "bilevel_32x1000000"):
            g = goals("windows", shape)
            self.assertEqual(g[("load_bottomup_bgr", ("read_whole", "three_opens"))], 1.1)
            self.assertEqual(g[("load_topdown_rgb", ("window_topdown_rgb",))], 1.05)
            self.assertFalse([k for k in g if "read_into_image" in k[1]])

    def test_the_small_file_against_its_three_opens_everywhere(self):
        for system in ("linux", "windows"):
            g = goals(system, "rgb24_64x64")
            self.assertEqual(g[("load_bottomup_bgr", ("three_opens",))], 1.25)
            self.assertEqual(g[("load_topdown_rgb", ("three_opens",))], 1.25)
            self.assertEqual(len([k for k in g if k[0].startswith("load")]), 2)

    def test_save_goals_come_from_the_shape(self):
        for system in ("linux", "windows"):
            self.assertEqual(goals(system, "bilevel_32x1000000")[("save_buffered", ("create_write_close",))], 15)
            self.assertEqual(goals(system, "rgb24_64x64")[("save_direct", ("create_write_close",))], 4)

    def test_verdicts(self):
        shape = "rgb24_64x64"
        run = run_of("linux", {(shape, "loads"): {"three_opens": [10, 10, 10],
                                                  "load_bottomup_bgr": [12, 12, 12],
                                                  "load_topdown_rgb": [13, 13, 13]}})
        verdicts = {(s, c): v for s, c, _, _, _, v in goal_table.evaluate(TABLE, run)}
        self.assertEqual(verdicts[(shape, "load_bottomup_bgr")], "met")
        self.assertEqual(verdicts[(shape, "load_topdown_rgb")], "missed")
        self.assertEqual(verdicts[(shape, "save_direct")], "not measured")
        lines, all_met = goal_table.report(TABLE, run)
        self.assertFalse(all_met)
        self.assertIn("some goals missed: rgb24_64x64 load top-down RGB", lines)


class Table(unittest.TestCase):
    def test_each_shape_is_of_the_class_its_rows_make_it(self):
        for s in TABLE["shapes"]:
            row = (s["bits"] * s["width"] + 31) // 32 * 4
            small = 54 + row * s["height"] < 1 << 20
            expected = "small" if small else "wide" if row >= 2048 else "narrow"
            self.assertEqual(s["rows"], expected, s["name"])

    def test_every_goal_names_cases_the_tables_know(self):
        for goal in TABLE["goals"]:
            for case in [goal["case"]] + goal["limit"]:
                self.assertIn(case, goal_table.NAMES, goal)

    def test_every_shape_has_its_goals_on_each_system(self):
        for system in ("linux", "windows"):
            for name in SHAPES:
                cases = {case for case, _ in goals(system, name)}
                self.assertEqual(cases, {"load_bottomup_bgr", "load_topdown_rgb", "save_direct", "save_buffered"},
                                 (system, name))


if __name__ == "__main__":
    unittest.main()
