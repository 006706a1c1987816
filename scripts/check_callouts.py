#!/usr/bin/env python3
"""No lock is held across a call out of its owner (docs/architecture.md, "No lock is
held across a call out"): in the engine's sources (everything under Dransel: the
library, its interface layer and the host), no call out is made while a lock object is
alive and holding its mutex.

Reads the compiler's view of each translation unit the build tree compiles from Dransel
(scripts/clang_tree.py): types are seen through aliases, `auto` and decltype, a macro's
code at the line that uses it, a call however its lines are split.

A lock is held
  * from a lock object's declaration to the end of its block: a local of
    std::lock_guard, std::scoped_lock, std::unique_lock or std::shared_lock (under any
    alias, with or without template arguments, made with `auto`), or of a class of the
    tree made with a lockable object (one with lock() and unlock()) as an argument;
    not while made with std::defer_lock or std::try_to_lock, and a lock object counts
    as let go from its unlock() to its next lock();
  * from a lockable object's own lock() or lock_shared() call to its unlock() or
    unlock_shared(), or the end of the block the lock was taken in (a weak_ptr's lock()
    is none: a weak_ptr has no unlock()).

A call out is
  * a call through a stored callable: a std::function (or std::move_only_function)
    called (`f(...)`, `f.operator()(...)`, `std::invoke(f, ...)`), whatever it is kept in
    (a member, a local, a copy, a container's element, an iterator's `->second`), a
    function pointer or a member function pointer; not one handed in as a parameter (a
    function that runs its caller's edit under its lock, as ZelTaskManager::moveLists
    does, does so on purpose);
  * a method of a listener interface another part installs (the NAT traversal sink, the
    tuner broker, a datagram observer, a udpt handler, a task receiver, a connector's
    failure report: LISTENERS below; and any delegate, a class of the tree whose name
    ends in "delegate"), through any pointer or reference to it or to a class derived
    from it;
  * a statistics report (a function of the reporter namespace that queues one, a
    statistics object's labin_reporter_* or report_*statistic* method) and the proxy's
    command exchange with the engine (sync_send_request, which waits on the engine);
  * a function of the same file that makes one of these, however deep the file's own
    functions nest, whatever it is called with (bare, `this->`, `Class::name(...)`).

Not a call out: the body of a lambda made under a lock (it runs when it is called; a lambda
is checked as a function of its own), a callable queued under the lock and run after
it (the recommended form), a call after the lock object's block or its unlock().

What it does not see: a lock taken through try_lock(), a bare std::lock() or a lock type of
another library; a call out made by a function of another file; the order of branches
(a lock() in one branch of an if counts on the lines after it); a template's body for
the types it is instantiated with (it reads the body as written); code a preprocessor
condition leaves out of the build's configuration; a source no translation unit of the
build tree compiles.

Prints each offending call as "file:line: ..." and exits 1 when there is one; 2 when the
build tree has no compile_commands.json.

Usage: scripts/check_callouts.py [--build-dir DIR] [--root DIR]
       (defaults: this tree and its build/)
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clang_tree  # noqa: E402
from clang_tree import K, T  # noqa: E402

SOURCE_DIRS = ('Dransel',)
# A virtual function is an interface of the tree's own when it is declared here.
TREE_DIRS = ('Dransel', 'Corbelle', 'Platform', 'Brivano')

GUARDS = frozenset(('std::lock_guard', 'std::scoped_lock', 'std::unique_lock', 'std::shared_lock'))
NOT_HELD = frozenset(('std::defer_lock_t', 'std::try_to_lock_t'))
CALLABLES = frozenset(('std::function', 'std::move_only_function'))
INVOKERS = frozenset(('std::invoke', 'std::invoke_r', 'std::apply'))
# (what it is, the qualified names of the functions that make it)
NAMED = [
    ('a statistics report', re.compile(r'(?:^|::)reporter::(?:report|add_report_job)$|'
                                       r'::(?:labin_reporter_\w+|report_\w*statistic\w*)$')),
    ('the proxy\'s command exchange with the engine', re.compile(r'(?:^|::)sync_send_request$')),
]

# The listener interfaces other parts install (class: the methods that call them), whose
# calls leave the object that makes them: through any pointer or reference to the class
# or to one derived from it. Any class whose name ends in "delegate" is one with all its
# virtual methods.
LISTENERS = {
    'nat_session_sink': ('on_avail', 'on_fail'),
    'i_tuner_broker': ('notify_peers', 'report_tuner_info'),
    'net_io_observer': ('on_recv',),
    'net_io_udpt_handler': ('handle_io',),
    'tas_context_base': ('notify_peers',),
    'i_task_receiver': ('notify_peers',),
    'connector': ('on_fail',),
}
DELEGATE = re.compile(r'[Dd]elegate$')

# Calls that hold a lock on purpose, by file and the name of what is called, each with its reason.
ALLOWED = {
    # The download's own closure, which shuts its own socket down: the lock keeps the
    # socket alive while the stop shuts it (the download clears the closure under it).
    ('Dransel/src/logger/download_ini_file.cpp', 'abort_'),
    # A service's start and stop hooks, which its lifecycle lock keeps in order with the
    # start and stop they belong to (so that a stop never overtakes a start's hook).
    ('Dransel/include/libvelmora/p2p/connector_support.hpp', 'started_'),
    ('Dransel/include/libvelmora/p2p/connector_support.hpp', 'stopping_'),
}

LOCKING = {'lock': True, 'lock_shared': True, 'unlock': False, 'unlock_shared': False}
FUNCTIONS = (K.FUNCTION_DECL, K.CXX_METHOD, K.CONSTRUCTOR, K.DESTRUCTOR, K.CONVERSION_FUNCTION,
             K.FUNCTION_TEMPLATE, K.LAMBDA_EXPR)
WRAPPERS = (K.UNEXPOSED_EXPR, K.PAREN_EXPR, K.CSTYLE_CAST_EXPR, K.CXX_STATIC_CAST_EXPR, K.CXX_FUNCTIONAL_CAST_EXPR)


def underlying(cursor):
    """The expression under implicit conversions and brackets."""
    while cursor is not None and cursor.kind in WRAPPERS:
        children = list(cursor.get_children())
        if len(children) != 1:
            break
        cursor = children[0]
    return cursor


def named_entity(expression):
    """The declaration an expression names (a variable, member or parameter), or None."""
    e = underlying(expression)
    if e is not None and e.kind in (K.DECL_REF_EXPR, K.MEMBER_REF_EXPR):
        return e.referenced
    return None


class Lock:
    """A lock alive in a block: its name, the declaration it is (a lock object's or a
    mutex's), the line it was taken at and whether it holds its mutex now."""

    def __init__(self, name, key, line, held):
        self.name, self.key, self.line, self.held = name, key, line, held


class Unit(clang_tree.Reader):
    """The findings of one translation unit."""

    def __init__(self, root, scope):
        super().__init__(root, scope)
        self.functions = {}  # usr -> (file, [(what, name)], [callee usr])
        self.locked = []  # (file, line, what or None, name, callee usr, lock name, lock line)
        self._lockable = {}
        self._listeners = {}

    # What the types and declarations are.
    def lockable(self, t):
        decl = clang_tree.type_declaration(clang_tree.strip(t))
        if decl is None:
            return False
        key = decl.hash
        if key not in self._lockable:
            names = {c.spelling for c in decl.get_children() if c.kind in (K.CXX_METHOD, K.FUNCTION_TEMPLATE)}
            self._lockable[key] = 'lock' in names and 'unlock' in names
        return self._lockable[key]

    def in_tree(self, decl):
        return self.where(decl).split(os.sep, 1)[0] in TREE_DIRS

    def guard(self, var):
        """Whether a local lock object holds its mutex once made; None when the local is
        no lock object."""
        t = var.type.get_canonical()
        if t.kind != T.RECORD:
            return None
        decl = clang_tree.type_declaration(t)
        name = clang_tree.template_name(decl) if decl is not None else ''
        made = [c for c in var.get_children() if c.kind.is_expression()]
        arguments = []
        for m in made:
            m = underlying(m)
            if m is not None and m.kind == K.CALL_EXPR and m.referenced is not None and m.referenced.kind == K.CONSTRUCTOR:
                arguments = list(m.get_arguments())
        if name not in GUARDS:
            if not (decl is not None and self.in_tree(decl) and any(self.lockable(a.type) for a in arguments)):
                return None
        tags = [clang_tree.type_declaration(a.type) for a in arguments]
        return not any(clang_tree.qualified(t) in NOT_HELD for t in tags if t is not None)

    def callout(self, call):
        """(what, name) when the call leaves its owner, else None."""
        ref = call.referenced
        children = list(call.get_children())
        if ref is None or ref.kind in (K.VAR_DECL, K.FIELD_DECL, K.PARM_DECL):
            # A call through a pointer to a function or to a member function.
            if ref is not None and ref.kind == K.PARM_DECL:
                return None
            if not children:
                return None
            callee = underlying(children[0])
            t = clang_tree.strip(callee.type) if callee is not None else None
            if ref is not None or (t is not None and t.kind in (T.FUNCTIONPROTO, T.FUNCTIONNOPROTO)) or \
                    (callee is not None and callee.kind == K.BINARY_OPERATOR):
                return 'a function pointer', ref.spelling if ref is not None else ''
            return None
        if ref.kind not in (K.CXX_METHOD, K.FUNCTION_DECL, K.FUNCTION_TEMPLATE, K.CONVERSION_FUNCTION):
            return None
        if ref.kind == K.CXX_METHOD and ref.spelling == 'operator()':
            if clang_tree.template_name(ref.semantic_parent) in CALLABLES:
                for child in children:
                    entity = named_entity(child)
                    if entity is not None and entity.kind == K.PARM_DECL:
                        return None
                    if entity is not None:
                        return 'a stored callable', entity.spelling
                return 'a stored callable', ''
        name = clang_tree.qualified(ref)
        if name in INVOKERS:
            arguments = list(call.get_arguments())
            if arguments:
                first = arguments[0]
                entity = named_entity(first)
                if entity is not None and entity.kind == K.PARM_DECL:
                    return None
                t = clang_tree.strip(first.type)
                decl = clang_tree.type_declaration(t)
                if (decl is not None and clang_tree.template_name(decl) in CALLABLES) or \
                        t.kind in (T.FUNCTIONPROTO, T.MEMBERPOINTER):
                    return 'a stored callable', entity.spelling if entity is not None else ''
            return None
        for what, rx in NAMED:
            if rx.search(name):
                return what, name
        if ref.kind == K.CXX_METHOD and ref.is_virtual_method():
            listener = self.listener(ref.semantic_parent, ref.spelling)
            if listener:
                return 'a listener (%s)' % listener, name
        return None

    def listener(self, cls, method):
        """The listener interface among the class and its bases whose method this is, or
        None."""
        if cls is None:
            return None
        key = (cls.hash, method)
        if key not in self._listeners:
            self._listeners[key] = None
            name = cls.spelling
            if method in LISTENERS.get(name, ()) or (DELEGATE.search(name) and self.in_tree(cls)):
                self._listeners[key] = name
            else:
                for base in cls.get_children():
                    if base.kind == K.CXX_BASE_SPECIFIER:
                        found = self.listener(clang_tree.type_declaration(base.type), method)
                        if found:
                            self._listeners[key] = found
                            break
        return self._listeners[key]

    # The walk of a function body.
    def function(self, cursor, rel):
        body = [c for c in cursor.get_children() if c.kind == K.COMPOUND_STMT]
        if not body:
            return
        usr = cursor.get_usr() or ('lambda:%s:%d:%d' % (rel, cursor.location.line, cursor.location.column))
        summary = (rel, [], [])
        self.functions[usr] = summary
        self.block(body[-1], rel, [], summary)

    def held(self, locks):
        held = [l for l in locks if l.held]
        return held[-1] if held else None

    def block(self, cursor, rel, locks, summary):
        """Walks a statement in source order, with the locks alive at its start."""
        kind = cursor.kind
        if kind in FUNCTIONS:
            # A lambda, or a method of a class made inside the body: a function of its
            # own, run when it is called.
            self.function(cursor, rel)
            return
        if kind == K.COMPOUND_STMT:
            inner = list(locks)
            for child in cursor.get_children():
                self.block(child, rel, inner, summary)
            return
        for child in cursor.get_children():
            self.block(child, rel, locks, summary)
        if kind == K.VAR_DECL:
            held = self.guard(cursor)
            if held is not None:
                locks.append(Lock(cursor.spelling, cursor.hash, cursor.location.line, held))
        elif kind == K.CALL_EXPR:
            self.call(cursor, rel, locks, summary)

    def call(self, cursor, rel, locks, summary):
        ref = cursor.referenced
        if ref is not None and ref.kind == K.CXX_METHOD and ref.spelling in LOCKING:
            objects = [c for c in cursor.get_children() if c.kind == K.MEMBER_REF_EXPR]
            target = None
            for child in objects[:1]:
                inner = [c for c in child.get_children() if c.kind.is_expression()]
                target = named_entity(inner[0]) if inner else None
            if target is not None:
                mine = [l for l in locks if l.key == target.hash]
                if mine:
                    for l in mine:
                        l.held = LOCKING[ref.spelling]
                    return
                if self.lockable(target.type) or self.lockable(ref.semantic_parent.type):
                    # A lock() starts a stretch; an unlock() of a mutex this body never
                    # locked ends none.
                    if LOCKING[ref.spelling]:
                        locks.append(Lock(target.spelling, target.hash, cursor.location.line, True))
                    return
        out = self.callout(cursor)
        held = self.held(locks)
        if out is not None:
            summary[1].append(out)
            if held is not None:
                self.locked.append((rel, cursor.location.line, out[0], out[1], None, held.name, held.line))
        elif ref is not None and ref.kind in (K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE):
            usr = ref.get_usr()
            summary[2].append(usr)
            if held is not None:
                self.locked.append((rel, cursor.location.line, None, ref.spelling, usr, held.name, held.line))

    def visit(self, cursor, rel):
        if cursor.kind in FUNCTIONS and cursor.kind != K.LAMBDA_EXPR:
            self.function(cursor, rel)
            return
        self.descend(cursor, rel)

    def findings(self):
        """The locked calls that call out: directly, or through a function of the same
        file that does, however deep."""
        out = {}  # usr -> what, for the functions that call out through their own file's
        while True:
            grown = False
            for usr, (rel, callouts, callees) in self.functions.items():
                if usr in out:
                    continue
                if callouts:
                    out[usr] = callouts[0][0]
                else:
                    inner = [c for c in callees if c in out and self.functions[c][0] == rel]
                    if not inner:
                        continue
                    out[usr] = out[inner[0]]
                grown = True
            if not grown:
                break
        found = set()
        for rel, number, what, name, usr, lock, lock_line in self.locked:
            if what is None:
                if usr not in out or usr not in self.functions or self.functions[usr][0] != rel:
                    continue
                what = 'a function of this file that calls %s' % out[usr]
            if (rel, name) in ALLOWED:
                continue
            found.add((rel, number, '%s(...) calls %s while "%s" (taken at line %d) is held'
                       % (name, what, lock, lock_line)))
        return found


def wanted(root, path):
    return os.path.relpath(path, root).split(os.sep, 1)[0] in SOURCE_DIRS


NAME = 'call-out check'
READER = Unit


def report(root, found, count):
    if found:
        return 1, 'locks held across a call out of their owner:\n' + '\n'.join('%s:%d: %s' % f for f in found)
    return 0, 'call-out check: no lock is held across a call out of its owner (%d translation units)' % count


def check(root, build_dir):
    """(exit status, what to print) of the check over the tree at root."""
    return clang_tree.run_checks(root, build_dir, [sys.modules[__name__]])[0]


if __name__ == '__main__':
    sys.exit(clang_tree.main([sys.modules[__name__]], __doc__))
