"""Wake-ups of running processes, per process and per thread name.

A thread's wake-ups are its context switches (voluntary + involuntary, from
/proc/PID/task/TID/status): a thread that sleeps and is woken, or is put aside while it
runs, counts one each time. An idle program's count is the number of times its
threads woke up to look for work.

    snapshot(pid) -> {tid: (name, switches)}
    wakeups(before, after, seconds) -> (per_second_total, {name: (threads, per_second)})

A thread born in the window counts whole; one that ended in it is lost (its count is
gone with it), which an idle program hardly has.
"""

import collections
import os


def _switches(status_path):
    total = 0
    with open(status_path) as status:
        for line in status:
            if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                total += int(line.split(":", 1)[1])
    return total


def snapshot(pid):
    rows = {}
    base = f"/proc/{pid}/task"
    for tid in os.listdir(base):
        try:
            with open(f"{base}/{tid}/comm") as comm:
                name = comm.read().strip().replace(" ", "_")
            rows[tid] = (name, _switches(f"{base}/{tid}/status"))
        except OSError:
            continue  # the thread ended between the listing and the read
    return rows


def wakeups(before, after, seconds):
    by_name = collections.defaultdict(lambda: [0, 0])
    for tid, (name, count) in after.items():
        start = before.get(tid, (name, 0))[1]
        by_name[name][0] += 1
        by_name[name][1] += count - start
    total = sum(count for _, count in by_name.values())
    return total / seconds, {name: (threads, count / seconds) for name, (threads, count) in by_name.items()}
