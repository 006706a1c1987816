#!/usr/bin/env python3
"""The one way to run a thread: outside platform::WorkerThread (Platform/base/WorkerThread.*),
no source of the engine (everything under Dransel: its library, its interface layer and
the host), the common services (Corbelle), the platform layer (Platform) or the
application (Brivano) makes a thread or detaches one.

What it finds, by the text of each source file (comments included):

  * a std::thread or std::jthread (also its hardware_concurrency), std::async,
    pthread_create, a boost::thread (or its group, or <boost/thread.hpp>), an Asio
    thread_pool, GLib's g_thread_new, an OpenMP parallel pragma;
  * a QThread (made, derived from or started through QThread::create), QtConcurrent or a
    QThreadPool;
  * Poco's Thread, ThreadPool, Timer, Activity, TaskManager and active objects
    (ActiveMethod, ActiveDispatcher, ActiveRunnable, ActiveStarter, ActiveThreadPool),
    and Poco's servers that start threads of their own (Net::TCPServer, Net::HTTPServer,
    Net::ParallelSocketAcceptor, Net::ParallelSocketReactor), or their headers;
  * a detach() called on anything;
  * the same names written without their namespace in a file that brings it in
    (`using namespace std;`, `using namespace boost;`, `using std::thread;`,
    `using namespace Poco;`, `using namespace Poco::Net;`, `using Poco::Thread;`,
    `using namespace QtConcurrent;`), and through a namespace alias of the file
    (`namespace s = std;` ... `s::thread`).

What names a thread makes none: std::thread::id, boost::thread::id, QThread::currentThread()
and QThread's other static calls that name or pause the calling thread, a QThread pointer
taken from one, a call of QObject::thread() and the includes of <QThread> and <thread>.

What it does not see: a thread made inside a function of another library that the code
calls under a name of its own (a library's wrapper that starts a thread), a type alias or
using-declaration brought in from another file's header (the alias's own line is found
there only when that header is one of the checked sources), and names built by macros.

Prints each offending line as "file:line:text"; exits 1 when there is one, 2 when no
source folder is there.

Usage: scripts/check_threads.py [source-root]   (default: this tree)
"""

import os
import re
import sys

FOLDERS = ('Dransel', 'Corbelle', 'Platform', 'Brivano')
SUFFIXES = ('.cpp', '.hpp', '.h', '.cc')
EXEMPT = {'Platform/base/WorkerThread.cpp', 'Platform/base/WorkerThread.hpp'}

# QThread's static calls that only name or pause the calling thread.
QTHREAD_NAMES = 'currentThread|currentThreadId|idealThreadCount|msleep|usleep|sleep|yieldCurrentThread'
POCO_THREADS = ('Thread|ThreadPool|Timer|Activity|TaskManager|ActiveMethod|ActiveDispatcher|ActiveRunnable|'
                'ActiveStarter|ActiveThreadPool')
POCO_SERVERS = 'TCPServer|HTTPServer|ParallelSocketAcceptor|ParallelSocketReactor'

MAKERS = [
    r'\bstd\s*::\s*j?thread\b(?!\s*::\s*id\b)',
    r'\bpthread_create\s*\(',
    r'\bstd\s*::\s*async\b',
    r'\bboost\s*::\s*thread(?:_group)?\b(?!\s*::\s*id\b)',
    r'<boost/thread(?:/thread)?\.hpp>',
    r'\basio\s*::\s*thread_pool\b',
    r'\bg_thread_(?:try_)?new\s*\(',
    r'#\s*pragma\s+omp\s+parallel\b',
    r'(?<!<)\bQThread\b(?!\s*\*)(?!\s*::\s*(?:%s)\b)' % QTHREAD_NAMES,
    r'\bnew\s+QThread\b',
    r'\bQtConcurrent\b',
    r'\bQThreadPool\b',
    r'\bPoco\s*::\s*(?:Util\s*::\s*)?(?:%s)\b' % POCO_THREADS,
    r'\bPoco\s*::\s*Net\s*::\s*(?:%s)\b' % POCO_SERVERS,
    r'<Poco/(?:Util/)?(?:%s)\.h>' % POCO_THREADS,
    r'<Poco/Net/(?:%s)\.h>' % POCO_SERVERS,
    r'(?:\.|->)\s*detach\s*\(\s*\)',
]
MAKER = re.compile('|'.join('(?:%s)' % m for m in MAKERS))

# The names written bare, in a file that brings their namespace in. A bare `thread` is
# taken for the type unless it is a variable's use (followed by =, ;, ), ], ',', ., ->),
# a call of QObject::thread() (empty brackets) or a name of its own (std::this_thread).
BARE_STD_THREAD = re.compile(r'(?<![\w:.>])j?thread\b(?!\s*::\s*id\b)(?!\s*(?:[=;).,\]]|->|\(\s*\)))')
BARE_STD_ASYNC = re.compile(r'(?<![\w:.>])async\s*\(')
BARE_POCO = re.compile(r'(?<![\w:.>])(?:%s|%s)\b' % (POCO_THREADS, POCO_SERVERS))
BARE_QTCONCURRENT = re.compile(r'(?<![\w:.>])(?:run|map|mapped|mappedReduced|filter|filtered)\s*\(')

USING_STD = re.compile(r'\busing\s+namespace\s+(?:::)?(?:std|boost)\s*;|\busing\s+(?:::)?(?:std|boost)\s*::\s*j?thread\s*;')
USING_ASYNC = re.compile(r'\busing\s+namespace\s+(?:::)?std\s*;|\busing\s+(?:::)?std\s*::\s*async\s*;')
USING_POCO = re.compile(r'\busing\s+namespace\s+(?:::)?Poco(?:\s*::\s*(?:Net|Util))?\s*;|'
                        r'\busing\s+(?:::)?Poco\s*::\s*(?:(?:Net|Util)\s*::\s*)?(?:%s|%s)\s*;'
                        % (POCO_THREADS, POCO_SERVERS))
USING_QTCONCURRENT = re.compile(r'\busing\s+namespace\s+QtConcurrent\s*;')
ALIAS = re.compile(r'\bnamespace\s+(\w+)\s*=\s*(?:::)?((?:std|boost|Poco)(?:\s*::\s*\w+)*)\s*;')
INCLUDE = re.compile(r'^\s*#\s*include\b')


def offences_in(text):
    """[(line number, line)] of the lines that make or detach a thread."""
    aliases = {name: re.sub(r'\s+', '', target) for name, target in ALIAS.findall(text)}
    if aliases:
        alias = re.compile(r'(?<![\w:])(%s)\s*::' % '|'.join(map(re.escape, aliases)))
        text = alias.sub(lambda m: aliases[m.group(1)] + '::', text)
    bare = []
    if USING_STD.search(text):
        bare.append(BARE_STD_THREAD)
    if USING_ASYNC.search(text):
        bare.append(BARE_STD_ASYNC)
    if USING_POCO.search(text):
        bare.append(BARE_POCO)
    if USING_QTCONCURRENT.search(text):
        bare.append(BARE_QTCONCURRENT)
    found = []
    for number, line in enumerate(text.split('\n'), 1):
        if MAKER.search(line) or (not INCLUDE.match(line) and any(rx.search(line) for rx in bare)):
            found.append((number, line))
    return found


def offences(root, folders):
    """"file:line:text" of every line of the folders' sources that makes or detaches a
    thread."""
    found = []
    for base in folders:
        for folder, dirs, files in os.walk(os.path.join(root, base)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root)
                if rel in EXEMPT:
                    continue
                with open(path, encoding='utf-8', errors='replace') as f:
                    text = f.read()
                found += ['%s:%d:%s' % (rel, number, line) for number, line in offences_in(text)]
    return found


def check(root):
    """(exit status, what to print) of the check over the tree at root."""
    folders = [f for f in FOLDERS if os.path.isdir(os.path.join(root, f))]
    if not folders:
        return 2, 'thread check: no source folder under %s' % root
    found = offences(root, folders)
    if found:
        return 1, 'threads made or detached outside platform::WorkerThread:\n' + '\n'.join(found)
    return 0, 'thread check: every thread runs on platform::WorkerThread'


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    status, text = check(root)
    print(text)
    return status


if __name__ == '__main__':
    sys.exit(main())
