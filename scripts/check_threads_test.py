#!/usr/bin/env python3
"""Test of the thread check (scripts/check_threads.py).

Runs the check over a small tree of its own, once a case: each case plants one file
(beside a clean file in every checked folder) and expects the verdict of the table
below; a refused file must be named with the line given. The planted file is taken
away again after its case; a tree without a source folder and a clean tree are checked
last. The real tree is never touched (that it passes is the thread_check test). Exits 0
when every case behaves.
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_threads  # noqa: E402

# (file, planted text, expected exit status, line named when refused)
CASES = [
    ('Brivano/classes/main/Listener.cpp', '    thread_ = std::thread([this] { serve(); });', 1, 1),
    ('Brivano/classes/main/Listener.hpp', '    std::thread thread_;', 1, 1),
    ('Platform/ui/player/Events.cpp', '    events.detach();', 1, 1),
    ('Platform/ui/Loop.cpp', '    worker->detach();', 1, 1),
    ('Platform/base/Timer.cpp', '    std::jthread ticker([] {});', 1, 1),
    ('Corbelle/Queue.cpp', '    Poco::Thread thread;', 1, 1),
    ('Dransel/src/net_io/reactor.cpp', '#include <Poco/Thread.h>', 1, 1),
    ('Dransel/DownloadSerivce/Service.cpp', '    auto n = std::thread::hardware_concurrency();', 1, 1),
    ('Dransel/src/net_io/poller.cpp', '    pthread_create(&id, nullptr, &poll_loop, this);', 1, 1),
    ('Corbelle/Fetch.cpp', '    auto done = std::async(std::launch::async, [] { return fetch(); });', 1, 1),
    ('Brivano/classes/player/Decoder.hpp', 'class Decoder : public QThread {', 1, 1),
    ('Brivano/classes/player/Decoder.cpp', '    auto* worker = new QThread(this);', 1, 1),
    ('Brivano/classes/player/Cover.cpp', '    QThread::create([] { scale(); })->start();', 1, 1),
    ('Brivano/classes/search/Search.cpp', '    QtConcurrent::run([] { index(); });', 1, 1),
    ('Platform/ui/Images.cpp', '    QThreadPool::globalInstance()->start(task);', 1, 1),
    ('Dransel/src/p2p/tas_reactor.cpp', '    boost::thread worker([this] { run(); });', 1, 1),
    ('Dransel/src/p2p/tas_reactor.hpp', '    boost::thread_group workers_;', 1, 1),
    ('Dransel/src/p2m/tuner.cpp', '#include <boost/thread.hpp>', 1, 1),
    ('Dransel/src/bt/service.cpp', '    boost::asio::thread_pool pool(4);', 1, 1),
    ('Corbelle/Ticker.cpp', '    Poco::Timer timer(0, 500);', 1, 1),
    ('Dransel/src/logger/upload.cpp', '    Poco::Activity<upload_log> activity_;', 1, 1),
    ('Dransel/src/logger/pool.cpp', '    Poco::ThreadPool::defaultPool().start(runner);', 1, 1),
    ('Dransel/host/main.cpp', '    std::thread reports([] { report(); });', 1, 1),
    ('Dransel/host/host_reports.cpp', '    pthread_create(&id, nullptr, &report_loop, nullptr);', 1, 1),
    ('Brivano/classes/main/Owner.cpp', '    std::thread::id owner_ = std::this_thread::get_id();', 0, None),
    ('Brivano/classes/main/Main.cpp', '    bool const onMain = QThread::currentThread() == qApp->thread();', 0, None),
    ('Brivano/classes/main/Main.hpp', '#include <QThread>', 0, None),
    ('Platform/ui/Loop.cpp', '    QThread* const owner = thread();', 0, None),
    ('Dransel/src/p2p/tas_reactor.cpp', '    boost::thread::id owner_;', 0, None),
    ('Dransel/src/p2p/tas_reactor.cpp', '#include <boost/thread/mutex.hpp>', 0, None),
    ('Corbelle/Clock.cpp', '    Poco::Timestamp now;', 0, None),
    ('Platform/base/WorkerThread.cpp', '    thread_ = std::thread([this] { run(); });', 0, None),
    ('Brivano/README.md', '    std::thread t;', 0, None),
    # Written without std:: in a file that brings the namespace in, or through an alias.
    ('Brivano/classes/main/Using.cpp', 'using namespace std;\nvoid serve() { thread t([] { run(); }); t.join(); }', 1, 2),
    ('Corbelle/Using.cpp', 'using namespace std;\nvoid go() { auto w = thread([] {}); w.join(); }', 1, 2),
    ('Dransel/src/utility/workers.hpp', 'using std::thread;\nstd::vector<thread> workers_;', 1, 2),
    ('Dransel/host/fetch.cpp', 'using namespace std;\nauto done = async(launch::async, [] { return 1; });', 1, 2),
    ('Platform/base/Alias.cpp', 'namespace s = std;\ns::thread t([] {});', 1, 2),
    ('Platform/base/Jthread.cpp', 'using namespace std;\njthread ticker([] {});', 1, 2),
    # Poco's active objects and servers, which start threads of their own.
    ('Dransel/src/reporter/upload.hpp', '    Poco::ActiveMethod<int, std::string, Upload> send;', 1, 1),
    ('Dransel/src/reporter/upload.cpp', '#include <Poco/ActiveMethod.h>', 1, 1),
    ('Dransel/host/web.cpp', 'Poco::Net::HTTPServer server(new Factory, socket, params);\nserver.start();', 1, 1),
    ('Corbelle/Serve.cpp', 'using namespace Poco::Net;\nvoid serve() { TCPServer server(new Factory, socket); server.start(); }', 1, 2),
    ('Corbelle/Active.cpp', 'using namespace Poco;\nActivity<Upload> activity_;', 1, 2),
    ('Brivano/classes/search/Index.cpp', 'using namespace QtConcurrent;\nvoid index() { run([] { scan(); }); }', 1, 2),
    ('Platform/ui/Glib.cpp', '    g_thread_new("scan", &scan, nullptr);', 1, 1),
    ('Corbelle/Parallel.cpp', '#pragma omp parallel for', 1, 1),
    # What names or waits on a thread, beside such a namespace.
    ('Brivano/classes/main/Names.cpp', 'using namespace std;\nauto id = this_thread::get_id();\nthread::id owner_;', 0, None),
    ('Platform/ui/Owner.cpp', 'using namespace std;\n#include <thread>\nQThread* thread = QThread::currentThread();\nif (thread) thread->quit();\nauto* owner = thread();', 0, None),
    ('Corbelle/Queue2.cpp', 'using namespace std;\nvoid f() { queue_.async([] {}); }', 0, None),
    ('Dransel/src/reporter/get.cpp', 'Poco::Net::HTTPClientSession session(host, port);\nusing namespace Poco;\nTimespan t(5, 0);', 0, None),
    ('Corbelle/Files.cpp', 'namespace fs = std::filesystem;\nfs::path p;', 0, None),
]

FOLDERS = ('Dransel/src', 'Dransel/include', 'Dransel/DownloadSerivce', 'Dransel/host', 'Corbelle', 'Platform/base',
           'Brivano')


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        tree = os.path.join(work, 'tree')
        for folder in FOLDERS:
            os.makedirs(os.path.join(tree, folder))
            with open(os.path.join(tree, folder, 'Clean.cpp'), 'w') as f:
                f.write('int clean() { return 0; }\n')
        for path, text, expected, line in CASES:
            planted = os.path.join(tree, path)
            os.makedirs(os.path.dirname(planted), exist_ok=True)
            with open(planted, 'w') as f:
                f.write(text + '\n')
            status, output = check_threads.check(tree)
            os.remove(planted)
            if status != expected:
                print('FAIL: %s: %r: exit %d, expected %d\n%s' % (path, text, status, expected, output))
                failures += 1
            elif line is not None and '%s:%d:' % (path, line) not in output:
                print('FAIL: %s: %r: line %d is not named\n%s' % (path, text, line, output))
                failures += 1
        status, output = check_threads.check(os.path.join(work, 'nothing'))
        if status != 2:
            print('FAIL: a tree without a source folder: exit %d, expected 2\n%s' % (status, output))
            failures += 1
        status, output = check_threads.check(tree)
        if status != 0:
            print('FAIL: a clean tree is refused\n%s' % output)
            failures += 1
    if failures:
        print('%d case(s) failed' % failures)
        return 1
    print('thread check test: every case as expected')
    return 0


if __name__ == '__main__':
    sys.exit(main())
