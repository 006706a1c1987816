#!/usr/bin/env python3
"""No lock is held across a call out of its owner (docs/architecture.md, "No lock is
held across a call out"): in the engine's sources (everything under Dransel: the
library, its interface layer and the host), no scope that holds a std::lock_guard,
std::scoped_lock, std::unique_lock or std::shared_lock (declared with or without its
template arguments, or as `auto name = std::unique_lock(...)`), and no stretch between a
mutex's own lock() (or lock_shared()) statement and its unlock() (or the end of the
block it was taken in), calls

  * a std::function kept in a member (a name ending in '_' declared as a
    std::function, or as a type the engine names for a std::function with a `using` or
    `typedef`, anywhere in the engine), or an entry of the proxy's engine table;
  * a std::function of the file by another name: a local or member the file declares
    with such a type (not a parameter: a function handed its caller's code runs it
    under its lock on purpose), a copy of a member (`auto f = listener_;`), or the loop
    variable over a container of them (a member or one the file declares); called as
    `f(...)`, `f[i](...)`, `f.operator()(...)` or `std::invoke(f, ...)`;
  * a method of one of the listener interfaces in CALLOUTS below (the sinks, brokers,
    subjects and handlers other code installs), whatever the name of the pointer or
    reference it is called through;
  * a statistics report (the reporter's queue, or a statistics object's report);
  * a function of the same file that does one of these (a helper such as a manager's
    on_avail that tells the sink), however deep the file's own helpers nest: a call
    without an object (or through this->) of a function whose body the file holds, or
    qualified with the class the file defines it in (`manager::on_avail(...)`);
  * the proxy's command exchange with the engine (which waits on the engine's answer).

The check reads each file on its own: it sees a lock and a call in the same function
body, and the file's own functions that call out, not a function of another file that
the lock's holder calls. A unique_lock counts as let go from its unlock() to its next
lock(). Comments and string texts are skipped. It does not see: a lock taken through a
try_lock(), std::lock() without a guard, or a lock type of another library; a
std::function reached through an expression (a map's `it->second(...)`, an element of
a container not declared in the file) or declared in another file under a name that does
not end in '_'; a call out made by a function of another file; a name made by a macro. Prints each offending call as
"file:line: ..." and exits 1 when there is one.

  check_callouts.py [--root DIR]    (DIR: the source tree, by default this one)
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_platform_ui_rules import code_only  # noqa: E402

SOURCE_DIRS = ('Dransel',)
EXTENSIONS = ('.cpp', '.hpp', '.h')

# (what is called, the call as written): the listener interfaces of the engine whose
# calls leave the object that makes them (a method of the interface through any
# pointer or reference), and the statistics reports, which reach the reporter's queue
# and the parts a report reads its figures from, and the proxy's blocking exchange.
CALLOUTS = [
    ('a NAT traversal sink (nat_session_sink)', r'(?:->|\.)\s*on_(?:avail|fail)\s*\('),
    ('the tuner broker (i_tuner_broker)', r'(?:->|\.)\s*(?:notify_peers|report_tuner_info)\s*\('),
    ('a datagram subject (net_io_subject)', r'(?:->|\.)\s*on_recv\s*\('),
    ('a udpt socket handler (net_io_udpt_handler)', r'(?:->|\.)\s*handle_io\s*\('),
    ('the engine table (engine_entries)', r'\bengine_table\s*\.\s*get\s*\(\s*\)\s*\.\s*\w+\s*\('),
    ('a statistics report', r'(?:\breporter\s*::\s*(?:report|add_report_job)|(?:->|\.)\s*(?:labin_reporter_\w+|'
                            r'report_\w*statistic\w*))\s*\('),
    ('the proxy\'s command exchange with the engine (proxy_transfer)', r'\bsync_send_request\s*\('),
]

# Calls that hold a lock on purpose, by file and call text, each with its reason.
ALLOWED = {
    # The download's own closure, which shuts its own socket down: the lock keeps the
    # socket alive while the stop shuts it (the download clears the closure under it).
    ('Dransel/src/logger/download_ini_file.cpp', 'abort_'),
}

LOCK_TYPES = r'\bstd\s*::\s*(?:lock_guard|scoped_lock|unique_lock|shared_lock)\s*(?:<[^;{}()]*>)?'
LOCK_DECL = re.compile(LOCK_TYPES + r'\s+(\w+)\s*[({]([^;]*?)[)}]\s*;'
                       r'|\bauto\s+(\w+)\s*=\s*' + LOCK_TYPES + r'\s*[({]([^;]*?)[)}]\s*;')
# A mutex's own lock or unlock as a statement of its own (a weak_ptr's lock() is always
# used for its value, so it is never one).
RAW_LOCKING = re.compile(r'(?:^|(?<=[;{}]))\s*(?:this\s*->\s*)?(\w+)\s*(?:\.|->)\s*'
                         r'(lock|lock_shared|unlock|unlock_shared)\s*\(\s*\)\s*;', re.M)
FUNCTION_TYPE = r'(?:\bstd::function\s*<[^;{}]*?>)'
FUNCTION_ALIAS = re.compile(r'\busing\s+(\w+)\s*=\s*' + FUNCTION_TYPE + r'\s*;'
                            r'|\btypedef\s+' + FUNCTION_TYPE + r'\s*(\w+)\s*;')


def function_types(aliases):
    """The pattern of a type that is a std::function: written so, or an alias of one."""
    names = '|'.join(sorted(re.escape(a) for a in aliases))
    return FUNCTION_TYPE if not names else r'(?:%s|\b(?:\w+\s*::\s*)*(?:%s)\b(?!\s*::))' % (FUNCTION_TYPE, names)


def declared_functions(text, types):
    """The names the text declares with a std::function type as a statement of their
    own: members and locals (const, references and pointers too). A parameter is none:
    a function that runs its caller's code under its lock (a list edit handed in) does
    so on purpose."""
    rx = re.compile(r'(?:' + types + r')\s*(?:const\s*)?[&*]*\s*(\w+)\s*(?=[;={\[])')
    return set(rx.findall(text)) - {'operator'}


def function_aliases(root):
    aliases = set()
    for path in source_files(root):
        with open(path, encoding='utf-8', errors='replace') as f:
            text = code_only(f.read())
        aliases.update(a or b for a, b in FUNCTION_ALIAS.findall(text))
    return aliases


def function_containers(text, aliases):
    """The names the text declares as containers of std::functions."""
    return set(re.findall(r'<[^;{}]*?' + function_types(aliases) + r'[^;{}]*?>\s*(\w+)\s*[;{=]', text))


def function_members(root, aliases=()):
    """The engine's members (names ending in '_') that are std::functions or containers
    of them."""
    names = set()
    types = function_types(aliases)
    for path in source_files(root):
        with open(path, encoding='utf-8', errors='replace') as f:
            text = code_only(f.read())
        names.update(n for n in declared_functions(text, types) | function_containers(text, aliases)
                     if n.endswith('_'))
    return names


def local_functions(clean, members, aliases):
    """The names of the file by which a std::function is called: what the file declares
    with such a type, a copy of a member, a loop variable over a container of them."""
    names = declared_functions(clean, function_types(aliases))
    if members:
        copy = re.compile(r'\bauto\s*(?:const\s*)?&{0,2}\s*(\w+)\s*=\s*(?:std::move\s*\(\s*)?(?:this\s*->\s*)?'
                          r'(?:%s)\s*[;)]' % '|'.join(sorted(re.escape(m) for m in members)))
        names |= set(copy.findall(clean))
    held = function_containers(clean, aliases) | set(members)
    names |= function_containers(clean, aliases)
    if held:
        loop = re.compile(r'\bfor\s*\(\s*(?:const\s+)?auto\s*(?:const\s*)?&{0,2}\s*(\w+)\s*:\s*(?:this\s*->\s*)?'
                          r'(?:%s)\s*\)' % '|'.join(sorted(re.escape(h) for h in held)))
        names |= set(loop.findall(clean))
    return names - members


def source_files(root):
    for base in SOURCE_DIRS:
        for folder, _, files in os.walk(os.path.join(root, base)):
            for name in sorted(files):
                if name.endswith(EXTENSIONS):
                    yield os.path.join(folder, name)


def called(names):
    """A call of one of the std::functions of these names."""
    alternatives = '|'.join(sorted(re.escape(m) for m in names))
    return re.compile(r'(?<![\w.>:])(?:this\s*->\s*)?(?:' + alternatives + r')\s*(?:\[[^\]\n]*\]\s*)?'
                      r'(?:\.\s*operator\s*\(\s*\)\s*)?\('
                      r'|\bstd\s*::\s*invoke\s*\(\s*(?:this\s*->\s*)?(?:' + alternatives + r')\b')


def callout_patterns(members):
    patterns = [(what, re.compile(rx)) for what, rx in CALLOUTS]
    if members:
        patterns.append(('a std::function member', called(members)))
    return patterns


NOT_FUNCTIONS = {'if', 'for', 'while', 'switch', 'catch', 'return', 'sizeof', 'alignof', 'decltype', 'operator',
                 'static_assert', 'defined', 'noexcept', 'throw', 'new', 'delete'}
FUNCTION_HEAD = re.compile(r'((?:\b\w+\s*::\s*)*)(?<![\w~])(\w+)\s*\(')
FUNCTION_TAIL = re.compile(r'\s*(?:(?:const|noexcept|override|final|volatile|&&|&)\s*)*(?:->\s*[\w:<>,*&\s]+?)?\{')


def closing(text, pos):
    """The position just after the bracket that closes the one at pos."""
    opening, close = text[pos], {'(': ')', '{': '}'}[text[pos]]
    depth = 0
    for i in range(pos, len(text)):
        if text[i] == opening:
            depth += 1
        elif text[i] == close:
            depth -= 1
            if depth == 0:
                return i + 1
    return len(text)


def function_bodies(clean):
    """(name, class, body) of each function the text defines: a name after a type (a word,
    '*', '&' or '>'), its parameters, its qualifiers and a body in braces (with the
    bodies of its lambdas blanked). Lambdas, control statements and a constructor's
    member initializers are none."""
    bodies = []
    for m in FUNCTION_HEAD.finditer(clean):
        name = m.group(2)
        qualifier = [q.strip() for q in m.group(1).split('::') if q.strip()]
        if name in NOT_FUNCTIONS:
            continue
        before = clean[max(0, m.start() - 200):m.start()].rstrip()
        if not before or not (before[-1].isalnum() or before[-1] in '_*&>'):
            continue
        if re.search(r'\b(?:return|else|case|new|throw|co_return|co_await)$', before):
            continue
        after = closing(clean, m.end() - 1)
        tail = FUNCTION_TAIL.match(clean, after)
        if tail is None:
            continue
        brace = tail.end() - 1
        bodies.append((name, qualifier[-1] if qualifier else None,
                       without_lambdas(clean[brace:closing(clean, brace)])))
    return bodies


LAMBDA_HEAD = re.compile(r'\]\s*(?:\((?:[^()]|\([^()]*\))*\)\s*)?(?:(?:mutable|noexcept)\s*)*'
                         r'(?:->\s*[\w:<>,*&\s]+?)?\{')


def without_lambdas(body):
    """The body with the bodies of the lambdas it makes blanked: a lambda may run
    later, on another thread (a post, a timer, a reply), so the function that makes it
    is not taken as calling what the lambda calls."""
    out = list(body)
    for m in LAMBDA_HEAD.finditer(body):
        brace = m.end() - 1
        if out[brace] != '{':
            continue  # inside a lambda already blanked
        for i in range(brace + 1, closing(body, brace) - 1):
            if out[i] != '\n':
                out[i] = ' '
    return ''.join(out)


def own_helper_pattern(helpers):
    """A call of one of the file's own functions: no object before it, this->, or the
    class the file defines it in."""
    alternatives = '|'.join(sorted(re.escape(n) for n, _ in helpers))
    qualified = '|'.join(sorted(r'\b%s\s*::\s*%s' % (re.escape(c), re.escape(n)) for n, c in helpers if c))
    return re.compile(r'(?:(?<![\w.>:~])(?:this\s*->\s*)?(?:' + alternatives + r')' +
                      (r'|' + qualified if qualified else '') + r')\s*\(')


def file_patterns(clean, patterns):
    """The patterns, and the file's own functions that call out through one of them or
    through another such function of the file."""
    bodies = function_bodies(clean)
    helpers = set()
    while True:
        current = patterns + ([('a function of this file that calls out', own_helper_pattern(helpers))]
                              if helpers else [])
        found = {(name, cls) for name, cls, body in bodies if (name, cls) not in helpers
                 and any(rx.search(body) for _, rx in current)}
        if not found:
            return current
        helpers |= found


def check_text(text, patterns, members=frozenset(), aliases=frozenset()):
    """[(line, what, lock name, lock line)] for the calls made while a lock is held.
    `members` and `aliases`: the engine's std::function members and the names it gives
    the std::function type."""
    clean = code_only(text)
    locals_ = local_functions(clean, set(members), aliases)
    if locals_:
        patterns = patterns + [('a std::function', called(locals_))]
    patterns = file_patterns(clean, patterns)
    events = []
    for m in re.finditer(r'[{}]', clean):
        events.append((m.start(), 0, m.group(0), None))
    for m in LOCK_DECL.finditer(clean):
        name, arguments = (m.group(1), m.group(2)) if m.group(1) else (m.group(3), m.group(4))
        held = 'defer_lock' not in arguments and 'try_to_lock' not in arguments
        events.append((m.start(), 1, 'decl', (name, held)))
    for m in RAW_LOCKING.finditer(clean):
        events.append((m.start(1), 2, 'unlock' if m.group(2).startswith('un') else 'lock', m.group(1)))
    calls = set()  # one report a call, also when two patterns see it
    for what, rx in patterns:
        for m in rx.finditer(clean):
            if m.end() not in calls:
                calls.add(m.end())
                events.append((m.start(), 3, 'call', what))
    events.sort(key=lambda e: (e[0], e[1]))

    def line_of(pos):
        return clean.count('\n', 0, pos) + 1

    depth = 0
    locks = []  # [name, depth, held, line]
    found = []
    for pos, _, kind, detail in events:
        if kind == '{':
            depth += 1
        elif kind == '}':
            locks = [l for l in locks if l[1] < depth]
            depth -= 1
        elif kind == 'decl':
            name, held = detail
            locks.append([name, depth, held, line_of(pos)])
        elif kind in ('unlock', 'lock'):
            guards = [l for l in locks if l[0] == detail]
            for l in guards:
                l[2] = kind == 'lock'
            if not guards and kind == 'lock':
                # A mutex locked by hand: held until its unlock() or the end of the block.
                locks.append([detail, depth, True, line_of(pos)])
        elif kind == 'call':
            held = [l for l in locks if l[2]]
            if held:
                # The call as written, with the object it is made through.
                receiver = re.search(r'[\w.:>-]*$', clean[clean.rfind('\n', 0, pos) + 1:pos]).group(0)
                found.append((line_of(pos), detail, held[-1][0], held[-1][3],
                              receiver + clean[pos:clean.find('(', pos)]))
    return found


def check(root):
    """(exit status, what to print) of the check over the tree at root."""
    aliases = function_aliases(root)
    members = function_members(root, aliases)
    patterns = callout_patterns(members)
    bad = []
    for path in source_files(root):
        rel = os.path.relpath(path, root)
        with open(path, encoding='utf-8', errors='replace') as f:
            text = f.read()
        for line, what, lock, lock_line, call in check_text(text, patterns, members, aliases):
            callee = re.sub(r'\s+', '', call)
            if (rel, callee) in ALLOWED:
                continue
            bad.append(f'{rel}:{line}: {callee}(...) calls {what} while "{lock}" '
                       f'(taken at line {lock_line}) is held')
    if bad:
        return 1, 'locks held across a call out of their owner:\n' + '\n'.join(bad)
    return 0, 'call-out check: no lock is held across a call out of its owner'


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--root', default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = parser.parse_args()
    status, text = check(args.root)
    print(text)
    return status


if __name__ == '__main__':
    sys.exit(main())
