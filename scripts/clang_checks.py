#!/usr/bin/env python3
"""The checks that read the compiler's view of the code (scripts/clang_tree.py), run
together over one parse of the build tree: the thread check (scripts/check_threads.py),
the call-out check (scripts/check_callouts.py) and the screen services check
(scripts/check_screen_services.py). Each unit is parsed once for every check that reads
one of its sources, which is most of what a check costs; each check still runs alone
from its own script.

Prints what each check tells; exits 1 when one has a finding, 2 when the build tree has
no compile_commands.json.

Usage: scripts/clang_checks.py [--build-dir DIR] [--root DIR]
       (defaults: this tree and its build/)
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_callouts  # noqa: E402
import check_screen_services  # noqa: E402
import check_threads  # noqa: E402
import clang_tree  # noqa: E402

CHECKS = (check_threads, check_callouts, check_screen_services)

if __name__ == '__main__':
    sys.exit(clang_tree.main(CHECKS, __doc__))
