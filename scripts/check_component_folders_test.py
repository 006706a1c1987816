#!/usr/bin/env python3
"""Test of the folder check (scripts/check_component_folders.py) against a build tree.

The check must fail, naming the planted folder or file and why, on a copy of the engine
and platform trees with one file planted in it, or on a copy of the build's target
graph with one line changed: one case each in the tables below (the library rules over
Platform for the platform cases). A graph whose libraries are renamed passes: the rules
name no library. The real tree is never touched (that it passes is the
component_folder_check test). Exits 0 when every case behaves.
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
COPIED = ('Dransel', 'Platform')
LIBRARIES = ['--libraries', 'Platform']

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
    ('a platform source no library builds',
     'Platform/ui/stray/stray.cpp',
     'Platform/ui/stray/stray.cpp: built by no library or program'),
    ('a platform source beside a library\'s own that the library does not build',
     'Platform/ui/player/unbuilt.cpp',
     'Platform/ui/player/unbuilt.cpp: built by no library or program'),
    ('a platform header in a folder of no library',
     'Platform/ui/notes/notes.hpp',
     'Platform/ui/notes/notes.hpp: a header in a folder where no library builds a file'),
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


def platform_source(lines, library):
    return next(l.split('\t')[2].strip() for l in lines
                if l.startswith('source\t%s\t' % library) and l.strip().endswith('.cpp'))


def share_folder(lines):
    # One more library builds a file of the player's folder.
    return lines + ['source\tplatform_ui_web\t%s\n' % platform_source(lines, 'platform_ui_player')]


def two_folders(lines):
    # The gallery's library also builds a file in a folder that is not below its own.
    extra = os.path.join(os.path.dirname(platform_source(lines, 'platform_ui_gallery')), '..', 'web',
                         'engine', 'Planted.cpp')
    return lines + ['source\tplatform_ui_gallery\t%s\n' % os.path.normpath(extra)]


def part_in_other_folder(lines):
    # The windowing layer builds a file in the web view's folder, below its own.
    return lines + ['source\tplatform_ui\t%s\n' % platform_source(lines, 'platform_ui_web')]


def renamed(lines):
    return [l.replace('platform_ui_player', 'platform_ui_media').replace('platform_ui_web', 'platform_browser')
            for l in lines]


# (what it shows, change to the graph, text expected in the report; none: it passes)
GRAPHS = [
    ('a component declared inside another component\'s folder', nest_component,
     'component downloader/scheduler sits inside component downloader\'s folder'),
    ('a source two component libraries build', build_twice,
     'built by dransel_p2p as well as dransel_p2p_facade'),
    ('a part of no component', stray_part, 'Dransel/src/nowhere/udpt: part of no component'),
    ('a platform folder two libraries build', share_folder,
     'Platform/ui/player: files built by 2 libraries'),
    ('a platform library with files in two folders of its own', two_folders,
     'platform_ui_gallery: files in Platform/ui/gallery and Platform/ui/web/engine, not in one folder of its own'),
    ('a platform library whose part lies in another library\'s folder', part_in_other_folder,
     'platform_ui: its part Platform/ui/web lies in Platform/ui/web, a folder platform_ui_web builds in'),
    ('platform libraries renamed', renamed, None),
]


def run_check(args):
    done = subprocess.run([sys.executable, CHECK] + args, capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def expect(what, code, out, expected):
    if expected is None:
        if code == 0:
            print('ok: %s: passes' % what)
            return 0
        print('FAIL: %s: exit %d, report:\n%s' % (what, code, out))
        return 1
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
            for folder in COPIED:
                shutil.copytree(os.path.join(ROOT, folder), os.path.join(copy, folder),
                                symlinks=True, ignore=shutil.ignore_patterns('build*'))
            path = os.path.join(copy, relpath)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w', encoding='utf-8') as f:
                f.write('// planted by the folder check\'s test\n')
            code, out = run_check(['--build-dir', args.build_dir, '--map-root', '%s=%s' % (ROOT, copy)]
                                  + LIBRARIES)
            failures += expect(what, code, out, expected)

    with open(graph_path, encoding='utf-8') as f:
        lines = f.readlines()
    for what, change, expected in GRAPHS:
        with tempfile.TemporaryDirectory(prefix='folder-check-') as scratch:
            planted = os.path.join(scratch, 'velmora_targets.tsv')
            with open(planted, 'w', encoding='utf-8') as f:
                f.writelines(change(lines))
            code, out = run_check(['--build-dir', args.build_dir, '--graph', planted] + LIBRARIES)
            failures += expect(what, code, out, expected)

    print('folder check test: %d failed' % failures)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
