#!/usr/bin/env python3
"""Prints, for each test that failed in the given ctest logs (run with
--output-on-failure), the lines that say why: Google Test's failure reports, a
sanitizer's summary and a time-out. A CI service that keeps only the start and the end of
a run's output then still shows the reasons, which otherwise sit in its middle.

Usage: failure_digest.py LOG...   (prints nothing when no test failed)
"""
import re
import sys

from count_tests import result_line  # CTest's result line of a test, as the run's figures read it

BLOCK_END = re.compile(r"^\s*(Start\s+\d+:|\d+/\d+ Test\s+#\d+:|\d+% tests passed|The following tests)")
REASON = re.compile(r"(: Failure$|^\[  FAILED  \] \S+\.\S+ \(|^SUMMARY: \w+Sanitizer|^ERROR: \w+Sanitizer"
                    r"|^WARNING: ThreadSanitizer|C\+\+ exception|terminate called|Segmentation fault)")
LINES_AFTER_FAILURE = 5  # the expression, its values and the test's message
PER_TEST = 24
IN_ALL = 120


def digest(path):
    """(test name, result, reason lines) for each failed test of one log."""
    failures = []
    current = None
    after = 0
    with open(path, errors="replace") as log:
        for raw in log:
            line = raw.rstrip("\n")
            found = result_line(line)
            if found:
                name, status, passed = found
                current = None if passed else (name, status.split()[0] if status else "?", [])
                if current:
                    failures.append(current)
                after = 0
                continue
            if current is None:
                continue
            if BLOCK_END.match(line):
                current = None
                continue
            if REASON.search(line):
                current[2].append(line)
                after = LINES_AFTER_FAILURE if line.endswith(": Failure") else 0
            elif after > 0:
                current[2].append("    " + line)
                after -= 1
    return failures


def main(paths):
    printed = 0
    for path in paths:
        try:
            failures = digest(path)
        except OSError:
            continue
        for name, result, reasons in failures:
            if printed >= IN_ALL:
                print("failure digest: cut here; the logs have the rest")
                return 0
            print(f"failed: {name} ({result.strip()}, {path})")
            shown = reasons[:PER_TEST] or ["    (no failure line: see the log)"]
            for line in shown:
                print("  " + line[:300])
            if len(reasons) > PER_TEST:
                print(f"  ... {len(reasons) - PER_TEST} lines more in the log")
            printed += 1 + len(shown)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
