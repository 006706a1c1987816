#!/usr/bin/env python3
"""Test of the screen services check (scripts/check_screen_services.py).

Runs the check over small trees of its own, each holding one planted file, and expects
the verdict of the table below; a refused line must be named with its file and line.
The real tree is never touched (that it passes is the screen_services_check test).
Exits 0 when every case behaves.
"""

import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check_screen_services.py')
UI = 'Brivano/classes/UI'

# (file, planted text, expected exit status, line named when refused)
CASES = [
    (UI + '/Download/List.cpp', 'int n() {\n    return int(ZelTaskManager::sharedInstance().allTasks().size());\n}\n', 1, 2),
    (UI + '/Player/Play.cpp', 'void p() { ZelDownloadTaskManager::sharedInstance().startTaskWithInfoHash(h); }\n', 1, 1),
    (UI + '/Ranking/Request.cpp', 'auto r = corbelle::HttpClient::shared().request(std::move(o));\n', 1, 1),
    (UI + '/DownloadAlert/Entry.hpp', '#pragma once\nstatic ZelCreateTaskCommon& shareInstance();\nauto& e = ZelCreateTaskCommon::shareInstance();\n', 1, 3),
    (UI + '/DownloadAlert/Wait.hpp', 'Wait(ZelSeedFramework framework = ZelSeedFramework::shared());\n', 1, 1),
    (UI + '/DownloadAlert/Panel.cpp', 'ZelTaskHandOver h = ZelTaskHandOver :: shared();\n', 1, 1),
    (UI + '/Search/Sniffer.cpp', 'auto list = &ZelTaskManager::sharedInstance; // kept for later\n', 1, 1),
    (UI + '/Search/Views/Bar.h', '/* the list */ auto& m = ZelTaskManager::sharedInstance();\n', 1, 1),
    (UI + '/Download/Commented.cpp', '// ZelTaskManager::sharedInstance() is the shell\'s.\nint x = 0;\n', 0, None),
    (UI + '/Download/Block.cpp', '/* the shell reaches\n   ZelDownloadTaskManager::sharedInstance() */\nint x = 0;\n', 0, None),
    ('Brivano/classes/main/AppDelegate.cpp', 'auto& m = ZelTaskManager::sharedInstance();\n', 0, None),
    (UI + '/Search/Address.cpp', 'auto q = corbelle::HttpClient::percentEncode(name);\n', 0, None),
    (UI + '/Search/Report.cpp', 'corbelle::KXReport::shareInstance().areaClickEvent(e, l);\n', 0, None),
    (UI + '/Search/Other.cpp', 'auto& o = MyZelTaskManager::sharedInstance();\n', 0, None),
    (UI + '/Download/Notes.md', 'ZelTaskManager::sharedInstance()\n', 0, None),
]


def run(tree):
    done = subprocess.run([sys.executable, '-B', CHECK, tree], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for number, (path, text, expected, line) in enumerate(CASES):
            tree = os.path.join(work, 'tree%d' % number)
            os.makedirs(os.path.join(tree, UI, 'Common'))
            with open(os.path.join(tree, UI, 'Common', 'Clean.cpp'), 'w') as f:
                f.write('int clean() { return 0; }\n')
            os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
            with open(os.path.join(tree, path), 'w') as f:
                f.write(text)
            status, output = run(tree)
            if status != expected:
                print('FAIL: %s: exit %d, expected %d\n%s' % (path, status, expected, output))
                failures += 1
            elif line is not None and '%s:%d:' % (path, line) not in output:
                print('FAIL: %s: line %d is not named\n%s' % (path, line, output))
                failures += 1
        status, output = run(os.path.join(work, 'nothing'))
        if status != 2:
            print('FAIL: a tree without %s: exit %d, expected 2\n%s' % (UI, status, output))
            failures += 1
    if failures:
        print('%d case(s) failed' % failures)
        return 1
    print('screen services check test: every case as expected')
    return 0


if __name__ == '__main__':
    sys.exit(main())
