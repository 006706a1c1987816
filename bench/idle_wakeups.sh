#!/usr/bin/env bash
# How often an idle engine wakes: starts dransel-host, adds IDLE_TASKS HTTP tasks
# (default 100) that stay stopped, starts the host again so that it loads them from
# their records as at any start, lets it settle, then counts every thread's voluntary
# context switches (/proc/PID/task/*/status) over IDLE_SECONDS (default 30). Nothing
# talks to the host while it is counted. Prints the wake-ups a second per thread name
# and in all, against what the engine's designed loops make: the thread pool's pass
# (a 10 ms pause inside the pass and a 20 ms pause after it: two waits in about 30 ms)
# and the 100 ms waits of the file, settings and reporter threads.
#
# Usage: bench/idle_wakeups.sh [build-dir]   (default: build-bench, a RelWithDebInfo
# build configured with -DBENCH=ON on first use). BENCH_CORES (default 6,7) pins the host.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
[[ "$build" = /* ]] || build=$(pwd)/$build
cores=${BENCH_CORES:-6,7}
seconds=${IDLE_SECONDS:-30}
tasks=${IDLE_TASKS:-100}

# shellcheck source=bench/lib/dransel_host.sh
source bench/lib/dransel_host.sh
build_dransel_host "$build"
dir=$(mktemp -d)
trap 'stop_dransel_host; rm -rf "$dir"' EXIT

# The tasks point at a port nothing listens on; they are never started.
start_dransel_host "$host" "$dir/home" "$cores"
/usr/bin/python3 bench/lib/command_client.py add "$tasks" "http://127.0.0.1:9/file.bin" "$dir/save"
stop_dransel_host
start_dransel_host "$host" "$dir/home" "$cores"
sleep 5

snapshot() {
  for status in /proc/"$host_pid"/task/*/status; do
    local tid=${status%/status}
    tid=${tid##*/}
    printf '%s %s %s\n' "$tid" "$(tr ' ' '_' < "/proc/$host_pid/task/$tid/comm" 2>/dev/null || echo gone)" \
      "$(sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "$status" 2>/dev/null || echo 0)"
  done
}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
snapshot > "$dir/before"
sleep "$seconds"
snapshot > "$dir/after"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

/usr/bin/python3 - "$dir/before" "$dir/after" "$seconds" "$tasks" "$load_before" "$load_after" <<'PY'
import collections, sys
def read(path):
    rows = {}
    for line in open(path):
        tid, name, count = line.split()
        rows[tid] = (name, int(count or 0))
    return rows
before, after = read(sys.argv[1]), read(sys.argv[2])
seconds = float(sys.argv[3])
by_name = collections.defaultdict(lambda: [0, 0])
for tid, (name, count) in after.items():
    start = before.get(tid, (name, 0))[1]   # a thread born in the window counts whole
    by_name[name][0] += 1
    by_name[name][1] += count - start
total = sum(c for _, c in by_name.values())
print(f"idle dransel-host with {sys.argv[4]} stopped tasks, {seconds:.0f} s; "
      f"load (1/5/15 min) before {sys.argv[5]}, after {sys.argv[6]}")
print(f"{'thread':16} {'threads':>7} {'wake-ups/s':>10}")
for name, (threads, count) in sorted(by_name.items(), key=lambda kv: -kv[1][1]):
    if count:
        print(f"{name:16} {threads:7d} {count / seconds:10.1f}")
quiet = sum(t for t, c in by_name.values() if c == 0)
print(f"{'(never woke)':16} {quiet:7d} {0:10.1f}")
designed = 2 * 1000 / 30 + 3 * 1000 / 100
print(f"total: {total / seconds:.1f} wake-ups/s; designed loops: {designed:.1f}/s "
      f"(thread pool 2 waits a ~30 ms pass: {2000 / 30:.1f}/s; file, settings, reporter "
      f"one 100 ms wait each: 30.0/s)")
PY
