#!/usr/bin/env python3
"""Lists what a test run left in its temporary folder (scripts/test.sh).

    tmp_leftovers.py RUN_FOLDER PHASE[=FOLDER]...

RUN_FOLDER was the run's TMPDIR (its builds' and scripts'); each PHASE names a folder in
it (or FOLDER elsewhere) that was a phase's TMPDIR, which holds the tests' own TMPDIRs
(scripts/lib/test_tmpdir.sh: a folder per test, named by a key, and a file "names" with
the lines "KEY NAME"). Each path left is printed with whose it is: the run, a phase, or
a test of a phase; a folder left shows its first few paths. The phases' and the tests'
own folders, left empty, and the "names" files are not leftovers.
Exits 1 when anything is left, 0 otherwise.
"""

import os
import sys

SHOWN_PER_ENTRY = 8


def names_of(folder):
    names = {}
    try:
        with open(os.path.join(folder, "names"), encoding="utf-8", errors="replace") as f:
            for line in f:
                key, _, name = line.rstrip("\n").partition(" ")
                if key:
                    names[key] = name
    except FileNotFoundError:
        pass
    return names


def describe(path):
    """The path, and for a folder its first paths below it."""
    lines = [path + ("/" if os.path.isdir(path) and not os.path.islink(path) else "")]
    if os.path.isdir(path) and not os.path.islink(path):
        below = []
        for top, dirs, files in os.walk(path):
            dirs.sort()
            for name in sorted(dirs) + sorted(files):
                below.append(os.path.join(top, name))
        for p in below[:SHOWN_PER_ENTRY]:
            lines.append("    " + p)
        if len(below) > SHOWN_PER_ENTRY:
            lines.append("    ... and %d more" % (len(below) - SHOWN_PER_ENTRY))
    return lines


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    run = os.path.normpath(sys.argv[1])
    phases = []  # (name, folder)
    for arg in sys.argv[2:]:
        name, _, folder = arg.partition("=")
        phases.append((name, os.path.normpath(folder) if folder else os.path.join(run, name)))
    left = []  # (whose, lines)
    for entry in sorted(os.listdir(run)):
        if os.path.join(run, entry) not in [folder for _, folder in phases]:
            left.append(("the run's builds and scripts", describe(os.path.join(run, entry))))
    for phase, folder in phases:
        if not os.path.isdir(folder):
            continue
        names = names_of(folder)
        for entry in sorted(os.listdir(folder)):
            path = os.path.join(folder, entry)
            if entry == "names":
                continue
            if entry in names and os.path.isdir(path) and not os.path.islink(path):
                for inner in sorted(os.listdir(path)):
                    left.append((phase + " test " + names[entry], describe(os.path.join(path, inner))))
                continue
            left.append((phase, describe(path)))
    for whose, lines in left:
        print("left in the temporary folder by %s: %s" % (whose, lines[0]))
        for line in lines[1:]:
            print(line)
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main())
