#!/usr/bin/env python3
"""Test of the link list check (scripts/check_link_list.py) against a build tree.

The check must fail, naming the row or library and why, on a copy of
docs/architecture.md with one row of the link list changed, or on a copy of the build's
target graph with one line changed: one case each in the tables below. The real page is
never touched (that it agrees with the build is the link_list_check test). Exits 0 when
every case behaves.
"""

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CHECK = os.path.join(HERE, 'check_link_list.py')
PAGE = os.path.join(ROOT, 'docs', 'architecture.md')


def replace_once(text, old, new):
    if text.count(old) != 1:
        raise SystemExit('FAIL: the page no longer holds "%s" once; update the test' % old)
    return text.replace(old, new)


# Changes to the page (its text in, the planted page out).
def drop_link(text):
    return replace_once(text, 'bt_tracker           -> bt_dht, utility,', 'bt_tracker           -> utility,')


def add_link(text):
    return replace_once(text, 'logger               -> utility\n', 'logger               -> utility, task\n')


def drop_row(text):
    return replace_once(text, 'utility_torrent      -> utility\n', '')


def unknown_row(text):
    return replace_once(text, 'utility_torrent      -> utility\n',
                        'utility_torrent      -> utility\nno_such_library      -> utility\n')


def row_twice(text):
    return replace_once(text, 'utility_torrent      -> utility\n',
                        'utility_torrent      -> utility\nutility_torrent      -> utility\n')


def link_in_comment(text):
    # A link written only inside a comment is no link.
    return replace_once(text, 'bt_tracker           -> bt_dht, utility,', 'bt_tracker           -> (bt_dht) utility,')


# (what it shows, change to the page, text expected in the report)
PAGES = [
    ('a link the build has and the row lacks', drop_link,
     'row "bt_tracker": the build links dransel_bt_dht, which the page does not show'),
    ('a link the row shows and the build lacks', add_link,
     'row "logger": the page shows a link to dransel_task that the build does not have'),
    ('a library without its row', drop_row,
     'dransel_utility_torrent: a library of the build with no row on the page'),
    ('a row of no library', unknown_row,
     'row "no_such_library": no library or program of the build is called no_such_library'),
    ('a row twice', row_twice, 'row "utility_torrent": listed twice'),
    ('a link inside a comment', link_in_comment,
     'row "bt_tracker": the build links dransel_bt_dht, which the page does not show'),
]


# Changes to the build's target graph (its lines in, the planted graph's lines out).
def new_link(lines):
    return lines + ['link\tdransel_logger\tdransel_task\n']


def new_library(lines):
    return lines + ['target\tbrivano_extra\tSTATIC_LIBRARY\n', 'link\tbrivano_extra\tbrivano_common\n']


# (what it shows, change to the graph, text expected in the report)
GRAPHS = [
    ('a link added to the build', new_link,
     'row "logger": the build links dransel_task, which the page does not show'),
    ('a library added to the build', new_library,
     'brivano_extra: a library of the build with no row on the page'),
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
    failures = 0

    code, out = run_check(['--build-dir', args.build_dir])
    if 'link list check:' not in out:
        print('FAIL: the check does not run on the tree:\n' + out)
        return 1

    with open(PAGE, encoding='utf-8') as f:
        page = f.read()
    for what, change, expected in PAGES:
        with tempfile.TemporaryDirectory(prefix='link-list-check-') as scratch:
            planted = os.path.join(scratch, 'architecture.md')
            with open(planted, 'w', encoding='utf-8') as f:
                f.write(change(page))
            code, out = run_check(['--build-dir', args.build_dir, '--page', planted])
            failures += expect(what, code, out, expected)

    with open(os.path.join(args.build_dir, 'velmora_targets.tsv'), encoding='utf-8') as f:
        lines = f.readlines()
    for what, change, expected in GRAPHS:
        with tempfile.TemporaryDirectory(prefix='link-list-check-') as scratch:
            planted = os.path.join(scratch, 'velmora_targets.tsv')
            with open(planted, 'w', encoding='utf-8') as f:
                f.writelines(change(lines))
            code, out = run_check(['--build-dir', args.build_dir, '--graph', planted])
            failures += expect(what, code, out, expected)

    print('link list check test: %d failed' % failures)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
