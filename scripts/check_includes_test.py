#!/usr/bin/env python3
"""Test of the include check (scripts/check_includes.py) against a build tree.

The check must fail, naming the planted line and why, on a copy of the source tree with
one bad include planted in it: one copy per case in the table below, and one for the
application, whose case is drawn from the build's target graph (a source of one of its
libraries includes a header of another that it does not link), so that it holds
whatever the application's libraries are called. The real tree is never touched (that
it passes is the include_check test). Exits 0 when every case behaves.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CHECK = os.path.join(HERE, 'check_includes.py')
COPIED = ('Dransel', 'Corbelle', 'Platform', 'Brivano', 'tests', 'fuzz', 'bench')

sys.path.insert(0, HERE)
from check_includes import Mapper, closure, load_graph  # noqa: E402

# (what it shows, file to plant into, planted include, text expected in the report)
CASES = [
    ('a component includes a component it does not link',
     'Dransel/src/utility/clock.cpp', '#include "libvelmora/task/task_container.hpp"',
     'which dransel_utility does not link'),
    ('a component includes another component\'s private header',
     'Dransel/src/engine/engine_steps.cpp', '#include "../task/task_log.hpp"',
     'private header of component task'),
    ('a component reaches into the component named after it',
     'Dransel/include/libvelmora/utility/clock.hpp', '#include "libvelmora/utility_torrent/sha1.hpp"',
     'component utility_torrent (dransel_utility_torrent), which dransel_utility does not link'),
    ('a component reaches into another component\'s own part',
     'Dransel/include/libvelmora/utility/clock.hpp', '#include "libvelmora/net_io/udpt/udpt.hpp"',
     'component net_io (dransel_net_io), which dransel_utility does not link'),
    ('a header-only component includes what it does not link',
     'Dransel/include/libvelmora/msg_pipe_records/pipe_records.hpp',
     '#include "libvelmora/logger/log.hpp"',
     'which dransel_msg_pipe_records does not link'),
    ('a test reaches a private engine header',
     'tests/Dransel/utility/clock_test.cpp', '#include "../../../Dransel/src/task/task_log.hpp"',
     'private header of component task'),
    ('the engine includes the common services',
     'Dransel/src/logger/config.cpp', '#include "Corbelle/store/KXDataBase.hpp"',
     'which dransel_logger does not link'),
    ('an engine header that belongs to no component',
     'Dransel/src/utility/clock.cpp', '#include "libvelmora/nowhere/header.hpp"',
     'Dransel/include/libvelmora/nowhere, which no component owns'),
    ('the platform base includes the windowing layer',
     'Platform/base/Clock.cpp', '#include "ui/View.hpp"',
     'header of platform_ui, which platform_base does not link'),
    ('the windowing layer includes the player above it',
     'Platform/ui/Controls.cpp', '#include "ui/player/KMacPlayer.hpp"',
     'header of platform_ui_player, which platform_ui does not link'),
    ('the web view\'s interface includes its Qt WebEngine implementation',
     'Platform/ui/web/WebPolicy.cpp', '#include "ui/web/engine/QtWebView.hpp"',
     'header of platform_ui_web_engine, which platform_ui_web does not link'),
]


def application_case(build_dir):
    """(what, file, include line, expected) for two libraries of the application, the
    first not linking the second; None when the graph has no such pair."""
    graph = load_graph(os.path.join(build_dir, 'velmora_targets.tsv'), Mapper(None, build_dir))
    top = os.path.join(graph['root'], 'Brivano') + os.sep
    libraries = sorted(t for t, kind in graph['targets'].items()
                       if kind == 'STATIC_LIBRARY' and any(p.startswith(top) for p in graph['sources'][t]))
    for a in libraries:
        linked = closure(graph, a) | {a}
        source = next((p for p in sorted(graph['sources'][a]) if p.endswith('.cpp')), None)
        for b in libraries:
            header = next((p for p in sorted(graph['sources'][b]) if p.endswith('.hpp')), None)
            if b in linked or not source or not header:
                continue
            return ('an application library includes another that it does not link (%s, %s)' % (a, b),
                    os.path.relpath(source, graph['root']),
                    '#include "%s"' % os.path.relpath(header, os.path.dirname(source)),
                    'which %s does not link' % a)
    return None


def run_check(build_dir, mapping=None):
    argv = [sys.executable, CHECK, '--build-dir', build_dir]
    if mapping:
        argv += ['--map-root', mapping]
    done = subprocess.run(argv, capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def plant(copy, relpath, line):
    path = os.path.join(copy, relpath)
    with open(path, encoding='utf-8') as f:
        text = f.read()
    # After the file's first include, so a header's #pragma once stays on top.
    lines = text.split('\n')
    at = next((i for i, l in enumerate(lines) if l.lstrip().startswith('#include')), len(lines))
    lines.insert(at + 1, line)
    with open(path, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build-dir', required=True)
    args = ap.parse_args()
    failures = 0

    # Whether the tree itself passes is the include check's own test; here the tree's
    # report only must not name the planted lines already.
    code, out = run_check(args.build_dir)
    if 'include check:' not in out:
        print('FAIL: the check does not run on the tree:\n' + out)
        return 1

    cases = list(CASES)
    drawn = application_case(args.build_dir)
    if drawn is None:
        print('FAIL: the target graph has no two application libraries of which one does not link the other')
        failures += 1
    else:
        cases.append(drawn)
    for what, relpath, line, expected in cases:
        if not os.path.isfile(os.path.join(ROOT, relpath)):
            print('FAIL: %s: %s is missing from the tree' % (what, relpath))
            failures += 1
            continue
        with tempfile.TemporaryDirectory(prefix='include-check-') as copy:
            for folder in COPIED:
                source = os.path.join(ROOT, folder)
                if os.path.isdir(source):
                    shutil.copytree(source, os.path.join(copy, folder), symlinks=True,
                                    ignore=shutil.ignore_patterns('build*', 'corpus'))
            # A header in a folder of no component, for the case that includes one.
            stray = os.path.join(copy, 'Dransel', 'include', 'libvelmora', 'nowhere')
            os.makedirs(stray)
            with open(os.path.join(stray, 'header.hpp'), 'w', encoding='utf-8') as f:
                f.write('#pragma once\n')
            plant(copy, relpath, line)
            code, out = run_check(args.build_dir, '%s=%s' % (ROOT, copy))
            planted = '%s:' % relpath
            offending = [l for l in out.splitlines() if l.startswith(planted) and line in l]
            if code == 0 or not offending or expected not in offending[0]:
                print('FAIL: %s: exit %d, report:\n%s' % (what, code, out))
                failures += 1
            else:
                print('ok: %s: %s' % (what, offending[0]))
    print('include check test: %d failed' % failures)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
