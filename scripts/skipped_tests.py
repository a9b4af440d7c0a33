#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Lists the tests that a CTest run skipped, with the reason each gave, from
the run's JUnit report (ctest --output-junit):

    skipped_tests.py SUITE JUNIT_XML

One line per skipped test: "SUITE: TEST: REASON", TEST being the test's
CTest name, AREA.NAME. A GoogleTest case that skips inside a program that
CTest runs whole (the cross trees' AREA.PROGRAM) is listed too, by the name
it has where each case is a test of its own: AREA.GTEST_SUITE.CASE.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

# GoogleTest: "file:line: Skipped", the reason's lines, "[  SKIPPED ] Name (N ms)".
GTEST_SKIP = re.compile(r"^[^\n]*: Skipped\n(.*?)\n?^\[  SKIPPED \] (\S+) \(", re.M | re.S)


def main():
    suite, report = sys.argv[1], sys.argv[2]
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        output = (case.findtext("system-out") or "").replace("\r\n", "\n")
        found = GTEST_SKIP.findall(output)
        area = case.get("name").split(".", 1)[0]
        for reason, name in found:
            print(f"{suite}: {area}.{name}: {' '.join(reason.split()) or 'no reason given'}")
        if case.get("status") == "notrun" and not found:
            lines = [line for line in output.splitlines() if line.strip()]
            said = [line for line in lines if line.lower().startswith("skipped")]
            reason = (said or lines or ["no reason given"])[-1]
            print(f"{suite}: {case.get('name')}: {reason}")


if __name__ == "__main__":
    main()
