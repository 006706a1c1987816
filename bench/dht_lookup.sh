#!/usr/bin/env bash
# How fast a bare magnet link finds its peers through the DHT alone, against aria2c, in
# one run on one swarm, inside a private network namespace (the script re-runs itself
# under `unshare -n`):
#
#  1. Swarm (scripts/lib/dht_swarm.sh): eight aria2c DHT nodes on 127.0.2.1 ...
#     127.0.9.1:6881, node 8 seeding a 4 MiB torrent made without any tracker.
#  2. Engine: dransel-host in a temporary HOME whose "kxkernel.ini" names the first node
#     as its only DHT router (dht_routers=127.0.2.1), lets peers on 127.0.0.0/8 in, keeps
#     the access-token check and UPnP off and logs its kernel and DHT lines. Network up
#     (command 4), the magnet link holding only "xt" added (type 5) and started; from the
#     start command: the first DHT peers at the download manager's scheduler ("async
#     announce callback" in "kxkernel.diagnose"), the end of the get_peers lookup that
#     found them ("DONE|type=get_peers"; the first lookup's end and the count of lookups
#     are printed too) and the metadata (the query lists the file); then, as the
#     interface layer does, the file chosen into a save folder (manage 8) and the task
#     started again, and the content complete (progress 1000).
#  3. aria2c, started with the engine's start command so that both meet the swarm in the
#     same state: a leecher given the same magnet link and the same single entry point
#     (--dht-entry-point=127.0.2.1:6881, a fresh DHT file); its time from its start to
#     its first peer (the first "Connecting to" a peer in its info log), to the metadata
#     ("Download complete: [MEMORY][METADATA]") and to the content (the first "The
#     download was complete." after that; its "Download complete:" of the file comes
#     only when it stops seeding, at the end).
#  Steps 2 and 3 run twice on the one swarm: "cold", right after the swarm started (its
#  first node, the router, may not know the others yet), and "warm", after the first
#  round, each with a fresh host (new HOME: a new node id, no saved state) and a fresh
#  leecher (127.0.0.5, then 127.0.0.6). Each leecher keeps running (and seeding) to the
#  end, so that its DHT node still answers in the warm round; the cold round's host is
#  stopped, the warm one takes its DHT port on 127.0.0.1.
#
# Prints, for each round, the engine's times, aria2c's, and the ratios engine / aria2c of
# the first peer, the metadata and the complete content.
# Targets: first peers under 3 s, lookup end under 5 s. No pass/fail: the figures are
# printed. Every process started here is stopped by its pid and the temporary folder
# removed on exit; all traffic stays on 127.0.0.0/8.
#
# Usage: bench/dht_lookup.sh [--host PROGRAM] [--timeout S] [--keep-logs] [build-dir]
#   build-dir: a RelWithDebInfo build with -DBENCH=ON (default build-bench), configured
#   on first use; --host runs that dransel-host instead of building one; --timeout bounds
#   each side's wait (seconds, default 120); --keep-logs leaves the temporary folder
#   (the host's, the nodes' and the leecher's logs) in place and prints its name.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ -z "${DHT_LOOKUP_NETNS:-}" ]; then
  exec unshare -n env DHT_LOOKUP_NETNS=1 bash "$0" "$@"
fi
ip link set lo up

build=build-bench
host=
timeout=120
keep_logs=0
while [ $# -gt 0 ]; do
  case "$1" in
    --host) host=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --keep-logs) keep_logs=1; shift ;;
    *) build=$1; shift ;;
  esac
done

# shellcheck source=scripts/lib/host_road.sh
source scripts/lib/host_road.sh
# shellcheck source=scripts/lib/dht_swarm.sh
source scripts/lib/dht_swarm.sh
# shellcheck source=bench/lib/dransel_host.sh
source bench/lib/dransel_host.sh
road_need aria2c mktorrent curl /usr/bin/python3 || exit 1
if [ -z "$host" ]; then
  build_dransel_host "$build"
  host=$root/$build/Dransel/host/dransel-host
fi
[ -x "$host" ] || { echo "no dransel-host program at '$host'" >&2; exit 1; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/dht_lookup.XXXXXX")
node_pids=()
leecher_pids=()
cleanup() {
  stop_dransel_host
  for pid in "${leecher_pids[@]}" "${node_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ "$keep_logs" = 1 ]; then echo "kept $dir"; else rm -rf "$dir"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# 1. The swarm.
dht_swarm_start "$dir" 8 || exit 1
echo "swarm: eight aria2c DHT nodes on 127.0.2.1-127.0.9.1:6881, node 8 seeds $hash"

# 2 and 3, once on the swarm just started ("cold": its nodes still learning each other)
# and once more on the same swarm afterwards ("warm"), each time with a fresh engine
# (new HOME, so a new DHT node id and no saved state) and a fresh aria2c leecher.
round() { # NAME LEECHER_ADDRESS
  local name=$1 address=$2 home=$dir/home-$1 leech=$dir/leech-$1 times line aria2_start aria2_first=none
  local first_peer lookup_end metadata first_lookup_end lookups complete aria2_times aria2_metadata aria2_complete
  mkdir -p "$home/Documents" "$leech"
  cat > "$home/Documents/kxkernel.ini" <<INI
[participation]
force_check_web_token=0
enable_kernel_dump=1
enable_dht_dump=1
[deployment]
allow_loopback_peers=1
dht_routers=127.0.2.1
statistics_host=
INI
  start_dransel_host "$host" "$home" 2-7

  # The aria2c leecher starts as the engine gets its start command.
  aria2_start=$(date +%s.%N)
  aria2c --no-conf=true --enable-dht=true --enable-dht6=false --disable-ipv6=true --interface="$address" \
    --dht-listen-port=6881 --dht-file-path="$leech/dht.dat" --dht-entry-point=127.0.2.1:6881 \
    --listen-port=6990 --bt-enable-lpd=false --enable-peer-exchange=false --bt-save-metadata=false \
    --follow-torrent=mem --summary-interval=0 --file-allocation=none --seed-ratio=0.0 --dir="$leech" \
    --log="$leech/aria2.log" --log-level=info "magnet:?xt=urn:btih:$hash" > "$leech/stdout.log" 2>&1 &
  leecher_pids+=($!)
  times=$(/usr/bin/python3 bench/lib/command_client.py magnet "$hash" "$home/Documents/kxkernel.diagnose" "$timeout" \
    "$dir/save-$name")
  first_peer=$(sed -n 's/^first_peer //p' <<<"$times")
  lookup_end=$(sed -n 's/^lookup_end //p' <<<"$times")
  metadata=$(sed -n 's/^metadata //p' <<<"$times")
  first_lookup_end=$(sed -n 's/^first_lookup_end //p' <<<"$times")
  lookups=$(sed -n 's/^lookups //p' <<<"$times")
  complete=$(sed -n 's/^complete //p' <<<"$times")
  stop_dransel_host

  for _ in $(seq $((timeout * 20))); do
    line=$(grep -m 1 -E "Connecting to 127\.[0-9.]+:[0-9]+" "$leech/aria2.log" 2>/dev/null || true)
    if [ -n "$line" ]; then
      # aria2's log lines begin "YYYY-MM-DD HH:MM:SS.ffffff".
      aria2_first=$(/usr/bin/python3 -c '
import datetime, sys
stamp = datetime.datetime.strptime(" ".join(sys.argv[1].split()[:2]), "%Y-%m-%d %H:%M:%S.%f")
print(f"{stamp.timestamp() - float(sys.argv[2]):.3f}")' "$line" "$aria2_start")
      break
    fi
    kill -0 "${leecher_pids[-1]}" 2>/dev/null || break
    sleep 0.05
  done

  # aria2c's metadata and content, from its log (waited for up to the timeout).
  aria2_times=$(/usr/bin/python3 - "$leech/aria2.log" "$aria2_start" "$timeout" "${leecher_pids[-1]}" <<'PY'
import datetime, os, sys, time
log, start, timeout, pid = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
def stamp(line):
    # aria2's log lines begin "YYYY-MM-DD HH:MM:SS.ffffff".
    return datetime.datetime.strptime(" ".join(line.split()[:2]), "%Y-%m-%d %H:%M:%S.%f").timestamp() - start
metadata = content = None
while time.time() - start < timeout and content is None:
    try:
        lines = open(log, errors="replace").read().splitlines()
    except OSError:
        lines = []
    for line in lines:
        if metadata is None and "Download complete: [MEMORY][METADATA]" in line:
            metadata = stamp(line)
        elif metadata is not None and content is None and "The download was complete." in line:
            content = stamp(line)
    try:
        os.kill(pid, 0)
    except OSError:
        break
    if content is None:
        time.sleep(0.1)
fmt = lambda v: f"{v:.3f}" if v is not None else "none"
print(fmt(metadata), fmt(content))
PY
)
  read -r aria2_metadata aria2_complete <<<"$aria2_times"

  echo "$name: engine: first DHT peer at the scheduler ${first_peer} s (target < 3 s)," \
    "end of the lookup that found it ${lookup_end} s (target < 5 s), metadata ${metadata} s, complete ${complete} s"
  echo "$name: engine: first get_peers lookup ended at ${first_lookup_end} s; ${lookups} lookups ended by then"
  echo "$name: aria2c: first peer ${aria2_first} s, metadata ${aria2_metadata} s, complete ${aria2_complete} s"
  ratio() { # WHAT ENGINE ARIA2C
    if [ "$2" != none ] && [ "$3" != none ]; then
      /usr/bin/python3 -c 'import sys; a, b = map(float, sys.argv[3:]); print(f"{sys.argv[1]}: engine / aria2c {sys.argv[2]}: {a / b:.2f}" if b > 0 else f"{sys.argv[1]}: aria2c {sys.argv[2]} 0 s")' \
        "$name" "$1" "$2" "$3"
    fi
  }
  ratio "first peer" "$first_peer" "$aria2_first"
  ratio metadata "$metadata" "$aria2_metadata"
  ratio complete "$complete" "$aria2_complete"
}
round cold 127.0.0.5
round warm 127.0.0.6
