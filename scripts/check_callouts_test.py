#!/usr/bin/env python3
"""Test of the call-out check (scripts/check_callouts.py).

Plants a table of engine sources in a small tree of its own (with a header of listener
interfaces, and a compile_commands.json of its own), runs the check over it once, and
expects each source to be named on exactly the lines its case gives (none for a legal
one: the recommended forms among them); then over the legal sources alone (exit 0) and
over a tree without a compile_commands.json (exit 2). The real tree is never touched
(that it passes is the clang_checks test). Exits 0 when every case behaves.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_callouts  # noqa: E402
import clang_tree  # noqa: E402

HOOKS = 'Dransel/include/hooks.hpp'
SUPPORT = {
    HOOKS: '''#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>
struct nat_session_sink {
    virtual ~nat_session_sink() = default;
    virtual void on_avail(int addr, int reason) = 0;
    virtual void on_fail(int reason) = 0;
    virtual int remote_addr() = 0;
};
struct direct_sink : nat_session_sink {
    void on_avail(int addr, int reason) override {}
    void on_fail(int reason) override {}
    int remote_addr() override { return 0; }
};
struct player_delegate {
    virtual ~player_delegate() = default;
    virtual void playerDidEnd() = 0;
};
struct shape { virtual ~shape() = default; virtual int area() const { return 0; } };
namespace reporter { void report(const char* path); }
struct proxy_transfer { std::string sync_send_request(std::string const& json); };
using done_handler = std::function<void(int)>;
struct spin { void lock(); void unlock(); };
struct spin_guard { explicit spin_guard(spin& s); ~spin_guard(); };
void post(std::function<void()> const& job);
''',
}

# The start of every planted file: the listener header and a class with a mutex, a
# std::function member and the things an engine class keeps.
HEAD = '''#include "Dransel/include/hooks.hpp"
struct m {
    void f();
    void g();
    std::mutex mutex_;
    std::shared_mutex table_;
    std::function<void(int)> listener_;
    std::map<int, done_handler> handlers_;
    void (*hook_)(int) = nullptr;
    void (m::*step_)(int) = nullptr;
    nat_session_sink* sink_ = nullptr;
    player_delegate* delegate_ = nullptr;
    proxy_transfer* transfer_ = nullptr;
    shape* shape_ = nullptr;
    spin spin_;
    std::weak_ptr<direct_sink> owner_;
};
'''


def case(what, name, body, lines, head=HEAD):
    """A case: its text (the head, then the body) and its lines counted from the body's
    first line."""
    offset = head.count('\n')
    return (what, 'Dransel/src/%s.cpp' % name, head + body, [offset + n for n in lines])


# (what it shows, file, text, the lines the check must name)
CASES = [
    case('a sink told under a lock_guard', 'sink',
         'void m::f() {\n    std::lock_guard lock(mutex_);\n    sink_->on_avail(1, 2);\n}\n', [3]),
    case('a std::function member under a using alias of std::lock_guard', 'alias',
         'using guard = std::lock_guard<std::mutex>;\nvoid m::f() {\n    guard held(mutex_);\n    listener_(1);\n}\n',
         [4]),
    case('an alias template of std::unique_lock', 'alias_template',
         'template <class M> using hold = std::unique_lock<M>;\nvoid m::f() {\n    hold<std::mutex> h(mutex_);\n'
         '    listener_.operator()(1);\n}\n', [4]),
    case('a lock made by a macro, a lock object made with auto', 'macro',
         '#define HOLD(x) std::lock_guard<std::mutex> held_lock(x)\nvoid m::f() {\n    HOLD(mutex_);\n'
         '    listener_(1);\n}\nvoid m::g() {\n    auto lock = std::shared_lock(table_);\n    sink_->on_fail(2);\n}\n',
         [4, 8]),
    case('a lock and a call split over lines', 'split',
         'void m::f() {\n    std::lock_guard<\n        std::mutex>\n        lock(mutex_);\n    sink_\n'
         '        ->on_avail(1,\n                   2);\n}\n', [5]),
    case('a std::function reached through an expression or a container, a function pointer, a member pointer',
         'stored',
         'void m::f() {\n    std::scoped_lock lock(mutex_, table_);\n    auto it = handlers_.find(1);\n'
         '    it->second(1);\n    hook_(2);\n    (this->*step_)(3);\n    std::invoke(listener_, 4);\n'
         '    handlers_[1](5);\n    for (auto& [key, h] : handlers_)\n        h(key);\n}\n',
         [4, 5, 6, 7, 8, 10]),
    case('a std::function kept in a local of a named type, and its copy', 'local',
         'done_handler make();\nvoid m::f() {\n    done_handler tell = make();\n    auto copy = listener_;\n'
         '    std::lock_guard lock(mutex_);\n    tell(1);\n    copy(2);\n}\n', [6, 7]),
    case('the file\'s own helper defined inside its class, called with its class\'s name', 'helper',
         'struct manager {\n    void tell(int t) { sink_->on_fail(t); }\n    void run() {\n'
         '        std::lock_guard lock(mutex_);\n        manager::tell(1);\n        this->tell(2);\n    }\n'
         '    nat_session_sink* sink_ = nullptr;\n    std::mutex mutex_;\n};\n', [5, 6]),
    case('a helper of a helper of the file', 'nested',
         'static void deep(nat_session_sink* s) { s->on_fail(1); }\nstatic void middle(nat_session_sink* s) { deep(s); }\n'
         'void m::f() {\n    std::lock_guard lock(mutex_);\n    middle(sink_);\n}\n', [5]),
    case('a listener through a derived class, and a delegate', 'derived',
         'void m::f() {\n    std::lock_guard lock(mutex_);\n    if (auto s = owner_.lock()) s->on_avail(1, 2);\n'
         '    delegate_->playerDidEnd();\n}\n', [3, 4]),
    case('between a mutex\'s own lock() and unlock()', 'raw',
         'void m::f() {\n    mutex_.lock();\n    sink_->on_fail(1);\n    mutex_.unlock();\n    sink_->on_fail(2);\n'
         '    table_.lock_shared();\n    listener_(3);\n    table_.unlock_shared();\n    listener_(4);\n}\n', [3, 7]),
    case('a unique_lock let go and taken back', 'relock',
         'void m::f() {\n    std::unique_lock<std::mutex> lock(mutex_);\n    lock.unlock();\n    listener_(1);\n'
         '    lock.lock();\n    listener_(2);\n}\n', [6]),
    case('the tree\'s own lock type', 'own_lock',
         'void m::f() {\n    spin_guard held(spin_);\n    listener_(1);\n}\n', [3]),
    case('a statistics report and the proxy\'s exchange', 'named',
         'void m::f() {\n    std::lock_guard lock(mutex_);\n    reporter::report("x");\n'
         '    transfer_->sync_send_request("{}");\n}\n', [3, 4]),
    case('a function template\'s body', 'template',
         'template <class T> void tell_all(m& owner, T value) {\n    std::lock_guard lock(owner.mutex_);\n'
         '    owner.listener_(value);\n}\n', [3]),
    # Legal: the recommended forms and the calls beside a lock that are none.
    case('the calls queued under the lock and run after it', 'queued',
         'void m::f() {\n    std::vector<std::function<void()>> pending;\n    {\n        std::lock_guard lock(mutex_);\n'
         '        pending.push_back([this] { listener_(1); });\n        pending.push_back([s = sink_] { s->on_fail(2); });\n'
         '    }\n    for (auto& call : pending) call();\n}\n', []),
    case('a copy taken under the lock and called after it', 'copied',
         'void m::f() {\n    std::function<void(int)> tell;\n    {\n        std::lock_guard lock(mutex_);\n'
         '        tell = listener_;\n    }\n    tell(1);\n}\nvoid m::g() {\n    std::unique_lock lock(mutex_);\n'
         '    auto copy = listener_;\n    lock.unlock();\n    copy(2);\n}\n', []),
    case('a deferred lock, a weak_ptr\'s lock and a caller\'s edit handed in', 'deferred',
         'void m::f() {\n    std::unique_lock lock(mutex_, std::defer_lock);\n    sink_->on_fail(1);\n'
         '    if (auto s = owner_.lock()) s->on_fail(2);\n}\n'
         'void edit(std::mutex& mu, std::function<void(int&)> const& change, int& v) {\n'
         '    std::lock_guard lock(mu);\n    change(v);\n}\n', []),
    case('a lambda posted under the lock, another object\'s method of a helper\'s name', 'posted',
         'struct counter { void tell(int) {} };\nstatic void tell(nat_session_sink* s) { s->on_fail(1); }\n'
         'void m::f() {\n    counter c;\n    std::lock_guard lock(mutex_);\n    post([this] { sink_->on_fail(1); });\n'
         '    c.tell(2);\n    int n = sink_ ? shape_->area() : 0;\n    (void)n;\n}\n', []),
    case('a plain method named like a std::function member, a listener\'s other method', 'plain',
         'struct counter {\n    void listener_() {}\n    void run() {\n        std::lock_guard lock(mutex_);\n'
         '        listener_();\n        int a = sink_->remote_addr();\n        (void)a;\n    }\n'
         '    std::mutex mutex_;\n    nat_session_sink* sink_ = nullptr;\n};\n', []),
    case('a lock of one function and the calls of the next, names in comments and texts', 'apart',
         'void m::f() {\n    std::lock_guard lock(mutex_);\n    // sink_->on_fail(1);\n    const char* t = "listener_(1)";\n'
         '    (void)t;\n}\nvoid m::g() { sink_->on_fail(2); listener_(3); }\n', []),
    ('a source outside the engine', 'Corbelle/Other.cpp',
     HEAD + 'void m::f() {\n    std::lock_guard lock(mutex_);\n    listener_(1);\n}\n', []),
    ('a source the compiler cannot read through', 'Dransel/src/broken.cpp', '#include "Dransel/missing.hpp"\nint n();\n', [0]),
]


def main():
    return clang_tree.run_table(check_callouts.check, CASES, SUPPORT, 'call-out check test')


if __name__ == '__main__':
    sys.exit(main())
