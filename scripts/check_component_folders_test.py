#!/usr/bin/env python3
"""Test of the folder check (scripts/check_component_folders.py) against a build tree.

The check must fail, naming the planted folder or file and why, on a copy of the engine
tree with one file planted in it, or on a copy of the build's target graph with one
line changed: one case each in the tables below. The real tree is never touched (that
it passes is the component_folder_check test). Exits 0 when every case behaves.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CHECK = os.path.join(HERE, 'check_component_folders.py')

# (what it shows, file planted into a copy of the tree, text expected in the report)
PLANTED = [
    ('sources in a folder nested inside a component',
     'Dransel/src/downloader/extra/extra.cpp',
     'Dransel/src/downloader/extra: holds extra.cpp but is no component\'s folder'),
    ('sources in a folder of no component',
     'Dransel/src/stray/stray.cpp',
     'Dransel/src/stray: holds stray.cpp but is no component\'s folder'),
    ('headers in a folder nested inside a component\'s header folder',
     'Dransel/include/libvelmora/bt_dht/extra/extra.hpp',
     'Dransel/include/libvelmora/bt_dht/extra: holds extra.hpp but is no component\'s folder'),
    ('a source its folder\'s library does not build',
     'Dransel/src/upnp/unbuilt.cpp',
     'Dransel/src/upnp/unbuilt.cpp: not built by dransel_upnp'),
]

# Changes to the build's target graph (its lines in, the planted graph's lines out).
def nest_component(lines):
    return [l.replace('component\tdownloader_scheduler\t', 'component\tdownloader/scheduler\t')
            for l in lines]


def build_twice(lines):
    source = next(l.split('\t')[2].strip() for l in lines
                  if l.startswith('source\tdransel_p2p_facade\t') and l.strip().endswith('.cpp'))
    return lines + ['source\tdransel_p2p\t%s\n' % source]


def stray_part(lines):
    return lines + ['part\tnowhere/udpt\n']


# (what it shows, change to the graph, text expected in the report)
GRAPHS = [
    ('a component declared inside another component\'s folder', nest_component,
     'component downloader/scheduler sits inside component downloader\'s folder'),
    ('a source two component libraries build', build_twice,
     'built by dransel_p2p as well as dransel_p2p_facade'),
    ('a part of no component', stray_part, 'Dransel/src/nowhere/udpt: part of no component'),
]


def run_check(args):
    done = subprocess.run([sys.executable, CHECK] + args, capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def expect(what, code, out, expected):
    if code == 0 or expected not in out:
        print('FAIL: %s: exit %d, report:\n%s' % (what, code, out))
        return 1
    print('ok: %s: %s' % (what, next(l for l in out.splitlines() if expected in l)))
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build-dir', required=True)
    args = ap.parse_args()
    graph_path = os.path.join(args.build_dir, 'velmora_targets.tsv')
    failures = 0

    code, out = run_check(['--build-dir', args.build_dir])
    if 'folder check:' not in out:
        print('FAIL: the check does not run on the tree:\n' + out)
        return 1

    for what, relpath, expected in PLANTED:
        with tempfile.TemporaryDirectory(prefix='folder-check-') as copy:
            shutil.copytree(os.path.join(ROOT, 'Dransel'), os.path.join(copy, 'Dransel'),
                            symlinks=True, ignore=shutil.ignore_patterns('build*'))
            path = os.path.join(copy, relpath)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w', encoding='utf-8') as f:
                f.write('// planted by the folder check\'s test\n')
            code, out = run_check(['--build-dir', args.build_dir, '--map-root', '%s=%s' % (ROOT, copy)])
            failures += expect(what, code, out, expected)

    with open(graph_path, encoding='utf-8') as f:
        lines = f.readlines()
    for what, change, expected in GRAPHS:
        with tempfile.TemporaryDirectory(prefix='folder-check-') as scratch:
            planted = os.path.join(scratch, 'velmora_targets.tsv')
            with open(planted, 'w', encoding='utf-8') as f:
                f.writelines(change(lines))
            code, out = run_check(['--build-dir', args.build_dir, '--graph', planted])
            failures += expect(what, code, out, expected)

    print('folder check test: %d failed' % failures)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
