#!/usr/bin/env bash
# A bare magnet link through the DHT alone, driving dransel-host through "/command", in
# a private network namespace (the script re-runs itself under `unshare -n`):
#
#  1. Eight aria2c DHT nodes on 127.0.2.1 ... 127.0.9.1 (port 6881, a fresh
#     --dht-file-path each), nodes 2-8 entered through the one before; node 8 seeds a
#     4 MiB torrent made without any tracker, the others are kept running by a magnet of
#     a hash nobody has.
#  2. The host starts in a temporary HOME whose "kxkernel.ini" names the first node as
#     the only DHT router ([deployment] dht_routers=127.0.2.1), lets peers on
#     127.0.0.0/8 in (allow_loopback_peers=1), keeps UPnP off and switches the kernel,
#     connector, DHT and tracker logs on; the network is reported up (cmd 4, key_id 3 =
#     1).
#  3. The magnet link holds only "xt": added (cmd 1, task_type 5) and started; once the
#     query lists its file, chosen (cmd 3, key_id 8) and started (key_id 1); the query
#     reaches progress 1000 and the saved file's sha1sum equals the source's.
#  4. "kxkernel.diagnose" shows the announce with no tracker ("trackers_size=0"), the
#     DHT's peers handed to the download manager ("async announce callback") and the
#     connection to the seeder; no tracker exists, so metadata and content came from
#     peers the DHT found.
#  5. SIGTERM: ".kxkernel_state" names a node id and swarm nodes; the host started again
#     with dht_routers empty reaches the swarm from that file alone (its DHT node
#     answers a swarm node's queries: the swarm nodes it asks learn it).
#
# Usage: scripts/dht_magnet_check.sh [path/to/dransel-host]
#   Without a host the Release host is built as scripts/run.sh builds it.
# Every process it starts is stopped and its temporary folder removed on exit. Exit
# status 0 when every step passed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${DHT_MAGNET_NETNS:-}" ]; then
  exec unshare -n env DHT_MAGNET_NETNS=1 bash "$0" "$@"
fi
ip link set lo up

say() { printf '[dht-magnet] %s\n' "$*"; }
fail() {
  printf '[dht-magnet] FAIL: %s\n' "$*" >&2
  exit 1
}

# shellcheck source=scripts/lib/host_road.sh
source "$root/scripts/lib/host_road.sh"
# shellcheck source=scripts/lib/dht_swarm.sh
source "$root/scripts/lib/dht_swarm.sh"
road_need curl mktorrent aria2c sha1sum /usr/bin/python3 || fail "a tool is missing"
road_host "${1:-}" || fail "no dransel-host program"

dir=$(mktemp -d "${TMPDIR:-/tmp}/dht_magnet.XXXXXX")
host_pid=
node_pids=()
cleanup() {
  local code=$?
  for pid in "$host_pid" "${node_pids[@]}"; do
    if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  done
  if [ "$code" -ne 0 ]; then
    for log in host.log node-8/aria2.log home/Documents/kxkernel.diagnose; do
      if [ -s "$dir/$log" ]; then
        printf '[dht-magnet] --- last lines of %s ---\n' "$log" >&2
        tail -n 30 "$dir/$log" >&2
      fi
    done
  fi
  rm -rf "$dir"
  exit "$code"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# 1. The content, the torrent (no announce URL) and the swarm.
mkdir -p "$dir/save"
count=8
dht_swarm_start "$dir" "$count" || fail "the aria2c swarm did not start"
say "eight aria2c DHT nodes on 127.0.2.1-127.0.9.1:6881, node 8 seeds $hash"

# 2. The host.
home=$dir/home
diagnose=$home/Documents/kxkernel.diagnose
state=$home/Documents/.kxkernel_state
write_ini() { # ROUTERS
  mkdir -p "$home/Documents"
  cat > "$home/Documents/kxkernel.ini" <<INI
[participation]
enable_kernel_dump=1
enable_connector_dump=1
enable_dht_dump=1
enable_bt_tracker_dump=1
[deployment]
allow_loopback_peers=1
dht_routers=$1
statistics_host=
INI
  home_without_upnp "$home"
}
start_host() {
  : > "$dir/host.log"
  HOME=$home "$host" >> "$dir/host.log" 2>&1 &
  host_pid=$!
  road_wait_listening "$host_pid" "$dir/host.log" || fail "dransel-host did not listen"
}
cat > "$dir/reply.py" <<'PY'
import sys
from road_answer import load
kind, path = sys.argv[1], sys.argv[2]
reply = load(path)
data = reply.get("data", {})
if kind == "add":
    entry = data["task_list"][0]
    print(entry["infohash"], entry["error_code"])
elif kind == "manage":
    print(data["error_code"])
elif kind == "query":
    tasks = data.get("task_info_list", [])
    t = tasks[0] if tasks else {}
    files = t.get("file_list", [])
    print(t.get("download_progress", "absent"), len(files), (files[0].get("file_name", "") if files else ""))
else:
    print(reply["status"])
PY
command() {
  printf '%s' "$1" > "$dir/request.json"
  road_command "$host" "$home" "$base" "$dir/request.json" "$dir/resp.txt" || fail "/command failed for $1"
}
reply() { /usr/bin/python3 "$dir/reply.py" "$1" "$dir/resp.txt"; }

write_ini 127.0.2.1
start_host
say "dransel-host (pid $host_pid) listens on $base; its DHT router is 127.0.2.1"
command '{"cmd": 4, "param": {"global_params": [{"key_id": 3, "value": 1}]}}'

# 3. The bare magnet link.
command "{\"cmd\": 1, \"param\": {\"task_list\": [{\"task_type\": 5, \"url\": \"magnet:?xt=urn:btih:$hash\", \"type\": 0}]}}"
read -r task code <<<"$(reply add)"
[ "${code:-}" = 0 ] && [ ${#task} -eq 40 ] || fail "adding the magnet link answered '$task $code'"
command "{\"cmd\": 3, \"param\": {\"infohash\": \"$task\", \"key_id\": 1}}"
[ "$(reply manage)" = 0 ] || fail "starting the magnet task answered $(reply manage)"
query() {
  command "{\"cmd\": 2, \"param\": {\"mode\": 3, \"file_mode\": 5, \"infohash_list\": [{\"infohash\": \"$task\"}]}}"
  read -r progress files name <<<"$(reply query)"
}
magnet_start=$SECONDS
while :; do
  query
  [ "${files:-0}" -ge 1 ] && break
  [ $((SECONDS - magnet_start)) -lt 180 ] || fail "the magnet task listed no file after 180 s"
  sleep 0.2
done
say "the metadata came after $((SECONDS - magnet_start)) s: $name"
command "{\"cmd\": 3, \"param\": {\"infohash\": \"$task\", \"key_id\": 8, \"save_path\": \"$dir/save\", \"file_list\": [\"$name\"]}}"
[ "$(reply manage)" = 0 ] || fail "choosing the file answered $(reply manage)"
command "{\"cmd\": 3, \"param\": {\"infohash\": \"$task\", \"key_id\": 1}}"
[ "$(reply manage)" = 0 ] || fail "starting the task again answered $(reply manage)"
while :; do
  query
  [ "$progress" = 1000 ] && break
  [ $((SECONDS - magnet_start)) -lt 300 ] || fail "progress $progress after 300 s"
  sleep 0.2
done
saved=$dir/save/movie.bin
[ -f "$saved" ] || saved=$(find "$dir/save" -name movie.bin | head -n 1)
[ -n "$saved" ] && [ -f "$saved" ] || fail "no movie.bin under $dir/save"
[ "$(sha1sum < "$saved")" = "$(sha1sum < "$dir/seed/movie.bin")" ] || fail "the saved file's sha1sum differs"
say "PASS: the bare magnet link downloaded movie.bin ($(stat -c %s "$saved") bytes, same sha1sum) in $((SECONDS - magnet_start)) s"

# 4. The road in "kxkernel.diagnose".
grep -qF "async announce|ih=$hash|trackers_size=0|" "$diagnose" || fail "no announce without trackers for $hash"
grep -qiF "async announce callback|ih=$hash|peers_num=" "$diagnose" || fail "no DHT peers handed over for $hash"
grep -F "post_connect|connect_suc|" "$diagnose" | grep -qF "ip=127.0.9.1|" || fail "no connection to the seeder 127.0.9.1"
say "PASS: kxkernel.diagnose: $(grep -F "async announce|ih=$hash|trackers_size=0|" "$diagnose" | head -n 1)"
say "PASS: kxkernel.diagnose: $(grep -iF "async announce callback|ih=$hash|peers_num=" "$diagnose" | head -n 1)"

# 5. The saved state, and a start from it alone.
kill -TERM "$host_pid"
wait "$host_pid" || true
host_pid=
[ -s "$state" ] || fail "no $state after SIGTERM"
/usr/bin/python3 - "$state" <<'PY' || fail "the saved state lacks the node id or swarm nodes"
import sys
data = open(sys.argv[1], "rb").read()
assert data.startswith(b"d9:dht stated"), data[:40]
assert b"7:node-id20:" in data
swarm = [bytes([127, 0, n, 1, 0x1a, 0xe1]) for n in range(2, 10)]  # 127.0.n.1:6881
found = sum(1 for s in swarm if b"6:" + s in data)
assert found >= 2, found
print("[dht-magnet] the saved state names %d swarm nodes" % found)
PY
node_id_before=$(/usr/bin/python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); i=d.index(b"7:node-id20:")+12; print(d[i:i+20].hex())' "$state")
write_ini ""
: > "$diagnose"
start_host
restart=$SECONDS
until grep -qF "bootstrapping with " "$diagnose" 2>/dev/null; do
  [ $((SECONDS - restart)) -lt 60 ] || fail "the restarted host did not bootstrap within 60 s"
  sleep 0.1
done
line=$(grep -F "bootstrapping with " "$diagnose" | head -n 1)
case "$line" in
  *"bootstrapping with 0 nodes"*) fail "the restarted host bootstrapped with no saved nodes: $line" ;;
esac
# A swarm node answered the restarted host: its "RESPONSE" lines name swarm addresses.
until grep -F "RESPONSE|" "$diagnose" 2>/dev/null | grep -q "addr=127\.0\.[2-9]\.1|"; do
  [ $((SECONDS - restart)) -lt 60 ] || fail "no swarm node answered the restarted host within 60 s"
  sleep 0.1
done
say "PASS: restarted with no routers (node id $node_id_before saved): $line; a swarm node answered"
