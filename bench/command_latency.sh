#!/usr/bin/env bash
# Latency of "/command" with COMMAND_LATENCY_TASKS (default 1000) tasks in the engine,
# against aria2c's JSON-RPC with as many downloads, in one run.
#
# dransel-host starts under a HOME of its own (access-token check off, UPnP off, no DHT
# router) and is given the tasks through its own "/command" as a user's client adds them:
# HTTP tasks (cmd 1, a hundred to a command) for http://127.0.0.1:9/file-<i>.bin, left
# stopped. aria2c starts with its RPC server on 127.0.0.1 (--enable-rpc
# --rpc-listen-all=false) and as many paused HTTP downloads of the same URLs from a
# session file; no download is started on either side and nothing leaves loopback.
# COMMAND_LATENCY_BEFORE names a second dransel-host program (an older build), started
# beside the first with the same tasks, so that the two are measured in the same run.
#
# The query each side answers is the progress of every task:
#   dransel-host  cmd 2 with mode 27 (progress, speed, status, last_error) and no
#                 infohash_list: every task, as a download list asks for its rows;
#   aria2c        aria2.tellWaiting(0, <tasks>, [gid, status, completedLength,
#                 totalLength, downloadSpeed, errorCode]): every paused download with its
#                 progress (the two lengths), speed, status and error. tellActive would
#                 list none of them (nothing runs) and getGlobalStat reads no task.
# Each query is an HTTP POST on a fresh connection (the host's control server serves one
# request a connection); its time runs from the connect until the whole answer has
# arrived (what the client then takes to decode it is left out). 20 warm-up queries a
# side, then COMMAND_LATENCY_ROUNDS rounds (default 3); in each round every side, in an
# order that turns round by round, answers COMMAND_LATENCY_COUNT queries (default 500)
# back to back and as many more each after a random pause of 0 to 40 ms (as a client's
# own timer falls anywhere in the engine's pass). Prints each round's p50 per side and,
# over all rounds, p50, p90, p99 and max per side, the difference of the two hosts' p50s
# and the load before and after.
#
# A command waits for a pass of the engine's thread pool (the message pipe runs in it):
# after each pass the pool pauses 30 ms (20 ms, plus the 10 ms a pass would spend
# between its high-priority resources, none being registered; thread_pool.cpp), and a
# command that comes during that pause waits for its end; one that comes while the pool
# sleeps for want of work wakes it at once. So back to back, a query takes about one
# pass; with the random pauses, often less.
#
# Usage: bench/command_latency.sh [build-dir]   (default: build-bench, a RelWithDebInfo
# build configured with -DBENCH=ON on first use; a Release tree such as build-release,
# configured with -DCMAKE_BUILD_TYPE=Release -DBENCH=ON, is built the same way: only
# dransel-host). DRANSEL_HOST names a ready-made program instead of building one (this
# and COMMAND_LATENCY_BEFORE, when relative, from the folder the script is run in).
# BENCH_CORES (default 6,7) pins the programs and the client. For example, the host
# before a change against the host after it:
#
#   git worktree add --detach ../old <commit>
#   cmake -S ../old -B ../old/build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
#   ninja -C ../old/build-release dransel-host
#   COMMAND_LATENCY_BEFORE=../old/build-release/Dransel/host/dransel-host \
#     bench/command_latency.sh build-release
set -euo pipefail
before=${COMMAND_LATENCY_BEFORE:-}
[ -z "$before" ] || [[ "$before" = /* ]] || before=$(pwd)/$before
ready=${DRANSEL_HOST:-}
[ -z "$ready" ] || [[ "$ready" = /* ]] || ready=$(pwd)/$ready
cd "$(dirname "$0")/.."
build=${1:-build-bench}
[[ "$build" = /* ]] || build=$(pwd)/$build
cores=${BENCH_CORES:-6,7}
count=${COMMAND_LATENCY_COUNT:-500}
rounds=${COMMAND_LATENCY_ROUNDS:-3}
tasks=${COMMAND_LATENCY_TASKS:-1000}
command -v aria2c >/dev/null || { echo "aria2c is missing (scripts/setup.sh installs it)" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before" ] || { echo "COMMAND_LATENCY_BEFORE: no program at $before" >&2; exit 1; }

# shellcheck source=bench/lib/dransel_host.sh
source bench/lib/dransel_host.sh
if [ -n "$ready" ]; then
  host=$ready
else
  build_dransel_host "$build"
fi

dir=$(mktemp -d)
host_pids=()
aria_pid=
cleanup() {
  local p
  for p in "${host_pids[@]}"; do host_pid=$p; stop_dransel_host; done
  if [ -n "$aria_pid" ]; then kill -TERM "$aria_pid" 2>/dev/null || true; wait "$aria_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

# The hosts: "label base" lines for the client.
sides=()
start_dransel_host "$host" "$dir/after" "$cores"
host_pids+=("$host_pid")
sides+=("dransel-host" "$BASE")
if [ -n "$before" ]; then
  start_dransel_host "$before" "$dir/before" "$cores"
  host_pids+=("$host_pid")
  sides+=("dransel-host before" "$BASE")
fi

# aria2c's paused downloads, one a task, and its RPC server on a free loopback port.
mkdir -p "$dir/aria2c"
for ((i = 0; i < tasks; i++)); do
  printf 'http://127.0.0.1:9/file-%d.bin\n gid=%016x\n pause=true\n' "$i" "$((i + 1))"
done > "$dir/aria2c/session.txt"
aria_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
taskset -c "$cores" aria2c --enable-rpc --rpc-listen-all=false --rpc-listen-port="$aria_port" --no-conf \
  --quiet --input-file="$dir/aria2c/session.txt" --dir="$dir/aria2c" --disable-ipv6=true \
  --enable-dht=false --enable-dht6=false --bt-enable-lpd=false --file-allocation=none \
  < /dev/null > "$dir/aria2c/log" 2>&1 &
aria_pid=$!
sides+=("aria2c" "http://127.0.0.1:$aria_port")

echo "load (1/5/15 min) before: $(cut -d' ' -f1-3 /proc/loadavg)"
PYTHONPATH="$(pwd)/bench/lib${PYTHONPATH:+:$PYTHONPATH}" taskset -c "$cores" /usr/bin/python3 - \
  "$tasks" "$count" "$rounds" "$dir/save" "${sides[@]}" <<'PY'
import hashlib, http.client, json, random, statistics, sys, time, urllib.parse
import command_client

tasks, count, rounds, save = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
sides = list(zip(sys.argv[5::2], sys.argv[6::2]))   # (label, base)
URL = "http://127.0.0.1:9/file-%d.bin"
BOUND = 120   # seconds for a side's tasks to be listed: longer is a failure
BATCH = 100   # tasks an add command carries

HOST_QUERY = {"cmd": 2, "param": {"mode": 1 | 2 | 8 | 16, "file_mode": 0}}
ARIA_KEYS = ["gid", "status", "completedLength", "totalLength", "downloadSpeed", "errorCode"]

def is_aria(label):
    return label == "aria2c"

def request(label):
    """The path, body and content type of a side's progress query of every task."""
    if is_aria(label):
        body = json.dumps({"jsonrpc": "2.0", "id": "q", "method": "aria2.tellWaiting",
                           "params": [0, tasks, ARIA_KEYS]})
        return "/jsonrpc", body.encode(), "application/json"
    body = urllib.parse.urlencode({"data": json.dumps(HOST_QUERY)})
    return "/command", body.encode(), "application/x-www-form-urlencoded"

def listed(label, raw):
    """How many tasks an answer lists."""
    if is_aria(label):
        return len(json.loads(raw)["result"])
    text = raw.decode()
    if not text.startswith("resp="):
        raise SystemExit("%s: answer without resp=: %r" % (label, text[:200]))
    return len(json.loads(urllib.parse.unquote_plus(text[len("resp="):]))["data"].get("task_info_list", []))

def post(base, what):
    """One query on a fresh connection: (seconds from the connect until the whole answer
    had arrived, the answer's bytes)."""
    path, body, kind = what
    parsed = urllib.parse.urlsplit(base)
    conn = http.client.HTTPConnection(parsed.hostname, parsed.port, timeout=30)
    try:
        start = time.perf_counter()
        conn.request("POST", path, body, {"Content-Type": kind})
        resp = conn.getresponse()
        raw = resp.read()
        took = time.perf_counter() - start
        if resp.status != 200:
            raise SystemExit("%s: status %d" % (base, resp.status))
        return took, raw
    finally:
        conn.close()

def add_host_tasks(label, base):
    control = command_client.Control(base)
    for first in range(0, tasks, BATCH):
        entries = []
        for i in range(first, min(tasks, first + BATCH)):
            url = URL % i
            entries.append({"task_type": 2, "url": url, "save_path": save,
                            "infohash": hashlib.sha1(url.encode()).hexdigest().upper()})
        reply = control.command({"cmd": 1, "param": {"task_list": entries}})
        refused = [e for e in reply["data"]["task_list"] if e["error_code"] != 0]
        if refused:
            raise SystemExit("%s: add refused: %s" % (label, refused[:3]))

def wait_listed(label, base):
    start = time.monotonic()
    while True:
        try:
            if listed(label, post(base, request(label))[1]) == tasks:
                return
        except (OSError, http.client.HTTPException, KeyError, ValueError):
            pass   # aria2c still loading its session
        if time.monotonic() - start > BOUND:
            raise SystemExit("%s did not list its %d tasks within %d s" % (label, tasks, BOUND))
        time.sleep(0.05)

for label, base in sides:
    if not is_aria(label):
        add_host_tasks(label, base)
    wait_listed(label, base)

def timed(label, base, n, pause):
    what = request(label)
    ms = []
    for _ in range(n):
        if pause:
            time.sleep(random.uniform(0, 0.04))
        took, raw = post(base, what)
        ms.append(took * 1000)
    if listed(label, raw) != tasks:   # the last answer still lists every task
        raise SystemExit("%s: an answer lists %d tasks, not %d" % (label, listed(label, raw), tasks))
    return ms

for label, base in sides:
    timed(label, base, 20, False)

MODES = (("back to back", False), ("random pause", True))
samples = {(label, mode): [] for label, _ in sides for mode, _ in MODES}
round_p50 = {(label, mode): [] for label, _ in sides for mode, _ in MODES}
for r in range(rounds):
    order = sides[r % len(sides):] + sides[:r % len(sides)]
    for mode, pause in MODES:
        for label, base in order:
            ms = timed(label, base, count, pause)
            samples[(label, mode)] += ms
            round_p50[(label, mode)].append(statistics.median(ms))

def pct(ms, p):
    ms = sorted(ms)
    return ms[min(len(ms) - 1, len(ms) * p // 100)]

print("progress query of all %d tasks, fresh connection each; %d rounds of %d queries a side and mode"
      % (tasks, rounds, count))
for mode, _ in MODES:
    print("-- %s" % mode)
    for label, _ in sides:
        ms = samples[(label, mode)]
        print("%-20s p50 %6.2f ms  p90 %6.2f ms  p99 %6.2f ms  max %7.2f ms  (p50 each round: %s)" %
              (label, statistics.median(ms), pct(ms, 90), pct(ms, 99), max(ms),
               " ".join("%.2f" % v for v in round_p50[(label, mode)])))
    labels = [label for label, _ in sides]
    if "dransel-host before" in labels:
        now = statistics.median(samples[("dransel-host", mode)])
        was = statistics.median(samples[("dransel-host before", mode)])
        print("dransel-host p50 - before's: %+.2f ms (one pass of the engine's pool: 30 ms)" % (now - was))
    aria = statistics.median(samples[("aria2c", mode)])
    print("dransel-host p50 / aria2c's: %.2f" % (statistics.median(samples[("dransel-host", mode)]) / aria))
PY
echo "load (1/5/15 min) after: $(cut -d' ' -f1-3 /proc/loadavg)"
