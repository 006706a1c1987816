#!/usr/bin/env bash
# BitTorrent peer discovery through dransel-host as scripts/run.sh runs it, against an
# opentracker on 127.0.0.1 and an aria2c seeder on 127.0.0.2:
#
#  1. A private torrent (mktorrent -p) names the tracker; opentracker (whitelist-only)
#     lists its info-hash; the aria2c seeder announces there until the tracker lists
#     it.
#  2. "kxkernel.ini" switches the diagnostic log of the kernel, the connectors, the DHT
#     and the BitTorrent tracker client on ([participation] enable_kernel_dump,
#     enable_connector_dump, enable_dht_dump, enable_bt_tracker_dump) and lets peers
#     on 127.0.0.0/8 in ([deployment] allow_loopback_peers=1); the host starts.
#  3. Through "/command", with no command 4 (the host reports the network state and the
#     free memory itself): the local-torrent task added (cmd 1, task_type 10), its file
#     chosen (cmd 3, key_id 8) and started (cmd 3, key_id 1).
#  4. "kxkernel.diagnose" then shows for that task the service host's announce to its
#     one tracker ("async announce|ih=<hash>|trackers_size=1|"), the peers it handed
#     to the download manager ("async announce callback|ih=<hash>|peers_num="), and,
#     unless --no-connect is given, the connector's success towards the seeder
#     ("post_connect|connect_suc|...|ip=127.0.0.2|"); the lines found are printed.
#  5. Unless --no-connect is given: the task reaches progress 1000 with the seeder's
#     bytes, no download_speed on the way is above the file's size (a speed counts at
#     least one second), and it reads 0 within 5 s of the end.
#  6. The same through a magnet link (xt and tr): added (cmd 1, task_type 5), started,
#     its file listed once the metadata came from the seeder, chosen and started again;
#     progress 1000, the seeder's bytes, speed 0.
#
# Usage: scripts/bt_road_check.sh [--no-connect] [path/to/dransel-host]
#   Without a host the Release host is built as scripts/run.sh builds it.
# Every process it starts is stopped and its temporary folder removed on exit; all
# traffic stays on 127.0.0.0/8. Exit status 0 when every wanted line appeared and both
# downloads ended as wanted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

say() { printf '[bt-road] %s\n' "$*"; }
fail() {
  printf '[bt-road] FAIL: %s\n' "$*" >&2
  exit 1
}

want_connect=1
if [ "${1:-}" = --no-connect ]; then
  want_connect=0
  shift
fi

# shellcheck source=scripts/lib/host_road.sh
source "$root/scripts/lib/host_road.sh"
road_need curl mktorrent opentracker aria2c /usr/bin/python3 || fail "a tool is missing"

road_host "${1:-}" || fail "no dransel-host program"

dir=$(mktemp -d "${TMPDIR:-/tmp}/bt_road.XXXXXX")
chmod 0755 "$dir"  # opentracker reads its chroot folder as "nobody"
host_pid=
tracker_pid=
seeder_pid=
cleanup() {
  local code=$?
  for pid in "$host_pid" "$seeder_pid" "$tracker_pid"; do
    if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  done
  if [ "$code" -ne 0 ]; then
    for log in host.log tracker/opentracker.log aria2.log home/Documents/kxkernel.diagnose; do
      if [ -s "$dir/$log" ]; then
        printf '[bt-road] --- last lines of %s ---\n' "$log" >&2
        tail -n 20 "$dir/$log" >&2
      fi
    done
  fi
  rm -rf "$dir"
  exit "$code"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# free_port ADDRESS tcp|udp: a port the kernel hands out on that address just now.
free_port() {
  /usr/bin/python3 -c '
import socket, sys
kind = socket.SOCK_STREAM if sys.argv[2] == "tcp" else socket.SOCK_DGRAM
s = socket.socket(socket.AF_INET, kind)
s.bind((sys.argv[1], 0))
print(s.getsockname()[1])' "$1" "$2"
}

home=$dir/home
diagnose=$home/Documents/kxkernel.diagnose
mkdir -p "$home/Documents" "$dir/seed/Top" "$dir/save" "$dir/tracker"
chmod 0755 "$dir/tracker"

# 1. The torrent, the tracker and the seeder.
tracker_port=$(free_port 127.0.0.1 tcp)
announce=http://127.0.0.1:$tracker_port/announce
head -c $((256 * 1024 + 17)) /dev/urandom > "$dir/seed/Top/a.bin"
(cd "$dir/seed" && mktorrent -p -l 15 -a "$announce" -o "$dir/road.torrent" Top >/dev/null 2>&1) ||
  fail "mktorrent failed"
hash=$(road_info_hash "$dir/road.torrent" | tr 'a-f' 'A-F')
[ ${#hash} -eq 40 ] || fail "no info-hash read from the torrent"
printf '%s\n' "$(printf '%s' "$hash" | tr 'A-F' 'a-f')" > "$dir/tracker/whitelist.txt"
chmod 0644 "$dir/tracker/whitelist.txt"
printf 'access.whitelist whitelist.txt\n' > "$dir/tracker/opentracker.conf"
opentracker -i 127.0.0.1 -p "$tracker_port" -P "$tracker_port" -A 127.0.0.1 -f "$dir/tracker/opentracker.conf" \
  -d "$dir/tracker" > "$dir/tracker/opentracker.log" 2>&1 &
tracker_pid=$!

seeder_port=$(free_port 127.0.0.2 tcp)
aria2c --no-conf=true --dir="$dir/seed" --check-integrity=true --bt-hash-check-seed=true --seed-ratio=0.0 \
  --enable-dht=false --enable-dht6=false --enable-peer-exchange=false --bt-enable-lpd=false --disable-ipv6=true \
  --listen-port="$seeder_port" --interface=127.0.0.2 --bt-external-ip=127.0.0.2 --bt-max-peers=0 \
  --max-overall-upload-limit=0 --file-allocation=none --bt-tracker-interval=2 --summary-interval=0 \
  --console-log-level=warn --log="$dir/aria2.log" --log-level=notice "$dir/road.torrent" > /dev/null 2>&1 &
seeder_pid=$!

# The tracker lists the seeder: an independent announce finds 127.0.0.2:<seeder port>
# in the compact peers (and then leaves again: a "stopped" announce gets no peers).
escaped=$(/usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(bytes.fromhex(sys.argv[1])))' "$hash")
probe="$announce?info_hash=$escaped&peer_id=-PROBE-0000000000001&port=1&uploaded=0&downloaded=0&left=1&compact=1"
listed() {
  local body
  body=$(curl -s --max-time 2 "$probe" | base64 -w0)
  curl -s --max-time 2 -o /dev/null "$probe&event=stopped" || true
  printf '%s' "$body" | base64 -d |
    /usr/bin/python3 -c '
import sys
body = sys.stdin.buffer.read()
want = bytes([127, 0, 0, 2]) + int(sys.argv[1]).to_bytes(2, "big")
i = body.find(b"5:peers")
if i < 0: sys.exit(1)
j = body.index(b":", i + 7)
n = int(body[i + 7:j])
peers = body[j + 1:j + 1 + n]
sys.exit(0 if any(peers[k:k + 6] == want for k in range(0, len(peers) - 5, 6)) else 1)' "$seeder_port"
}
start=$SECONDS
until listed; do
  kill -0 "$tracker_pid" 2>/dev/null || fail "opentracker ended"
  kill -0 "$seeder_pid" 2>/dev/null || fail "aria2c ended"
  [ $((SECONDS - start)) -lt 60 ] || fail "the tracker did not list the seeder within 60 s"
  sleep 0.2
done
say "opentracker on 127.0.0.1:$tracker_port lists the aria2c seeder 127.0.0.2:$seeder_port for $hash"

# 2. The host.
cat > "$home/Documents/kxkernel.ini" <<'INI'
[participation]
enable_kernel_dump=1
enable_connector_dump=1
enable_dht_dump=1
enable_bt_tracker_dump=1
[deployment]
allow_loopback_peers=1
INI
home_without_upnp "$home"
: > "$dir/host.log"
HOME=$home "$host" >> "$dir/host.log" 2>&1 &
host_pid=$!
road_wait_listening "$host_pid" "$dir/host.log" || fail "dransel-host did not listen"
say "dransel-host (pid $host_pid) listens on $base"

# 3. The task through "/command" (answers: "resp=<URL-encoded JSON>").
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
    print(t.get("download_progress", "absent"), t.get("download_speed", 0), len(t.get("file_list", [])))
else:
    print(reply["status"])
PY
command() {
  printf '%s' "$1" > "$dir/request.json"
  road_command "$host" "$home" "$base" "$dir/request.json" "$dir/resp.txt" || fail "/command failed for $1"
}
reply() { /usr/bin/python3 "$dir/reply.py" "$1" "$dir/resp.txt"; }

command "{\"cmd\": 1, \"param\": {\"task_list\": [{\"task_type\": 10, \"url\": \"$dir/road.torrent\", \"type\": 0}]}}"
read -r added code <<<"$(reply add)"
[ "${code:-}" = 0 ] && [ ${#added} -eq 40 ] || fail "adding the local torrent answered '$added $code'"
command "{\"cmd\": 3, \"param\": {\"infohash\": \"$added\", \"key_id\": 8, \"save_path\": \"$dir/save\", \"file_list\": [\"a.bin\"]}}"
[ "$(reply manage)" = 0 ] || fail "choosing the file answered $(reply manage)"
command "{\"cmd\": 3, \"param\": {\"infohash\": \"$added\", \"key_id\": 1}}"
[ "$(reply manage)" = 0 ] || fail "starting the task answered $(reply manage)"
say "the local-torrent task $added was added, its file chosen and started"

# 4. The lines in "kxkernel.diagnose".
wanted=("async announce|ih=$hash|trackers_size=1|" "async announce callback|ih=$hash|peers_num=")
[ "$want_connect" = 1 ] && wanted+=("post_connect|connect_suc|")
found() {
  case "$1" in
    post_connect*) grep -F -- "$1" "$diagnose" 2>/dev/null | grep -qF "ip=127.0.0.2|" ;;
    *) grep -qiF -- "$1" "$diagnose" 2>/dev/null ;;
  esac
}
start=$SECONDS
while :; do
  missing=0
  for w in "${wanted[@]}"; do found "$w" || missing=1; done
  [ "$missing" = 0 ] && break
  [ $((SECONDS - start)) -lt 60 ] || {
    for w in "${wanted[@]}"; do found "$w" || say "missing: $w"; done
    fail "kxkernel.diagnose lacks lines for $hash after 60 s"
  }
  sleep 0.1
done
for w in "${wanted[@]}"; do
  case "$w" in
    post_connect*) say "kxkernel.diagnose: $(grep -F -- "$w" "$diagnose" | grep -F "ip=127.0.0.2|" | head -n 1)" ;;
    *) say "kxkernel.diagnose: $(grep -iF -- "$w" "$diagnose" | head -n 1)" ;;
  esac
done
say "PASS: the tracker's peers reached the download manager for $hash"
[ "$want_connect" = 1 ] || exit 0

# 5. The download itself: progress 1000 and the seeder's bytes, then a download speed of
#    0 once the task is whole (it no longer downloads).
query() { # TASK: sets progress, speed, files
  command "{\"cmd\": 2, \"param\": {\"mode\": 3, \"file_mode\": 1, \"infohash_list\": [{\"infohash\": \"$1\"}]}}"
  read -r progress speed files <<<"$(reply query)"
}
content_size=$(stat -c %s "$dir/seed/Top/a.bin")
wait_whole() { # TASK
  local start=$SECONDS
  while :; do
    query "$1"
    # A speed tells what came within a second at most: never more than the whole file.
    [ "$speed" -le "$content_size" ] || fail "$1: download_speed $speed at progress $progress, above the file's $content_size bytes"
    [ "$progress" = 1000 ] && break
    [ $((SECONDS - start)) -lt 120 ] || fail "$1: progress $progress after 120 s"
    sleep 0.2
  done
  start=$SECONDS
  while [ "$speed" != 0 ]; do
    [ $((SECONDS - start)) -lt 5 ] || fail "$1: download_speed $speed 5 s after the download ended"
    sleep 0.2
    query "$1"
  done
}
same_bytes() { # SAVE
  local saved=$1/Top/a.bin
  [ -f "$saved" ] || saved=$1/a.bin
  cmp -s "$saved" "$dir/seed/Top/a.bin" || fail "the file saved under $1 differs from the seeder's"
}
wait_whole "$added"
same_bytes "$dir/save"
say "PASS: the torrent task downloaded a.bin byte-exact; its download_speed reads 0 once whole"

# 6. The same content through a magnet link (the first task removed, its file kept): the
#    engine fetches the metadata from the seeder, lists the files, and downloads the one
#    chosen.
command "{\"cmd\": 3, \"param\": {\"infohash\": \"$added\", \"key_id\": 4}}"
[ "$(reply manage)" = 0 ] || fail "removing the torrent task answered $(reply manage)"
magnet="magnet:?xt=urn:btih:$hash&tr=$(/usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$announce")"
command "{\"cmd\": 1, \"param\": {\"task_list\": [{\"task_type\": 5, \"url\": \"$magnet\", \"type\": 0}]}}"
read -r magnet_task code <<<"$(reply add)"
[ "${code:-}" = 0 ] && [ ${#magnet_task} -eq 40 ] || fail "adding the magnet link answered '$magnet_task $code'"
command "{\"cmd\": 3, \"param\": {\"infohash\": \"$magnet_task\", \"key_id\": 1}}"
[ "$(reply manage)" = 0 ] || fail "starting the magnet task answered $(reply manage)"
start=$SECONDS
while :; do
  query "$magnet_task"
  [ "${files:-0}" -ge 1 ] && break
  [ $((SECONDS - start)) -lt 120 ] || fail "the magnet task listed no file after 120 s"
  sleep 0.2
done
mkdir -p "$dir/save2"
command "{\"cmd\": 3, \"param\": {\"infohash\": \"$magnet_task\", \"key_id\": 8, \"save_path\": \"$dir/save2\", \"file_list\": [\"a.bin\"]}}"
[ "$(reply manage)" = 0 ] || fail "choosing the magnet task's file answered $(reply manage)"
command "{\"cmd\": 3, \"param\": {\"infohash\": \"$magnet_task\", \"key_id\": 1}}"
[ "$(reply manage)" = 0 ] || fail "starting the magnet task again answered $(reply manage)"
wait_whole "$magnet_task"
same_bytes "$dir/save2"
say "PASS: the magnet link downloaded a.bin byte-exact; its download_speed reads 0 once whole"
