#!/usr/bin/env python3
"""Counts the cases a ctest run ran: prints "<passed> <failed> <skipped>".

usage: count_tests.py CTEST_LOG RESULTS_DIR

A GoogleTest program runs one suite (or one case) per CTest test and writes its JSON
report to RESULTS_DIR/<test name>.json (cmake/velmora_suites.cmake). Each case of a
report counts once; a CTest test without a report (scripts, checks) counts as one.
A CTest test that failed counts at least one failure even when its report shows none
(a crash after the report was written, a leak found at exit, a time-out); skipped cases
count among the passed ones, as CTest counts them, and also in the third figure.
"""
import json
import os
import re
import sys

LINE = re.compile(r"Test\s+#\d+: (\S+) \.*\s*(\**)(.*)$")


def result_line(line):
    """(test name, status, passed) when `line` is CTest's result line of a test, else
    None; a skipped test counts as passed."""
    m = LINE.search(line)
    if not m:
        return None
    status = m.group(3).strip()
    return m.group(1), status, status.startswith("Passed") or status.startswith("Skipped")


def statuses(log_path):
    """The last status CTest printed for each test: True when it passed or skipped."""
    result = {}
    with open(log_path, errors="replace") as log:
        for line in log:
            found = result_line(line)
            if found:
                result[found[0]] = found[2]
    return result


def cases(report_path):
    """(passed, failed, skipped) cases of one GoogleTest JSON report, or None."""
    try:
        with open(report_path) as f:
            report = json.load(f)
    except (OSError, ValueError):
        return None
    passed = failed = skipped = 0
    for suite in report.get("testsuites", []):
        for case in suite.get("testsuite", []):
            if case.get("failures"):
                failed += 1
            else:
                passed += 1
                if case.get("result") == "SKIPPED":
                    skipped += 1
    return passed, failed, skipped


def main():
    log_path, results = sys.argv[1], sys.argv[2]
    passed = failed = skipped = 0
    for name, ok in statuses(log_path).items():
        counted = cases(os.path.join(results, name + ".json"))
        if counted is None:
            passed += ok
            failed += not ok
            continue
        p, f, s = counted
        skipped += s
        if not ok and f == 0:
            # The process failed after its cases passed: one failure, taken from them.
            p, f = max(p - 1, 0), 1
        passed += p
        failed += f
    print(passed, failed, skipped)


if __name__ == "__main__":
    main()
