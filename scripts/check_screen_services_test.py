#!/usr/bin/env python3
"""Test of the screen services check (scripts/check_screen_services.py).

Runs the check, in this process, over small trees of its own, each holding one planted
file (and the other files its case names), and expects the verdict of the table below;
a refused line must be named with its file and line.
The real tree is never touched (that it passes is the screen_services_check test).
Exits 0 when every case behaves.
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_screen_services  # noqa: E402
UI = 'Brivano/classes/UI'

APP = 'Brivano/classes/main/AppDelegate.hpp'
SHELL_ENTRY = '#pragma once\nclass AppDelegate {\npublic:\n    static brivano::ZelCreateTaskCommon& taskCreation();\n};\n'
WEB_WRAPPER = ('#pragma once\nnamespace corbelle {\n'
               'inline HttpClient& webClient() { return HttpClient::shared(); }\n}\n')

# (file, planted text, expected exit status, line named when refused[, {other file: its text}])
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
    (UI + '/Search/Other.cpp', 'auto& o = MyZelTaskManager::shareInstance();\n', 0, None),
    (UI + '/Download/Notes.md', 'ZelTaskManager::sharedInstance()\n', 0, None),
    # Another class of the download framework, and any sharedInstance.
    (UI + '/Download/Service.cpp', 'void s() { ZelDownloadService::sharedInstance().start(); }\n', 1, 1,
     {'Dransel/DownloadSerivce/ZelDownloadService.hpp':
      'class ZelDownloadService {\npublic:\n    static ZelDownloadService& sharedInstance();\n};\n'}),
    (UI + '/Player/Core.cpp', 'auto& core = ZelPlayerCore::sharedInstance();\n', 1, 1),
    # Type aliases, in the screen's file or in another folder of the tree.
    (UI + '/Ranking/Alias.cpp', 'using Client = corbelle::HttpClient;\nauto r = Client::shared().request(o);\n', 1, 2),
    (UI + '/Ranking/Typedef.cpp', 'auto r = WebClient::shared().request(o);\n', 1, 1,
     {'Corbelle/remote/WebClient.hpp': '#pragma once\ntypedef corbelle::HttpClient WebClient;\n'}),
    (UI + '/Download/Chain.cpp', 'auto& t = Lists::shareInstance();\n', 1, 1,
     {'Dransel/DownloadSerivce/Lists.hpp': 'using Tasks = ::ZelTaskManager;\nusing Lists = Tasks;\n'}),
    # Free and static functions made outside the screens that hand back an instance.
    (UI + '/Search/Wrapped.cpp', 'auto r = corbelle::webClient().request(o);\n', 1, 1,
     {'Corbelle/remote/Web.hpp': WEB_WRAPPER}),
    (UI + '/Search/Shell.cpp', '#include "AppDelegate.hpp"\nvoid f() { AppDelegate::taskCreation().openDialog(url); }\n',
     1, 2, {APP: SHELL_ENTRY}),
    # The same names reached through a record, or a wrapper's name as another object's.
    (UI + '/Search/Record.cpp', 'void f() { services_.taskCreation().openDialog(url); }\n'
     'auto r = client->webClient();\n', 0, None, {APP: SHELL_ENTRY, 'Corbelle/remote/Web.hpp': WEB_WRAPPER}),
    (UI + '/Search/Rows.cpp', 'using Rows = std::vector<Row>;\nRows::size_type n = 0;\n', 0, None),
]


def run(tree):
    return check_screen_services.check(tree)


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for number, (path, text, expected, line, *others) in enumerate(CASES):
            tree = os.path.join(work, 'tree%d' % number)
            os.makedirs(os.path.join(tree, UI, 'Common'))
            with open(os.path.join(tree, UI, 'Common', 'Clean.cpp'), 'w') as f:
                f.write('int clean() { return 0; }\n')
            os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
            for other, other_text in [(path, text)] + sorted((others[0] if others else {}).items()):
                os.makedirs(os.path.dirname(os.path.join(tree, other)), exist_ok=True)
                with open(os.path.join(tree, other), 'w') as f:
                    f.write(other_text)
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
