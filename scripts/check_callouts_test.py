#!/usr/bin/env python3
"""Test of the call-out check (scripts/check_callouts.py).

A table of function bodies, each with the calls the check must report (by line) or
none; then the whole check, in this process, on one copy of the engine's sources, with
one offending body at a time planted in a file of one of its folders (the file put back
after): each must fail and name that file and line. The real tree is never touched (that it passes is the callout_check test). Exits 0 when every case behaves.
"""

import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import check_callouts  # noqa: E402

MEMBERS = {'listener_', 'abort_', 'handlers_'}
ALIASES = {'done_handler'}

# (what it shows, the text, the lines the check must report)
CASES = [
    ('a sink told under a lock_guard',
     'void m::f() {\n'
     '    std::lock_guard lock(table_lock_);\n'
     '    if (sink != nullptr) sink->on_avail(addr, 1);\n'
     '}\n', [3]),
    ('a std::function member called under a typed lock_guard',
     'void m::f() {\n'
     '    std::lock_guard<std::recursive_mutex> lock(mutex_);\n'
     '    listener_(value);\n'
     '}\n', [3]),
    ('the engine table called under a lock',
     'int f() {\n'
     '    std::unique_lock lock(entry_mutex);\n'
     '    return engine_table.get().release();\n'
     '}\n', [3]),
    ('a handler called in a nested block of the locked scope',
     'void m::f() {\n'
     '    std::scoped_lock lock(a_, b_);\n'
     '    for (auto& h : hs) {\n'
     '        if (h.handler) h.handler->handle_io(p);\n'
     '    }\n'
     '}\n', [4]),
    ('a broker called after the lock was let go again and taken back',
     'void m::f() {\n'
     '    std::unique_lock<std::mutex> lock(mutex_);\n'
     '    lock.unlock();\n'
     '    broker->notify_peers(h, r);\n'
     '    lock.lock();\n'
     '    broker->notify_peers(h, r);\n'
     '}\n', [6]),
    ('calls after the locked block ended',
     'void m::f() {\n'
     '    {\n'
     '        std::lock_guard lock(mutex_);\n'
     '        copy = listener_;\n'
     '    }\n'
     '    listener_(1);\n'
     '    subject->on_recv(record);\n'
     '}\n', []),
    ('a deferred lock holds nothing',
     'void m::f() {\n'
     '    std::unique_lock lock(mutex_, std::defer_lock);\n'
     '    sink->on_fail(1);\n'
     '}\n', []),
    ('calls named in comments and texts, and a member of that name read, not called',
     'void m::f() {\n'
     '    std::lock_guard lock(mutex_);\n'
     '    // sink->on_avail(addr, 1) comes later\n'
     '    log("listener_(x)");\n'
     '    bool const set = static_cast<bool>(listener_);\n'
     '    other.listener_(2);\n'
     '}\n', []),
    ('calls on the lines of a digit separator and of wide character literals',
     'void m::f() {\n'
     '    std::lock_guard lock(mutex_);\n'
     '    int n = 1\'000; sink->on_avail(addr, n); char c = \'x\';\n'
     '    if (c == L\'"\') listener_(c);\n'
     '}\n', [3, 4]),
    ('the lock of one function does not reach the next',
     'void m::f() {\n'
     '    std::lock_guard lock(mutex_);\n'
     '}\n'
     'void m::g() { target->on_recv(record); }\n', []),
    ('a sink told through the file\'s own helper under the table lock',
     'void manager::on_avail(peer_id const& remote, sockaddr_in const& addr, int type) {\n'
     '    nat_session_sink* const sink = find_connecting_request(remote);\n'
     '    if (sink != nullptr) sink->on_avail(addr, type);\n'
     '}\n'
     'void manager::do_run() {\n'
     '    std::lock_guard lock(table_lock_);\n'
     '    for (auto const& key : keys) {\n'
     '        if (status == ns_succeeded) on_avail(key, remote, remote_type);\n'
     '        else this->on_fail(key, remote_type);\n'
     '    }\n'
     '}\n'
     'void manager::on_fail(peer_id const& remote, int type) { tell(remote, type); }\n'
     'static void tell(peer_id const& remote, int type) { listener_(type); }\n', [8, 9]),
    ('the calls of a listener through other names',
     'void m::f() {\n'
     '    std::lock_guard lock(table_lock_);\n'
     '    found->second->on_avail(addr, 1);\n'
     '    requests_[key]->on_fail(2);\n'
     '    record->notify_peers(task_id_);\n'
     '    transmit->handle_io(packet);\n'
     '    observer.on_recv(datagram);\n'
     '}\n', [3, 4, 5, 6, 7]),
    ('statistics reports under a lock',
     'void m::f() {\n'
     '    std::lock_guard lock(table_lock_);\n'
     '    statistics_->labin_reporter_traversalinfo(own_type);\n'
     '    reporter::report(path.c_str());\n'
     '    pool_->report_conn_statistic();\n'
     '}\n', [3, 4, 5]),
    ('helpers that do not call out, a helper\'s lambda run later, and another object\'s function of a helper\'s name',
     'void m::schedule() {\n'
     '    asio::post(io_, [this] { sink_->on_avail(addr, 1); });\n'
     '}\n'
     'int m::count() const { return static_cast<int>(sessions_.size()); }\n'
     'void m::tell(int type) { sink_->on_fail(type); }\n'
     'void m::f() {\n'
     '    std::lock_guard lock(table_lock_);\n'
     '    schedule();\n'
     '    int const n = count();\n'
     '    other.tell(n);\n'
     '    peers::tell(n);\n'
     '}\n', []),
    ('calls under shared locks and a lock made with auto',
     'void m::f() {\n'
     '    std::shared_lock lock(table_mutex_);\n'
     '    sink->on_avail(addr, 1);\n'
     '}\n'
     'void m::g() {\n'
     '    std::shared_lock<std::shared_mutex> lock{table_mutex_};\n'
     '    listener_(1);\n'
     '}\n'
     'void m::h() {\n'
     '    auto lock = std::unique_lock(mutex_);\n'
     '    broker->notify_peers(h, r);\n'
     '}\n', [3, 7, 11]),
    ('calls between a mutex\'s own lock() and unlock()',
     'void m::f() {\n'
     '    mutex_.lock();\n'
     '    sink->on_fail(1);\n'
     '    mutex_.unlock();\n'
     '    sink->on_fail(2);\n'
     '    table_->lock_shared();\n'
     '    observer.on_recv(datagram);\n'
     '    table_->unlock_shared();\n'
     '    observer.on_recv(datagram);\n'
     '}\n', [3, 7]),
    ('a weak pointer\'s lock() takes no lock',
     'void m::f() {\n'
     '    auto strong = owner_.lock();\n'
     '    if (auto s = owner_.lock()) s->count();\n'
     '    sink->on_fail(1);\n'
     '}\n', []),
    ('a member copied, a function kept in a local, a member of a named function type',
     'using done_handler = std::function<void()>;\n'
     'struct m { done_handler finished; };\n'
     'void m::f() {\n'
     '    auto callback = listener_;\n'
     '    std::function<void(int)> tell = make_teller();\n'
     '    std::lock_guard lock(mutex_);\n'
     '    callback(1);\n'
     '    tell(2);\n'
     '    finished();\n'
     '}\n', [7, 8, 9]),
    ('a member called through operator() and std::invoke, a stored list of them',
     'void m::f() {\n'
     '    std::lock_guard lock(mutex_);\n'
     '    listener_.operator()(1);\n'
     '    std::invoke(listener_, 2);\n'
     '    for (auto const& h : handlers_) h(3);\n'
     '    handlers_[0](4);\n'
     '}\n', [3, 4, 5, 6]),
    ('the file\'s own helper called with its class\'s name',
     'void m::tell(int type) { sink_->on_fail(type); }\n'
     'void m::f() {\n'
     '    std::lock_guard lock(table_lock_);\n'
     '    m::tell(1);\n'
     '    peers::tell(2);\n'
     '}\n', [4]),
    ('a copy called after the lock, and a caller\'s edit handed in as a parameter',
     'bool m::move(std::function<void(Lists&)> const& change) {\n'
     '    auto callback = listener_;\n'
     '    {\n'
     '        std::lock_guard lock(mutex_);\n'
     '        change(lists_);\n'
     '    }\n'
     '    callback(1);\n'
     '    return true;\n'
     '}\n', []),
]


def table_cases():
    patterns = check_callouts.callout_patterns(MEMBERS)
    failures = 0
    for what, text, lines in CASES:
        got = [line for line, *_ in check_callouts.check_text(text, patterns, MEMBERS, ALIASES)]
        if got != lines:
            print(f'FAIL {what}: reported lines {got}, expected {lines}')
            failures += 1
        else:
            print(f'ok   {what}')
    return failures


# (the file of the copy a body is planted in, the body, its line that must be named):
# one planted body in each folder of the engine the check reads.
PLANTED = [
    ('Dransel/src/utility/clock.cpp',
     ['void planted_callout(sink_type* sink) {',
      '    std::lock_guard<std::mutex> lock(planted_mutex);',
      '    sink->on_fail(1);',
      '}'], 3, 'sink->on_fail(...)'),
    ('Dransel/host/host_reports.cpp',
     ['void planted_report(std::string const& path) {',
      '    std::lock_guard lock(planted_mutex);',
      '    reporter::report(path.c_str());',
      '}'], 3, 'reporter::report(...)'),
    ('Dransel/DownloadSerivce/ZelTaskManager.cpp',
     ['static void planted_tell(nat_session_sink* s) { s->on_avail(address, 1); }',
      'void planted_run(nat_session_sink* s) {',
      '    std::scoped_lock lock(planted_mutex);',
      '    planted_tell(s);',
      '}'], 4, 'planted_tell(...)'),
    ('Dransel/src/net_io/net_io_subject.cpp',
     ['void planted_shared(nat_session_sink* s) {',
      '    std::shared_lock lock(planted_mutex);',
      '    s->on_avail(address, 1);',
      '}'], 3, 's->on_avail(...)'),
    ('Dransel/src/logger/download_ini_file.cpp',
     ['void planted_copy() {',
      '    planted_mutex.lock();',
      '    auto callback = abort_;',
      '    callback();',
      '    planted_mutex.unlock();',
      '}'], 4, 'callback(...)'),
]


def planted_cases():
    """Each planted body in one copy of the engine's sources, the check run over the copy
    in this process; the file is put back after its case."""
    failures = 0
    with tempfile.TemporaryDirectory() as copy:
        for base in check_callouts.SOURCE_DIRS:
            shutil.copytree(os.path.join(ROOT, base), os.path.join(copy, base))
        for target, planted, line, call in PLANTED:
            path = os.path.join(copy, target)
            with open(path, encoding='utf-8') as f:
                original = f.read()
            lines = original.split('\n')
            with open(path, 'w', encoding='utf-8') as f:
                f.write('\n'.join(lines + planted))
            status, output = check_callouts.check(copy)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(original)
            want = f'{target}:{len(lines) + line}: {call}'
            if status != 1 or want not in output:
                print(f'FAIL planted call in {target}: exit {status}, expected 1 and "{want}" in:\n{output}')
                failures += 1
            else:
                print(f'ok   planted call in {target} of a copy of the tree is reported')
    return failures


def main():
    failures = table_cases() + planted_cases()
    print('call-out check test: ' + ('all cases behave' if failures == 0 else f'{failures} case(s) failed'))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
