#!/usr/bin/env python3
"""The one way to run a thread: outside platform::WorkerThread (Platform/base/WorkerThread.*),
no source of the engine (everything under Dransel: its library, its interface layer and
the host), the common services (Corbelle), the platform layer (Platform) or the
application (Brivano) makes a thread or detaches one.

Reads the compiler's view of each translation unit the build tree compiles from those
folders (scripts/clang_tree.py), so a rule is about the entity, whatever it is called
there: a type alias or typedef, `auto`, decltype, a macro (reported where it is used), a
template argument, a line split anywhere. In the tree's own sources it refuses:

  * a thread object made: a constructor (other than copy or move) of a thread class
    called, a thread class derived from, or a variable, member, function result, alias
    or expression whose type holds a thread class by value (directly, in an array or as
    a template argument: `std::vector<std::thread>`, `std::unique_ptr<std::jthread>`,
    `Pool<std::thread>`);
  * a function template used with a thread class as a template argument
    (`std::make_unique<std::thread>(...)`, `spawn<std::thread>(...)`);
  * a call of a function that starts a thread: pthread_create, std::async, GLib's
    g_thread_new and g_thread_try_new, any function of QtConcurrent, and a thread
    class's start, create or detach (QThread::create, QThreadPool::start, Poco's start).

The thread classes: std::thread, std::jthread, boost::thread, boost::thread_group,
boost::asio::thread_pool, QThread, QThreadPool, Poco's Thread, ThreadPool, Timer,
Util::Timer, Activity, TaskManager, active objects (ActiveMethod, ActiveDispatcher,
ActiveRunnable, ActiveStarter, ActiveThreadPool) and servers that start threads of their
own (Net::TCPServer, Net::HTTPServer, Net::ParallelSocketAcceptor,
Net::ParallelSocketReactor). A library the build does not include cannot be used, so
only what the tree's headers declare is ever met.

What makes none: a pointer or reference to a thread object (QThread::currentThread(),
QObject::thread()), std::thread::id, std::this_thread, the static queries of a thread class
(hardware_concurrency, QThread::idealThreadCount ...), a join.

What it does not see: a thread started inside a function of another library that the
code calls under a name of that library's own (a wrapper whose thread is made outside
the tree), a dependent template's body for an instantiation whose thread class reaches
it only through a deduced argument (`run(std::thread(...))` is seen at the call, a
`make<T>()` inside another template that is itself never named with the thread class
is not), an OpenMP pragma (the build compiles without -fopenmp, where it starts no
thread), a source no translation unit of the build tree compiles (a header included by
none), and code a preprocessor condition leaves out of the build's configuration.

Prints each finding as "file:line: what: the line" and exits 1 when there is one; 2 when
the build tree has no compile_commands.json.

Usage: scripts/check_threads.py [--build-dir DIR] [--root DIR]
       (defaults: this tree and its build/)
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clang_tree  # noqa: E402
from clang_tree import K, T  # noqa: E402

FOLDERS = ('Dransel', 'Corbelle', 'Platform', 'Brivano')
EXEMPT = {'Platform/base/WorkerThread.cpp', 'Platform/base/WorkerThread.hpp'}

POCO = ('Thread', 'ThreadPool', 'Timer', 'Util::Timer', 'Activity', 'TaskManager', 'ActiveMethod',
        'ActiveDispatcher', 'ActiveRunnable', 'ActiveStarter', 'ActiveThreadPool', 'Net::TCPServer',
        'Net::HTTPServer', 'Net::ParallelSocketAcceptor', 'Net::ParallelSocketReactor')
THREAD_CLASSES = frozenset(('std::thread', 'std::jthread', 'boost::thread', 'boost::thread_group',
                            'boost::asio::thread_pool', 'QThread', 'QThreadPool') +
                           tuple('Poco::' + p for p in POCO))
THREAD_FUNCTIONS = frozenset(('pthread_create', 'std::async', 'g_thread_new', 'g_thread_try_new'))
THREAD_NAMESPACES = ('QtConcurrent::',)
# The methods of a thread class that start or detach a thread.
STARTERS = frozenset(('start', 'tryStart', 'startWithPriority', 'startFunc', 'create', 'detach'))


class Finder(clang_tree.Reader):
    """The findings of one translation unit."""

    def __init__(self, root, scope):
        super().__init__(root, scope)
        self._holds = {}

    def holds(self, t):
        """The thread class a type holds by value, or None."""
        t = t.get_canonical()
        while t.kind in (T.CONSTANTARRAY, T.INCOMPLETEARRAY, T.VARIABLEARRAY, T.DEPENDENTSIZEDARRAY):
            t = t.element_type.get_canonical()
        if t.kind not in (T.RECORD, T.ELABORATED, T.UNEXPOSED):
            return None
        key = t.spelling
        if key not in self._holds:
            self._holds[key] = None  # a type that holds itself is met once
            decl = clang_tree.type_declaration(t)
            name = clang_tree.template_name(decl) if decl is not None else ''
            if name in THREAD_CLASSES:
                self._holds[key] = name
            else:
                for i in range(max(0, t.get_num_template_arguments())):
                    argument = t.get_template_argument_type(i)
                    if argument.kind != T.INVALID:
                        inner = self.holds(argument)
                        if inner:
                            self._holds[key] = inner
                            break
        return self._holds[key]

    def report(self, cursor, rel, what):
        self.found.add((rel, cursor.location.line, what))

    def call(self, cursor, rel):
        ref = cursor.referenced
        if ref is None:
            return
        if ref.kind == K.CONSTRUCTOR:
            name = clang_tree.template_name(ref.semantic_parent)
            if name in THREAD_CLASSES and not (ref.is_copy_constructor() or ref.is_move_constructor()):
                self.report(cursor, rel, 'makes a %s' % name)
            return
        if ref.kind not in (K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE):
            return
        name = clang_tree.qualified(ref)
        if name in THREAD_FUNCTIONS or name.startswith(THREAD_NAMESPACES):
            self.report(cursor, rel, 'calls %s' % name)
        elif ref.kind == K.CXX_METHOD and ref.spelling in STARTERS:
            owner = clang_tree.template_name(ref.semantic_parent)
            if owner in THREAD_CLASSES:
                self.report(cursor, rel, 'calls %s::%s' % (owner, ref.spelling))
        for i in range(max(0, ref.get_num_template_arguments())):
            held = self.holds(ref.get_template_argument_type(i))
            if held:
                self.report(cursor, rel, 'uses %s with a %s' % (ref.spelling, held))

    def visit(self, cursor, rel):
        kind = cursor.kind
        if kind == K.CALL_EXPR:
            self.call(cursor, rel)
        held = None
        if kind in (K.VAR_DECL, K.FIELD_DECL, K.CXX_BASE_SPECIFIER, K.CALL_EXPR):
            held = self.holds(cursor.type)
        elif kind in (K.TYPE_ALIAS_DECL, K.TYPEDEF_DECL):
            held = self.holds(cursor.underlying_typedef_type)
        elif kind in (K.FUNCTION_DECL, K.CXX_METHOD):
            held = self.holds(cursor.result_type)
        if held:
            self.report(cursor, rel, ('derives from a %s' if kind == K.CXX_BASE_SPECIFIER else 'holds a %s') % held)
        self.descend(cursor, rel)


def wanted(root, path):
    rel = os.path.relpath(path, root)
    return rel.split(os.sep, 1)[0] in FOLDERS and rel not in EXEMPT


NAME = 'thread check'
READER = Finder


def report(root, found, count):
    if found:
        return 1, 'threads made or detached outside platform::WorkerThread:\n' + '\n'.join(
            '%s:%d: %s: %s' % (rel, number, what, clang_tree.source_line(root, rel, number))
            for rel, number, what in found)
    return 0, 'thread check: every thread runs on platform::WorkerThread (%d translation units)' % count


def check(root, build_dir):
    """(exit status, what to print) of the check over the tree at root."""
    return clang_tree.run_checks(root, build_dir, [sys.modules[__name__]])[0]


if __name__ == '__main__':
    sys.exit(clang_tree.main([sys.modules[__name__]], __doc__))
