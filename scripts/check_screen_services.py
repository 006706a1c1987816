#!/usr/bin/env python3
"""The screens take what they need through their services records.

No source under Brivano/classes/UI names the process-wide instance of the download
framework (any class of Dransel/DownloadSerivce with such an accessor:
ZelDownloadTaskManager, ZelTaskManager, ZelDownloadService ...), the task creation dialogs' records or entry (ZelSeedFramework,
ZelTaskHandOver, ZelCreateTaskCommon) or the HTTP client (HttpClient): the application
shell (Brivano/classes/main) reaches those and hands the screens records of functions.

What it refuses, in the code of a screen source (comments are not read):
  * Class::sharedInstance, Class::shareInstance or Class::shared of a class of that list,
    also through a type alias of one (`using Tasks = ZelTaskManager;`, a typedef) made in
    any source of the tree (Brivano, Corbelle, Dransel, Platform);
  * any Class::sharedInstance (the accessor's name only the download framework uses);
  * a free or static call (`tasks()`, `AppDelegate::taskCreation()`) of a function made
    outside the screens that hands back a reference or pointer to a class of that list
    (a wrapper of the instance), found by its declared return type.
What it does not see: a wrapper outside the screens that uses an instance for them and
hands back something else (a value, a record, nothing), a name made by a macro, an
instance reached through a template argument (`instance<ZelTaskManager>()`).

Prints each offending line; exits 1 when there is one, 2 when the folder is missing.

Usage: scripts/check_screen_services.py [source-root]   (default: this tree)
"""

import os
import re
import sys

FOLDER = os.path.join('Brivano', 'classes', 'UI')
FRAMEWORK = os.path.join('Dransel', 'DownloadSerivce')
TREE = ('Brivano', 'Corbelle', 'Dransel', 'Platform')
CLASSES = ('ZelDownloadTaskManager', 'ZelTaskManager', 'ZelDownloadService', 'ZelSeedFramework', 'ZelTaskHandOver',
           'HttpClient', 'ZelCreateTaskCommon')
ACCESSORS = ('sharedInstance', 'shareInstance', 'shared')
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


def sources(root, base):
    for folder, dirs, files in os.walk(os.path.join(root, base)):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SUFFIXES):
                yield os.path.join(folder, name)


def code_of(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return '\n'.join(code_lines(f.read()))


def names_of(classes):
    return '|'.join(sorted(re.escape(c) for c in classes))


def listed_classes(root, texts):
    """The classes of the list: the named ones, the classes of the download framework's
    headers that have a process-wide instance, and every type alias of one of them made anywhere in the tree."""
    classes = set(CLASSES)
    for path in sources(root, FRAMEWORK):
        if path.endswith(('.hpp', '.h')):
            classes.update(re.findall(r'\bstatic\s+(\w+)\s*[&*]\s*(?:%s)\s*\(' % '|'.join(ACCESSORS), code_of(path)))
    while True:
        names = names_of(classes)
        alias = re.compile(r'\busing\s+(\w+)\s*=\s*(?:::)?(?:\w+\s*::\s*)*(?:%s)\s*;'
                           r'|\btypedef\s+(?:::)?(?:\w+\s*::\s*)*(?:%s)\s+(\w+)\s*;' % (names, names))
        found = {a or b for text in texts.values() for a, b in alias.findall(text)} - classes
        if not found:
            return classes
        classes |= found


def wrappers(root, texts, classes):
    """The functions made outside the screens that hand back a reference or pointer to
    a class of the list, other than its accessors."""
    rx = re.compile(r'\b(?:%s)\s*(?:const\s*)?[&*]\s*(?:\w+\s*::\s*)*(\w+)\s*\(' % names_of(classes))
    ui = os.path.join(root, FOLDER) + os.sep
    return {name for path, text in texts.items() if not path.startswith(ui)
            for name in rx.findall(text)} - set(ACCESSORS) - {'operator'}


def offences(root):
    texts = {path: code_of(path) for base in TREE for path in sources(root, base)}
    classes = listed_classes(root, texts)
    rules = [r'\b(?:%s)\s*::\s*(?:%s)\b' % (names_of(classes), '|'.join(ACCESSORS)),
             r'\b\w+\s*::\s*sharedInstance\b']
    wrapped = wrappers(root, texts, classes)
    if wrapped:
        rules.append(r'(?<![\w.>:])(?:\w+\s*::\s*)*(?:%s)\s*\(' % names_of(wrapped))
    named = re.compile('|'.join(rules))
    found = []
    for path in sources(root, FOLDER):
        for number, line in enumerate(texts[path].split('\n'), 1):
            if named.search(line):
                found.append('%s:%d: %s' % (os.path.relpath(path, root), number, line.strip()))
    return found


def check(root):
    """(exit status, what to print) of the check over the tree at root."""
    if not os.path.isdir(os.path.join(root, FOLDER)):
        return 2, 'screen services check: no %s under %s' % (FOLDER, root)
    found = offences(root)
    if found:
        return 1, ('process-wide instances named in screen code (hand them through a services record):\n' +
                   '\n'.join(found))
    return 0, 'screen services check: no screen names a process-wide instance of the list'


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    status, text = check(root)
    print(text)
    return status


if __name__ == '__main__':
    sys.exit(main())
