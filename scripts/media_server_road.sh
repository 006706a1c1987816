#!/usr/bin/env bash
# A download from a media server found through the tuner, through dransel-host:
#
#  1. A private single-file torrent (mktorrent -p; its tracker address refuses, and the
#     DHT is off for private torrents) over random bytes; a media-server stand-in
#     (tests/support/python/media_server_standin.py) on 127.0.0.8 serves those bytes in
#     the media-server framing, and a tuner stand-in (tuner_standin.py) on 127.0.0.6
#     lists that media server for every lookup.
#  2. "kxkernel.ini" names the tuner ([deployment] tuner_1, tuner_port_1, tuner_2 empty)
#     and lets peers on 127.0.0.0/8 in (allow_loopback_peers=1); the host starts in a
#     temporary HOME with UPnP off and no DHT routers.
#  3. Through "/command": the local-torrent task added, its file chosen and started.
#  4. The task reaches progress 1000; the saved file's SHA-1 equals the source's, the
#     tuner was asked for the task's info-hash and the media server served requests.
#
# Usage: scripts/media_server_road.sh [--size BYTES | --source FILE] [path/to/dransel-host]
#   The content is BYTES random bytes (default 3 MiB and a bit) or a copy of FILE.
#   Without a host the Release host is built as scripts/run.sh builds it. Prints
#   "seconds=<s> bytes=<n>" for the download (bench/media_server_download.sh reads it).
# Every process it starts is stopped and its temporary folder removed on exit; all
# traffic stays on 127.0.0.0/8.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

say() { printf '[media-server-road] %s\n' "$*"; }
fail() {
  printf '[media-server-road] FAIL: %s\n' "$*" >&2
  exit 1
}

size=$((3 * 1024 * 1024 + 1234))
source_file=
case "${1:-}" in
  --size) size=$2; shift 2 ;;
  --source) source_file=$2; size=$(stat -c %s "$2"); shift 2 ;;
esac

# shellcheck source=scripts/lib/host_road.sh
source "$root/scripts/lib/host_road.sh"
road_need curl mktorrent sha1sum /usr/bin/python3 || fail "a tool is missing"
road_host "${1:-}" || fail "no dransel-host program"

dir=$(mktemp -d "${TMPDIR:-/tmp}/media_server_road.XXXXXX")
host_pid=
tuner_pid=
server_pid=
cleanup() {
  local code=$?
  for pid in "$host_pid" "$server_pid" "$tuner_pid"; do
    if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  done
  if [ "$code" -ne 0 ]; then
    for log in host.log tuner/log.txt ms/log.txt home/Documents/kxkernel.diagnose; do
      if [ -s "$dir/$log" ]; then
        printf '[media-server-road] --- last lines of %s ---\n' "$log" >&2
        tail -n 30 "$dir/$log" >&2
      fi
    done
  fi
  rm -rf "$dir"
  exit "$code"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# wait_port FILE PID: the port a stand-in wrote to FILE.
wait_port() {
  local _
  for _ in $(seq 600); do
    [ -s "$1" ] && { cat "$1"; return 0; }
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

home=$dir/home
mkdir -p "$home/Documents" "$dir/seed" "$dir/save" "$dir/tuner" "$dir/ms"
python=$root/tests/support/python

# 1. The torrent, the media server and the tuner.
if [ -n "$source_file" ]; then
  cp "$source_file" "$dir/seed/movie.bin"
else
  head -c "$size" /dev/urandom > "$dir/seed/movie.bin"
fi
(cd "$dir/seed" && mktorrent -p -l 16 -a http://127.0.0.1:9/announce -o "$dir/road.torrent" movie.bin >/dev/null 2>&1) ||
  fail "mktorrent failed"
hash=$(road_info_hash "$dir/road.torrent")
[ ${#hash} -eq 40 ] || fail "no info-hash read from the torrent"
/usr/bin/python3 -B "$python/media_server_standin.py" "$dir/ms/port" "$dir/seed/movie.bin" $((1 << 16)) "$hash" \
  127.0.0.8 > "$dir/ms/log.txt" 2>&1 &
server_pid=$!
ms_port=$(wait_port "$dir/ms/port" "$server_pid") || fail "the media-server stand-in did not start"
printf '[{"servers": [["127.0.0.8", %s]]}]\n' "$ms_port" > "$dir/tuner/script.json"
/usr/bin/python3 -B "$python/tuner_standin.py" "$dir/tuner/port" "$dir/tuner/script.json" 127.0.0.6 \
  > "$dir/tuner/log.txt" 2>&1 &
tuner_pid=$!
tuner_port=$(wait_port "$dir/tuner/port" "$tuner_pid") || fail "the tuner stand-in did not start"
say "media server 127.0.0.8:$ms_port, tuner 127.0.0.6:$tuner_port, task $hash"

# 2. The host.
cat > "$home/Documents/kxkernel.ini" <<INI
[participation]
enable_kernel_dump=1
enable_connector_dump=1
enable_tuner_visitor_dump=1
[deployment]
allow_loopback_peers=1
tuner_1=127.0.0.6
tuner_port_1=$tuner_port
tuner_2=
INI
home_without_upnp "$home"
: > "$dir/host.log"
HOME=$home "$host" >> "$dir/host.log" 2>&1 &
host_pid=$!
road_wait_listening "$host_pid" "$dir/host.log" || fail "dransel-host did not listen"

# 3. The task through "/command" (answers: "resp=<URL-encoded JSON>").
cat > "$dir/reply.py" <<'PY'
import sys
from road_answer import load
kind, path = sys.argv[1], sys.argv[2]
data = load(path).get("data", {})
if kind == "add":
    entry = data["task_list"][0]
    print(entry["infohash"], entry["error_code"])
elif kind == "manage":
    print(data["error_code"])
elif kind == "query":
    tasks = data.get("task_info_list", [])
    print(tasks[0].get("download_progress", "absent") if tasks else "absent")
PY
command() {
  printf '%s' "$1" > "$dir/request.json"
  road_command "$host" "$home" "$base" "$dir/request.json" "$dir/resp.txt" || fail "/command failed for $1"
}
reply() { /usr/bin/python3 "$dir/reply.py" "$1" "$dir/resp.txt"; }

command "{\"cmd\": 1, \"param\": {\"task_list\": [{\"task_type\": 10, \"url\": \"$dir/road.torrent\", \"type\": 0}]}}"
read -r added code <<<"$(reply add)"
[ "${code:-}" = 0 ] && [ ${#added} -eq 40 ] || fail "adding the local torrent answered '$added $code'"
command "{\"cmd\": 3, \"param\": {\"infohash\": \"$added\", \"key_id\": 8, \"save_path\": \"$dir/save\", \"file_list\": [\"movie.bin\"]}}"
[ "$(reply manage)" = 0 ] || fail "choosing the file answered $(reply manage)"
started=$(date +%s.%N)
command "{\"cmd\": 3, \"param\": {\"infohash\": \"$added\", \"key_id\": 1}}"
[ "$(reply manage)" = 0 ] || fail "starting the task answered $(reply manage)"

# 4. Whole, byte-exact, from the media server.
start=$SECONDS
while :; do
  command "{\"cmd\": 2, \"param\": {\"mode\": 3, \"file_mode\": 1, \"infohash_list\": [{\"infohash\": \"$added\"}]}}"
  progress=$(reply query)
  [ "$progress" = 1000 ] && break
  [ $((SECONDS - start)) -lt 120 ] || fail "progress $progress after 120 s"
  sleep 0.1
done
ended=$(date +%s.%N)
saved=$dir/save/movie.bin
[ -f "$saved" ] || fail "no movie.bin under the save folder"
want=$(sha1sum < "$dir/seed/movie.bin" | cut -d' ' -f1)
got=$(sha1sum < "$saved" | cut -d' ' -f1)
[ "$want" = "$got" ] || fail "the saved file's SHA-1 $got differs from the source's $want"
asked=$(find "$dir/tuner" -name 'request-*' | wc -l)
[ "$asked" -ge 1 ] || fail "the tuner was never asked"
[ -s "$dir/ms/served.log" ] || fail "the media server served no request"
say "seconds=$(/usr/bin/python3 -c "import sys; print('%.3f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$started" "$ended") bytes=$size"
say "PASS: $size bytes from the media server found through the tuner, SHA-1 $got ($(wc -l < "$dir/ms/served.log") requests served)"
