#!/usr/bin/env python3
"""Test of the thread check (scripts/check_threads.py).

Plants a table of sources in a small tree of its own (with stand-ins for Qt's, Poco's,
Boost's and GLib's thread headers in its "sys" folder, and a compile_commands.json of its
own), runs the check over it once (two of the sources in a unity batch), and expects
each source to be named on exactly the lines its case gives (none for a legal one); then
over the legal sources alone (exit 0) and over a tree without a compile_commands.json
(exit 2). The real tree is never touched (that it passes is the clang_checks test).
Exits 0 when every case behaves.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_threads  # noqa: E402
import clang_tree  # noqa: E402

SUPPORT = {
    'sys/qt_threads.h': '''#pragma once
class QObject { public: class QThread* thread() const { return nullptr; } };
class QThread : public QObject {
public:
    explicit QThread(QObject* parent = nullptr) {}
    static QThread* currentThread() { return nullptr; }
    static int idealThreadCount() { return 1; }
    template <class F> static QThread* create(F&& f) { return nullptr; }
    void start() {}
    void quit() {}
};
class QRunnable {};
class QThreadPool {
public:
    static QThreadPool* globalInstance() { return nullptr; }
    void start(QRunnable* r) {}
};
namespace QtConcurrent { template <class F> void run(F f) {} }
''',
    'sys/poco_threads.h': '''#pragma once
namespace Poco {
class Runnable {};
class Thread { public: Thread() {} void start(Runnable& r) {} };
class Timestamp {};
namespace Net { class HTTPServer { public: explicit HTTPServer(int port) {} void start() {} }; }
class Timer { public: Timer(long start, long interval) {} };
template <class C> class Activity { public: explicit Activity(C* owner) {} void start() {} };
template <class R, class A, class O> class ActiveMethod { public: explicit ActiveMethod(O* owner) {} };
namespace Net { class TCPServer { public: explicit TCPServer(int port) {} }; }
namespace Util { class Timer { public: Timer() {} }; }
}
''',
    'sys/boost_threads.h': '''#pragma once
namespace boost {
class thread { public: template <class F> explicit thread(F f) {} void join() {} };
class thread_group { public: template <class F> void create_thread(F f) {} };
namespace asio { class thread_pool { public: explicit thread_pool(int n) {} }; }
}
''',
    'sys/glib_threads.h': '''#pragma once
extern "C" void* g_thread_new(const char* name, void* (*run)(void*), void* data);
''',
    # Another library's helpers: a macro, a template, a wrapper and an alias, none of
    # which names the thread where the tree's code uses it.
    'sys/launch.h': '''#pragma once
#include <thread>
#define LAUNCH(f) std::thread(f)
namespace lib {
using runner = std::thread;
template <class T, class F> T start(F f) { return T(f); }
inline std::thread spawn(void (*f)()) { return std::thread(f); }
inline std::thread& current() { static std::thread t; return t; }
}
''',
}
WORKERS = '#pragma once\n#include <thread>\nusing Runner = std::thread;\n'

# (what it shows, file, text, the lines the check must name)
CASES = [
    ('a std::thread made', 'Brivano/classes/main/Listener.cpp',
     '#include "Brivano/classes/main/Listener.hpp"\nvoid serve();\nvoid f() {\n    std::thread t([] { serve(); });\n'
     '    t.join();\n}\n', [4]),
    ('a std::thread member of a header the file above includes', 'Brivano/classes/main/Listener.hpp',
     '#pragma once\n#include <thread>\nstruct Listener {\n    std::thread thread_;\n};\n', [4]),
    ('an alias of the same file and its use', 'Corbelle/Alias.cpp',
     '#include <thread>\nusing Worker = std::thread;\nvoid f() {\n    Worker w([] {});\n    w.join();\n}\n', [2, 4]),
    ('an alias of another header of the tree, used here', 'Corbelle/Runner.cpp',
     '#include "Corbelle/workers.hpp"\nvoid f() {\n    Runner r([] {});\n    r.join();\n}\n', [3]),
    ('the other header\'s alias line', 'Corbelle/workers.hpp', WORKERS, [3]),
    ('an alias of another library', 'Dransel/src/net_io/Runner.cpp',
     '#include <launch.h>\nvoid work();\nvoid f() {\n    lib::runner r(&work);\n    r.join();\n}\n', [4]),
    ('a macro of another library', 'Dransel/src/net_io/Macro.cpp',
     '#include <launch.h>\nvoid work();\nvoid f() {\n    auto t = LAUNCH(&work);\n    t.join();\n}\n', [4]),
    ('a template of another library given an alias', 'Dransel/src/p2p/Template.cpp',
     '#include <launch.h>\nvoid work();\nvoid f() {\n    auto t = lib::start<lib::runner>(&work);\n    t.join();\n}\n',
     [4]),
    ('a wrapper of another library, its result kept with auto', 'Dransel/host/Wrapper.cpp',
     '#include <launch.h>\nvoid work();\nvoid f() {\n    auto t =\n        lib::spawn(&work);\n    t.join();\n}\n',
     [4, 5]),
    ('a name split over lines', 'Platform/base/Split.cpp',
     '#include <thread>\nvoid f() {\n    std::\n        thread t([] {});\n    t.join();\n}\n', [4]),
    ('a class template holding threads', 'Platform/base/Pool.cpp',
     '#include <thread>\n#include <vector>\ntemplate <class T> struct Pool { std::vector<T> workers; };\n'
     'Pool<std::jthread> pool;\n', [4]),
    ('a std::unique_ptr made of a thread', 'Dransel/src/utility/Owned.cpp',
     '#include <memory>\n#include <thread>\nvoid f() {\n    auto t = std::make_unique<std::jthread>([] {});\n}\n', [4]),
    ('pthread_create split over lines', 'Dransel/src/net_io/Poller.cpp',
     '#include <pthread.h>\nvoid* loop(void*);\nvoid f() {\n    pthread_t id;\n    pthread_create\n'
     '        (&id, nullptr, &loop, nullptr);\n}\n', [5]),
    ('std::async through a namespace alias', 'Corbelle/Fetch.cpp',
     '#include <future>\nnamespace s = std;\nint f() {\n    auto r = s::async(s::launch::async, [] { return 1; });\n'
     '    return r.get();\n}\n', [4]),
    ('a thread detached, obtained by reference', 'Platform/ui/Detach.cpp',
     '#include <launch.h>\nvoid f() {\n    lib::current().detach();\n}\n', [3]),
    ('a QThread derived from and made', 'Brivano/classes/player/Decoder.cpp',
     '#include <qt_threads.h>\nclass Decoder : public QThread {};\nvoid f(QObject* o) {\n    auto* t = new QThread(o);\n'
     '    t->start();\n}\n', [2, 4, 5]),
    ('QThread::create kept with auto', 'Brivano/classes/player/Cover.cpp',
     '#include <qt_threads.h>\nvoid f() {\n    auto* t = QThread::create([] {});\n    t->quit();\n}\n', [3]),
    ('QtConcurrent through a namespace alias', 'Brivano/classes/search/Search.cpp',
     '#include <qt_threads.h>\nnamespace qc = QtConcurrent;\nvoid f() {\n    qc::run([] {});\n}\n', [4]),
    ('a QThreadPool start', 'Platform/ui/Images.cpp',
     '#include <qt_threads.h>\nvoid f(QRunnable* r) {\n    QThreadPool::globalInstance()->start(r);\n}\n', [3]),
    ('Poco\'s thread and server through aliases', 'Corbelle/Serve.cpp',
     '#include <poco_threads.h>\nusing Server = Poco::Net::HTTPServer;\nnamespace P = Poco;\nvoid f(P::Runnable& r) {\n'
     '    P::Thread t;\n    t.start(r);\n    auto* s = new Server(80);\n    s->start();\n}\n', [2, 5, 6, 7, 8]),
    ('Boost\'s thread and group, Asio\'s pool', 'Dransel/src/p2p/Boost.cpp',
     '#include <boost_threads.h>\nstruct Reactor {\n    boost::thread_group workers_;\n};\nvoid f() {\n'
     '    boost::thread worker([] {});\n    boost::asio::thread_pool pool(4);\n}\n', [3, 6, 7]),
    ('Poco\'s timers, activities and active objects, kept in members', 'Dransel/src/logger/Upload.cpp',
     '#include <poco_threads.h>\n#include <string>\nstruct Upload {\n    Poco::Activity<Upload> activity_{this};\n'
     '    Poco::ActiveMethod<int, std::string, Upload> send_{this};\n    Poco::Util::Timer ticks_;\n};\n'
     'using namespace Poco;\nTimer timer(0, 500);\nNet::TCPServer server(80);\n', [4, 5, 6, 9, 10]),
    ('GLib\'s thread', 'Platform/ui/Glib.cpp',
     '#include <glib_threads.h>\nvoid* scan(void*);\nvoid f() {\n    g_thread_new("scan", &scan, nullptr);\n}\n', [4]),
    # Legal: what names, waits on or points to a thread, and the worker itself.
    ('a thread\'s id, this thread and the core count', 'Brivano/classes/main/Owner.cpp',
     '#include <thread>\nstd::thread::id owner = std::this_thread::get_id();\n'
     'unsigned cores() { return std::thread::hardware_concurrency(); }\n', []),
    ('a thread joined through a reference', 'Dransel/src/utility/Join.cpp',
     '#include <thread>\nvoid finish(std::thread& t) {\n    if (t.joinable()) t.join();\n}\n', []),
    ('QThread pointers and static calls', 'Platform/ui/Loop.cpp',
     '#include <qt_threads.h>\nvoid f(QObject& o) {\n    QThread* const owner = o.thread();\n'
     '    if (owner == QThread::currentThread()) owner->quit();\n    int n = QThread::idealThreadCount();\n}\n', []),
    ('another class\'s detach and a variable named thread', 'Corbelle/Shared.cpp',
     'struct Shared { void detach() {} };\nvoid f(Shared& s) {\n    s.detach();\n    int thread = 0;\n'
     '    thread = 1;\n}\n', []),
    ('Poco\'s other classes', 'Corbelle/Clock.cpp', '#include <poco_threads.h>\nPoco::Timestamp now;\n', []),
    ('the names in comments and texts', 'Dransel/src/utility/Notes.cpp',
     '// std::thread t([] {}); t.detach();\nconst char* note = "std::thread t; pthread_create(";\n', []),
    ('the worker itself', 'Platform/base/WorkerThread.cpp',
     '#include <thread>\nvoid f() {\n    std::thread t([] {});\n    t.join();\n}\n', []),
    ('a folder the rule does not cover', 'tests/Helper.cpp',
     '#include <thread>\nvoid f() {\n    std::thread t([] {});\n    t.join();\n}\n', []),
    ('a source the compiler cannot read through', 'Corbelle/Broken.cpp', '#include "Corbelle/missing.hpp"\nint n();\n', [0]),
]


def main():
    # Two of them compiled as a unity build's batch, which the check reads for each.
    return clang_tree.run_table(check_threads.check, CASES, SUPPORT, 'thread check test',
                                unity=('Platform/base/Split.cpp', 'Platform/base/Pool.cpp'))


if __name__ == '__main__':
    sys.exit(main())
