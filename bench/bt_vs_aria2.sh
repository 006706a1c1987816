#!/usr/bin/env bash
# The engine's BitTorrent download through dransel-host against aria2c, in one run:
#
#  1. Swarm: --seeders aria2c seeders (default 16), each on its own loopback address
#     (127.0.0.10, 127.0.0.11, ...) and limited to --seed-limit upload (default 1M, aria2's
#     MiB/s), announcing to one opentracker on 127.0.0.1. dransel-host and an aria2c
#     leecher (fresh folder, 127.0.0.5, --seed-time=0) are started together; each one's
#     time to complete is taken and its files checked with sha1sum. Prints both times,
#     engine / aria2c (target <= 1.1), and the engine's rate while both ran and after
#     aria2c finished.
#  2. Single fast seeder: one unlimited aria2c seeder on 127.0.0.2 (a fresh tracker); the
#     engine leeches alone, then aria2c alone; both times and their ratio as they are,
#     with the time from the start command to the first byte of "/play" on the first
#     file's play_url and that read's rate (curl, while the task downloads), and the
#     "/play" rate of the complete file afterwards.
#
# The engine is driven through "/command" as the interface layer drives it: command 4
# with network type 1 and the machine's free memory (parameters 3 and 5; the free memory
# sizes the engine's piece cache), add type 10, manage 8 (both files, a save folder),
# manage 1, then a query every 50 ms until progress 1000. The host runs with HOME in a
# temporary folder whose "kxkernel.ini" turns the access-token check off, leaves
# statistics_host empty and lets peers on 127.0.0.0/8 in ([deployment]
# allow_loopback_peers=1); each engine run starts a fresh host. Every process started
# here is stopped by its pid and the temporary folder removed on exit; all traffic stays
# on 127.0.0.0/8. No pass/fail: the figures are printed.
#
# Usage: bench/bt_vs_aria2.sh [--size MB] [--seeders N] [--seed-limit RATE] [--only swarm|single]
#                             [--diagnose] [--keep-logs] [--timeout S] [--host PROGRAM] [build-dir]
#   --size: content size in MB of 10^6 bytes (default 200); build-dir: a RelWithDebInfo
#   build with -DBENCH=ON (default build-bench), configured on first use; --host runs that
#   dransel-host instead of building one; --diagnose turns the engine's kernel, peer,
#   connector and tracker logs on; --keep-logs copies each run's host log and engine logs
#   to bt_vs_aria2.logs/<run>/ in the current folder; --timeout bounds each leech
#   (seconds, default 900); --only runs one of the two parts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

size_mb=200
seeders=16
seed_limit=1M
keep_logs=0
build=build-bench
host=
diagnose=0
timeout=900
only=
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size_mb=${2%M}; shift 2 ;;
    --seeders) seeders=$2; shift 2 ;;
    --seed-limit) seed_limit=$2; shift 2 ;;
    --keep-logs) keep_logs=1; shift ;;
    --host) host=$2; shift 2 ;;
    --diagnose) diagnose=1; shift ;;
    --timeout) timeout=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) build=$1; shift ;;
  esac
done
[ "$seeders" -ge 1 ] && [ "$seeders" -le 200 ] || { echo "--seeders: 1..200" >&2; exit 2; }

for tool in aria2c opentracker mktorrent transmission-show curl sha1sum /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "'$tool' is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

# shellcheck source=bench/lib/dransel_host.sh
. bench/lib/dransel_host.sh
if [ -z "$host" ]; then
  build_dransel_host "$build"
  host=$root/$build/Dransel/host/dransel-host
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/bt_vs_aria2.XXXXXX")
chmod 0755 "$dir"  # opentracker reads its chroot folder as "nobody"
pids=()
tracker_pid=
cleanup() {
  stop_dransel_host
  for p in "${pids[@]}" $tracker_pid; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}" $tracker_pid; do wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

free_port() {
  /usr/bin/python3 -c 'import socket,sys; s=socket.socket(); s.bind((sys.argv[1],0)); print(s.getsockname()[1])' "$1"
}

# The content: two files of pseudo-random bytes in one folder, 256 KiB pieces.
size=$((size_mb * 1000 * 1000))
first=$((size * 3 / 5))
mkdir -p "$dir/seed/content"
/usr/bin/python3 - "$dir/seed/content" "$size" "$first" <<'PY'
import random, sys
r = random.Random(54)
out, size, first = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for name, n in (("first.bin", first), ("second.bin", size - first)):
    with open(f"{out}/{name}", "wb") as f:
        while n > 0:
            k = min(n, 1 << 24)
            f.write(r.randbytes(k))
            n -= k
PY
(cd "$dir/seed/content" && sha1sum first.bin second.bin) > "$dir/sums"

# make_torrent NAME: a torrent of the content announcing to the current tracker port.
make_torrent() {
  mktorrent -l 18 -a "http://127.0.0.1:$tport/announce" -o "$dir/$1.torrent" "$dir/seed/content" >/dev/null
}
# start_tracker NAME: a fresh opentracker on a new port of 127.0.0.1 (no peers listed from
# an earlier run) and the torrent $dir/NAME.torrent naming it; sets `hash`.
start_tracker() {
  if [ -n "$tracker_pid" ]; then kill "$tracker_pid"; wait "$tracker_pid" 2>/dev/null || true; fi
  tport=$(free_port 127.0.0.1)
  make_torrent "$1"
  hash=$(transmission-show "$dir/$1.torrent" | sed -n 's/^ *Hash: *\([0-9a-f]\{40\}\).*/\1/p')
  mkdir -p "$dir/tracker-$1"
  chmod 0755 "$dir/tracker-$1"
  echo "$hash" > "$dir/tracker-$1/whitelist.txt"
  chmod 0644 "$dir/tracker-$1/whitelist.txt"
  echo "access.whitelist whitelist.txt" > "$dir/tracker-$1/opentracker.conf"
  opentracker -i 127.0.0.1 -p "$tport" -P "$tport" -A 127.0.0.1 -f "$dir/tracker-$1/opentracker.conf" \
    -d "$dir/tracker-$1" >"$dir/tracker-$1.log" 2>&1 &
  tracker_pid=$!
}

# start_seeder TORRENT ADDRESS LIMIT: an aria2c seeder of the content on ADDRESS,
# announcing every 2 s; its pid goes to `pids`.
seeder_logs=()
start_seeder() {
  local port log
  port=$(free_port "$2")
  log=$dir/seeder-$2.log
  aria2c --no-conf=true --dir="$dir/seed" --check-integrity=true --bt-hash-check-seed=true --seed-ratio=0.0 \
    --enable-dht=false --enable-dht6=false --enable-peer-exchange=false --bt-enable-lpd=false \
    --disable-ipv6=true --listen-port="$port" --interface="$2" --bt-external-ip="$2" \
    --bt-max-peers=0 --max-overall-upload-limit="$3" --file-allocation=none --bt-tracker-interval=2 \
    --summary-interval=0 --console-log-level=warn --log="$log" --log-level=notice \
    "$1" >/dev/null 2>&1 &
  pids+=($!)
  seeder_logs+=("$log")
}
# wait_seeders: until every seeder started has checked its copy (bounded).
wait_seeders() {
  local log
  for log in "${seeder_logs[@]}"; do
    for _ in $(seq 1200); do
      grep -q "Verification finished successfully" "$log" 2>/dev/null && break
      sleep 0.1
    done
    grep -q "Verification finished successfully" "$log" || { echo "a seeder did not check its copy: $log" >&2; exit 1; }
  done
  sleep 2.5  # one announce interval: every seeder is listed
  seeder_logs=()
}

# The leech races, driven from Python: the engine through one kept /command connection,
# aria2c as a child process; each prints one JSON line of timings.
cat >"$dir/race.py" <<'PY'
import http.client, json, os, signal, subprocess, sys, threading, time, urllib.parse

args = json.loads(sys.argv[1])
deadline = time.monotonic() + args["timeout"]

class Control:
    def __init__(self, base):
        p = urllib.parse.urlsplit(base)
        self.host, self.port = p.hostname, p.port
        self.conn = None
    def command(self, obj):
        body = urllib.parse.urlencode({"data": json.dumps(obj)})
        for attempt in (0, 1):
            if self.conn is None:
                self.conn = http.client.HTTPConnection(self.host, self.port, timeout=10)
            try:
                self.conn.request("POST", "/command", body, {"Content-Type": "application/x-www-form-urlencoded"})
                resp = self.conn.getresponse()
                text = resp.read().decode()
                break
            except (BrokenPipeError, ConnectionResetError, http.client.RemoteDisconnected):
                self.conn.close()
                self.conn = None
                if attempt == 1:
                    raise
        if resp.will_close:
            self.conn.close()
            self.conn = None
        if resp.status != 200 or not text.startswith("resp="):
            sys.exit(f"race: /command answered {resp.status} to {obj}")
        return json.loads(urllib.parse.unquote_plus(text[5:]))

def aria2_leecher(label):
    a = args["aria2"]
    os.makedirs(a["dir"], exist_ok=True)
    cmd = ["aria2c", "--no-conf=true", f"--dir={a['dir']}", "--seed-time=0", "--enable-dht=false",
           "--enable-dht6=false", "--enable-peer-exchange=false", "--bt-enable-lpd=false", "--disable-ipv6=true",
           f"--listen-port={a['port']}", f"--interface={a['address']}", f"--bt-external-ip={a['address']}",
           "--file-allocation=none", "--summary-interval=0", "--console-log-level=warn",
           f"--on-bt-download-complete={a['hook']}", f"--log={a['log']}", "--log-level=notice", args["torrent"]]
    return subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

result = {}

def run_engine(start_event):
    c = Control(os.environ["BASE"])
    # Network up, and the machine's free memory (KiB, as the engine reads it), which
    # sizes the engine's piece cache: the interface layer sends both before a download
    # (its figure is the kernel's free RAM, which /proc/meminfo shows as MemFree).
    free_kib = next(int(line.split()[1]) for line in open("/proc/meminfo") if line.startswith("MemFree:"))
    c.command({"cmd": 4, "param": {"global_params": [{"key_id": 3, "value": 1},
                                                     {"key_id": 5, "value": min(free_kib, 0xFFFFFFFF)}]}})
    reply = c.command({"cmd": 1, "param": {"task_list": [{"task_type": 10, "url": args["torrent"], "type": 0}]}})
    entry = reply["data"]["task_list"][0]
    if entry["error_code"] != 0:
        sys.exit(f"race: adding the torrent answered {entry}")
    h = entry["infohash"]
    os.makedirs(args["engine_dir"], exist_ok=True)
    reply = c.command({"cmd": 3, "param": {"infohash": h, "key_id": 8, "save_path": args["engine_dir"],
                                           "file_list": ["first.bin", "second.bin"]}})
    if reply["data"]["error_code"] != 0:
        sys.exit(f"race: manage 8 answered {reply}")
    start_event.wait()
    t0 = time.monotonic()
    result["engine_start"] = t0
    reply = c.command({"cmd": 3, "param": {"infohash": h, "key_id": 1}})
    if reply["data"]["error_code"] != 0:
        sys.exit(f"race: manage 1 answered {reply}")
    q = {"cmd": 2, "param": {"mode": 1 | 2 | 8, "file_mode": 4 | 16, "infohash_list": [{"infohash": h}]}}
    player = None
    samples = []
    while time.monotonic() < deadline:
        info = c.command(q)["data"]["task_info_list"][0]
        now = time.monotonic()
        samples.append((round(now - t0, 2), info.get("download_progress"), info.get("download_speed")))
        if args.get("play") and player is None:
            urls = [f["play_url"] for f in info.get("file_list", []) if f.get("file_name") == "first.bin"]
            if urls and urls[0]:
                player = subprocess.Popen(["curl", "-sS", "-f", "--max-time", str(int(args["timeout"])),
                                           "-o", "/dev/null", "-w", "%{time_starttransfer} %{size_download} %{time_total}",
                                           urls[0]], stdout=subprocess.PIPE, text=True)
                result["play_started"] = now - t0
                result["play_url"] = urls[0]
        if info.get("download_progress") == 1000:
            result["engine_time"] = now - t0
            break
        time.sleep(0.05)
    else:
        result["engine_time"] = None
    result["engine_samples"] = samples[:: max(1, len(samples) // 40)]
    if player is not None:
        out, _ = player.communicate(timeout=max(1, deadline - time.monotonic()))
        first_byte, got, total = out.split()
        result["play_first_byte"] = result["play_started"] + float(first_byte)
        result["play_bytes"] = int(float(got))
        result["play_seconds"] = float(total)
        result["play_rc"] = player.returncode

def run_aria2(start_event):
    start_event.wait()
    t0 = time.monotonic()
    p = aria2_leecher("aria2")
    try:
        p.wait(timeout=max(1, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    stamp = args["aria2"]["stamp"]
    if os.path.exists(stamp):
        # The hook stamps CLOCK_MONOTONIC, the same clock as time.monotonic().
        result["aria2_time"] = float(open(stamp).read()) - t0
    else:
        result["aria2_time"] = None
    result["aria2_rc"] = p.returncode

go = threading.Event()
threads = []
if args.get("engine_dir"):
    threads.append(threading.Thread(target=run_engine, args=(go,)))
if args.get("aria2"):
    threads.append(threading.Thread(target=run_aria2, args=(go,)))
for t in threads:
    t.start()
time.sleep(0.5)  # the engine's add and manage 8 are done by then
go.set()
for t in threads:
    t.join()
print(json.dumps(result))
PY

# The aria2c completion hook stamps the monotonic clock.
cat >"$dir/done.py" <<'PY'
import sys, time
open(sys.argv[1], "w").write(repr(time.monotonic()))
PY

# race NAME ENGINE(0|1) ARIA2(0|1) PLAY(0|1) TORRENT: one run; its JSON in $dir/NAME.json.
race() {
  local name=$1 engine=$2 aria=$3 play=$4 torrent=$5 home=$dir/home-$1 aport=
  local engine_dir= aria_json=null
  if [ "$engine" = 1 ]; then
    mkdir -p "$home/Documents"
    {
      printf '[participation]\nforce_check_web_token=0\n'
      [ "$diagnose" = 1 ] && printf 'enable_kernel_dump=1\nenable_peer_dump=1\nenable_connector_dump=1\nenable_bt_tracker_dump=1\n'
      printf '[deployment]\nallow_loopback_peers=1\nstatistics_host=\n'
    } > "$home/Documents/kxkernel.ini"
    start_dransel_host "$host" "$home" 2-7
    engine_dir=$dir/engine-$name
  fi
  if [ "$aria" = 1 ]; then
    aport=$(free_port 127.0.0.5)
    printf '#!/bin/sh\nexec /usr/bin/python3 %s %s\n' "$dir/done.py" "$dir/aria2-$name.stamp" > "$dir/hook-$name.sh"
    chmod +x "$dir/hook-$name.sh"
    aria_json="{\"dir\": \"$dir/aria2-$name\", \"port\": $aport, \"address\": \"127.0.0.5\",
      \"hook\": \"$dir/hook-$name.sh\", \"stamp\": \"$dir/aria2-$name.stamp\", \"log\": \"$dir/aria2-$name.log\"}"
  fi
  taskset -c 2-7 /usr/bin/python3 "$dir/race.py" "{\"torrent\": \"$torrent\", \"timeout\": $timeout,
    \"engine_dir\": \"$engine_dir\", \"play\": $([ "$play" = 1 ] && echo true || echo false),
    \"aria2\": $aria_json}" > "$dir/$name.json"
  if [ "$engine" = 1 ]; then
    if [ "$play" = 1 ]; then
      # The complete file read again through /play.
      local url
      url=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("play_url",""))' "$dir/$name.json")
      if [ -n "$url" ]; then
        curl -sS -f --max-time 600 -o /dev/null -w '%{size_download} %{time_total} %{time_starttransfer}\n' "$url" \
          > "$dir/$name.replay" || echo "0 1 0" > "$dir/$name.replay"
      fi
    fi
    if [ "$keep_logs" = 1 ]; then
      mkdir -p "$root/bt_vs_aria2.logs/$name"
      cp -r "$home/host.log" "$home/Documents" "$root/bt_vs_aria2.logs/$name/" 2>/dev/null || true
    fi
    stop_dransel_host
    check_files "engine ($name)" "$engine_dir"
  fi
  [ "$aria" = 1 ] && check_files "aria2c ($name)" "$dir/aria2-$name"
  return 0
}
# check_files LABEL FOLDER: both files under FOLDER (or FOLDER/content) against the source.
check_files() {
  local where=$2
  [ -f "$where/first.bin" ] || where=$2/content
  if (cd "$where" 2>/dev/null && sha1sum -c --quiet "$dir/sums" >/dev/null 2>&1); then
    echo "$1: files checked (sha1sum)"
  else
    echo "$1: FILES DIFFER OR MISSING under $2: $(cd "$2" 2>/dev/null && find . -type f | head -5 | tr '\n' ' ')"
  fi
}

echo "content: $size bytes in two files (first.bin $first bytes), 256 KiB pieces"

# 1. The swarm.
if [ "$only" != single ]; then
start_tracker swarm
for i in $(seq 0 $((seeders - 1))); do
  start_seeder "$dir/swarm.torrent" "127.0.0.$((10 + i))" "$seed_limit"
done
wait_seeders
echo "swarm: $seeders aria2c seeders, each uploading at most $seed_limit/s, one opentracker"
race swarm 1 1 0 "$dir/swarm.torrent"
for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
pids=()
fi

# 2. One fast seeder: the engine, then aria2c.
if [ "$only" != swarm ]; then
start_tracker single
start_seeder "$dir/single.torrent" 127.0.0.2 0
wait_seeders
race single-engine 1 0 1 "$dir/single.torrent"
race single-aria2 0 1 0 "$dir/single.torrent"
fi

/usr/bin/python3 - "$dir" "$size" "$seeders" "$seed_limit" <<'PY'
import json, os, sys
d, size, seeders, limit = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
def load(name):
    path = os.path.join(d, name + ".json")
    return json.load(open(path)) if os.path.exists(path) else None
def rate(t):
    return f"{size / t / 1e6:7.2f} MB/s" if t else "    n/a"
def secs(t):
    return f"{t:7.2f} s" if t is not None else " did not complete"
s = load("swarm") or {}
e, a = s.get("engine_time"), s.get("aria2_time")
if s:
    print(f"swarm ({seeders} seeders at {limit}/s each), started together:")
    print(f"  engine (dransel-host) : {secs(e)}  {rate(e)}")
    print(f"  aria2c                : {secs(a)}  {rate(a)}")
    if e and a:
        print(f"  engine / aria2c       : {e / a:7.3f}   (target <= 1.1)")
        # The engine's own rate while aria2c also leeched, and after aria2c finished
        # (from its progress samples, in thousandths of the content).
        both = [x for x in s["engine_samples"] if x[0] <= a]
        if both and a < e:
            t1, p1 = both[-1][0], both[-1][1]
            print(f"  engine while both ran : {size * p1 / 1000 / t1 / 1e6:7.2f} MB/s; after aria2c finished: "
                  f"{size * (1000 - p1) / 1000 / (e - t1) / 1e6:.2f} MB/s")
    print(f"  engine progress samples (s, progress, rate B/s): {s.get('engine_samples')}")
se, sa = load("single-engine"), load("single-aria2")
if se is None or sa is None:
    sys.exit(0)
e, a = se.get("engine_time"), sa.get("aria2_time")
print("single unlimited aria2c seeder, one leecher at a time:")
print(f"  engine (dransel-host) : {secs(e)}  {rate(e)}")
print(f"  aria2c                : {secs(a)}  {rate(a)}")
if e and a:
    print(f"  engine / aria2c       : {e / a:7.3f}   (as is: the per-peer pacing bounds it)")
if "play_first_byte" in se:
    print(f"  /play while downloading: first byte {se['play_first_byte'] * 1000:.0f} ms after the start command, "
          f"{se['play_bytes']} bytes at {se['play_bytes'] / se['play_seconds'] / 1e6:.2f} MB/s (curl rc {se['play_rc']})")
else:
    print("  /play while downloading: no play_url seen")
replay = os.path.join(d, "single-engine.replay")
if os.path.exists(replay):
    got, total, first = open(replay).read().split()
    print(f"  /play of the complete file: {int(float(got))} bytes at {float(got) / float(total) / 1e6:.2f} MB/s, "
          f"first byte {float(first) * 1000:.0f} ms")
print(f"  engine progress samples (s, progress, rate B/s): {se.get('engine_samples')}")
PY
