#!/usr/bin/env python3
"""The screens take what they need through their services records.

No source under Brivano/classes/UI names the process-wide instance of the download
framework (ZelDownloadTaskManager, ZelTaskManager), the task creation dialogs' records
or entry (ZelSeedFramework, ZelTaskHandOver, ZelCreateTaskCommon) or the HTTP client
(HttpClient): the application shell (Brivano/classes/main) reaches those and hands the
screens records of functions. Comments are not read. Prints each offending line;
exits 1 when there is one, 2 when the folder is missing.

Usage: scripts/check_screen_services.py [source-root]   (default: this tree)
"""

import os
import re
import sys

FOLDER = os.path.join('Brivano', 'classes', 'UI')
CLASSES = ('ZelDownloadTaskManager', 'ZelTaskManager', 'ZelSeedFramework', 'ZelTaskHandOver',
           'HttpClient', 'ZelCreateTaskCommon')
ACCESSORS = ('sharedInstance', 'shareInstance', 'shared')
NAMED = re.compile(r'\b(?:%s)\s*::\s*(?:%s)\b' % ('|'.join(CLASSES), '|'.join(ACCESSORS)))
SUFFIXES = ('.cpp', '.hpp', '.h')


def code_lines(text):
    """The file's lines with comments blanked (string literals kept as they are)."""
    out, in_block = [], False
    for line in text.split('\n'):
        kept, i, quote = [], 0, None
        while i < len(line):
            c = line[i]
            if in_block:
                if line.startswith('*/', i):
                    in_block, i = False, i + 2
                else:
                    i += 1
                continue
            if quote:
                kept.append(c)
                if c == '\\' and i + 1 < len(line):
                    kept.append(line[i + 1])
                    i += 2
                    continue
                if c == quote:
                    quote = None
                i += 1
                continue
            if line.startswith('//', i):
                break
            if line.startswith('/*', i):
                in_block, i = True, i + 2
                continue
            if c in '"\'':
                quote = c
            kept.append(c)
            i += 1
        out.append(''.join(kept))
    return out


def offences(root):
    found = []
    base = os.path.join(root, FOLDER)
    for folder, _, files in sorted(os.walk(base)):
        for name in sorted(files):
            if not name.endswith(SUFFIXES):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding='utf-8', errors='replace') as f:
                lines = code_lines(f.read())
            for number, line in enumerate(lines, 1):
                if NAMED.search(line):
                    found.append('%s:%d: %s' % (os.path.relpath(path, root), number, line.strip()))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    if not os.path.isdir(os.path.join(root, FOLDER)):
        print('screen services check: no %s under %s' % (FOLDER, root))
        return 2
    found = offences(root)
    if found:
        print('process-wide instances named in screen code (hand them through a services record):')
        print('\n'.join(found))
        return 1
    print('screen services check: no screen names a process-wide instance of the list')
    return 0


if __name__ == '__main__':
    sys.exit(main())
