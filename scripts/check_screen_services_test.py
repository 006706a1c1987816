#!/usr/bin/env python3
"""Test of the screen services check (scripts/check_screen_services.py).

Plants a table of screen sources in a small tree of its own (with stand-ins of the
download framework's, the HTTP client's and the shell's headers, wrappers of their
instances written in several forms, and a compile_commands.json of its own), runs the
check over it once, and expects each source to be named on exactly the lines its case
gives (none for a legal one); then over the legal sources alone (exit 0) and over a tree
without a compile_commands.json (exit 2). The real tree is never touched (that it passes
is the clang_checks test). Exits 0 when every case behaves.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_screen_services  # noqa: E402
import clang_tree  # noqa: E402

UI = 'Brivano/classes/UI'
SUPPORT = {
    'Dransel/DownloadSerivce/ZelTaskManager.hpp': '''#pragma once
class ZelTaskManager {
public:
    static ZelTaskManager& sharedInstance();
    int count();
};
''',
    'Dransel/DownloadSerivce/ZelDownloadService.hpp': '''#pragma once
class ZelDownloadService {
public:
    static ZelDownloadService& sharedInstance();
    void start();
};
''',
    # A class of the framework outside the named list, found by its accessor.
    'Dransel/DownloadSerivce/ZelQueueManager.hpp': '''#pragma once
class ZelQueueManager {
public:
    static ZelQueueManager* shared();
    void flush();
};
''',
    'Corbelle/remote/HttpClient.hpp': '''#pragma once
#include <string>
namespace corbelle {
class HttpClient {
public:
    static HttpClient& shared();
    static std::string percentEncode(std::string const& text);
    int request(int options);
};
inline HttpClient& webClient() { return HttpClient::shared(); }
}
''',
    'Corbelle/common/KXReport.hpp': '''#pragma once
class KXReport {
public:
    static KXReport& shareInstance();
    void click();
};
''',
    'Brivano/classes/main/AppDelegate.hpp': '''#pragma once
namespace brivano {
struct ZelCreateTaskCommon { void openDialog(const char* url); };
struct ZelSeedFramework { int tasks = 0; };
}
class AppDelegate {
public:
    static brivano::ZelCreateTaskCommon& taskCreation();
    static brivano::ZelSeedFramework standardSeedFramework();
};
''',
    # Wrappers of the instances made outside the screens, in the forms a helper takes.
    'Brivano/classes/main/Wrappers.hpp': '''#pragma once
#include <functional>
#include "Dransel/DownloadSerivce/ZelTaskManager.hpp"
#include "Dransel/DownloadSerivce/ZelDownloadService.hpp"
inline auto& tasks() { return ZelTaskManager::sharedInstance(); }
inline auto
    service() -> ZelDownloadService& { return ZelDownloadService::sharedInstance(); }
inline std::reference_wrapper<ZelTaskManager> tasksRef() { return std::ref(ZelTaskManager::sharedInstance()); }
template <class T> T& instance() { return T::sharedInstance(); }
using Lists = ZelTaskManager;
#define TASKS ZelTaskManager::sharedInstance()
extern ZelTaskManager* g_tasks;
''',
    UI + '/Download/ZelDownloadServices.hpp': '''#pragma once
#include <functional>
#include "Brivano/classes/main/AppDelegate.hpp"
#include "Dransel/DownloadSerivce/ZelTaskManager.hpp"
struct ZelDownloadServices {
    std::function<ZelTaskManager&()> taskList;
    std::function<brivano::ZelCreateTaskCommon&()> taskCreation;
};
''',
}

W = '#include "Brivano/classes/main/Wrappers.hpp"\n'

# (what it shows, file, text, the lines the check must name)
CASES = [
    ('the accessor called', UI + '/Download/List.cpp', W + 'int n() {\n    return ZelTaskManager::sharedInstance().count();\n}\n',
     [3]),
    ('the accessor split over lines', UI + '/Download/Split.cpp',
     W + 'int n() {\n    return ZelTaskManager\n        ::\n        sharedInstance().count();\n}\n', [5]),
    ('a wrapper declared auto&', UI + '/Download/Auto.cpp', W + 'int n() { return tasks().count(); }\n', [2]),
    ('a wrapper with a trailing return type', UI + '/Player/Trailing.cpp', W + 'void s() { service().start(); }\n', [2]),
    ('a wrapper handing a reference wrapper', UI + '/Player/Wrapped.cpp',
     W + 'int n() { return tasksRef().get().count(); }\n', [2]),
    ('a template handing the instance of its argument', UI + '/Search/Template.cpp',
     W + 'int n() { return instance<ZelTaskManager>().count(); }\n', [2]),
    ('a type alias of a listed class', UI + '/Search/Alias.cpp', W + 'int n() { return Lists::sharedInstance().count(); }\n',
     [2]),
    ('a macro', UI + '/Search/Macro.cpp', W + 'int n() {\n    return TASKS.count();\n}\n', [3]),
    ('a process-wide pointer', UI + '/Search/Global.cpp', W + 'int n() { return g_tasks->count(); }\n', [2]),
    ('the shell\'s wrapper and its record maker', UI + '/Search/Shell.cpp',
     '#include "Brivano/classes/main/AppDelegate.hpp"\nvoid f() {\n    AppDelegate::taskCreation().openDialog("u");\n'
     '    auto framework = AppDelegate::standardSeedFramework();\n}\n', [3, 4]),
    ('another framework class\'s accessor, its address taken', UI + '/Download/Queue.cpp',
     '#include "Dransel/DownloadSerivce/ZelQueueManager.hpp"\nvoid f() {\n    ZelQueueManager::shared()->flush();\n'
     '    auto get = &ZelQueueManager::shared;\n    (void)get;\n}\n', [3, 4]),
    ('the HTTP client and a wrapper of the common services', UI + '/Ranking/Request.cpp',
     '#include "Corbelle/remote/HttpClient.hpp"\nusing namespace corbelle;\nint f() {\n'
     '    return HttpClient::shared().request(1) + webClient().request(2);\n}\n', [4]),
    ('a screen\'s own helper', UI + '/Download/Helper.cpp',
     W + 'static ZelTaskManager& mine() {\n    return ZelTaskManager::sharedInstance();\n}\nint n() { return mine().count(); }\n',
     [3]),
    # Legal: what a record hands, what is handed in, and the other classes' accessors.
    ('a services record\'s members', UI + '/Download/Record.cpp',
     '#include "Brivano/classes/UI/Download/ZelDownloadServices.hpp"\nint f(ZelDownloadServices& services) {\n'
     '    services.taskCreation().openDialog("u");\n    return services.taskList().count();\n}\n', []),
    ('a listed class handed in, another static of the HTTP client', UI + '/Search/Handed.cpp',
     '#include "Corbelle/remote/HttpClient.hpp"\n#include "Dransel/DownloadSerivce/ZelTaskManager.hpp"\n'
     'int f(ZelTaskManager& tasks) { return tasks.count(); }\n'
     'std::string q() { return corbelle::HttpClient::percentEncode("a b"); }\n', []),
    ('another process-wide service, and names in comments and texts', UI + '/Search/Report.cpp',
     '#include "Corbelle/common/KXReport.hpp"\n// ZelTaskManager::sharedInstance() is the shell\'s.\n'
     'void f() {\n    KXReport::shareInstance().click();\n    const char* t = "ZelTaskManager::sharedInstance()";\n'
     '    (void)t;\n}\n', []),
    ('the shell itself', 'Brivano/classes/main/AppDelegate.cpp', W + 'int n() { return tasks().count(); }\n', []),
    ('a source the compiler cannot read through', UI + '/Broken.cpp', '#include "Brivano/missing.hpp"\nint n();\n', [0]),
]


def main():
    return clang_tree.run_table(check_screen_services.check, CASES, SUPPORT, 'screen services check test')


if __name__ == '__main__':
    sys.exit(main())
