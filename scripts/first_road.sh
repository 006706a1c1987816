#!/usr/bin/env bash
# The first end-to-end road through dransel-host, against a throttled nginx on 127.0.0.1:
#
#  1. An HTTP task is added through "/command" (cmd 1, posted with
#     `dransel-host token | sed 's/^/token=/' | curl --data-urlencode data@add.json -d @-`,
#     the token on standard input, never on a command line), started
#     (cmd 3, key_id 1) and queried (cmd 2) until "download_progress" reaches 1000; the
#     progress is shown as it rises and the saved file's SHA-1 must equal the source's.
#     The query of an HTTP task carries no play address, and its "/play?" answer is 200
#     with length 0.
#  2. A second HTTP task is stopped half-way by SIGTERM to the host (exit 0 expected);
#     the host is started again on the same HOME: the query shows "load_task_finished"
#     true, the task comes back by itself, asks nginx only for the rest
#     ("Range: bytes=N-" with N > 0 in nginx's log) and completes with the right SHA-1;
#     the task completed in run 1 comes back complete and is not fetched again.
#
# Usage: scripts/first_road.sh [path/to/dransel-host]
#   Without an argument the Release host is built as scripts/run.sh builds it.
# Every process it starts is stopped and its temporary folder removed on exit; all
# traffic stays on 127.0.0.1. Exit status 0 when the whole road passed, 1 otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

say() { printf '[road] %s\n' "$*"; }
fail() {
  printf '[road] FAIL: %s\n' "$*" >&2
  exit 1
}

# shellcheck source=scripts/lib/host_road.sh
source "$root/scripts/lib/host_road.sh"
road_need nginx curl sha1sum /usr/bin/python3 || fail "a tool is missing"

road_host "${1:-}" || fail "no dransel-host program"

dir=$(mktemp -d "${TMPDIR:-/tmp}/first_road.XXXXXX")
nginx_pid=
host_pid=
cleanup() {
  local code=$?
  if [ -n "$host_pid" ]; then kill -KILL "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  if [ "$code" -ne 0 ]; then
    for log in host.log nginx-error.log ranges.log; do
      if [ -s "$dir/$log" ]; then
        printf '[road] --- last lines of %s ---\n' "$log" >&2
        tail -n 20 "$dir/$log" >&2
      fi
    done
  fi
  rm -rf "$dir"
  exit "$code"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

home=$dir/home
mkdir -p "$home" "$dir/www/first" "$dir/www/second" "$dir/save" \
  "$dir/body" "$dir/proxy" "$dir/fastcgi" "$dir/uwsgi" "$dir/scgi"

# --- the served content ---------------------------------------------------------------
size=$((4 * 1024 * 1024))
head -c "$size" /dev/urandom > "$dir/www/first/road1.bin"
head -c "$size" /dev/urandom > "$dir/www/second/road2.bin"

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# nginx: the first file at 512 KiB/s so the progress can be watched rising; the second at
# 256 KiB/s from its start and at full speed for a request that resumes from an offset,
# so the stop meets a running transfer and the resumed rest is quick. Every request is
# logged with its Range header.
nginx_port=$(free_port)
cat > "$dir/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/nginx-error.log;
events { worker_connections 64; }
http {
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  default_type application/octet-stream;
  map \$http_range \$road_second_rate { default 256k; "~^bytes=[1-9]" 0; }
  log_format ranges '\$request_uri range=\$http_range status=\$status bytes=\$body_bytes_sent';
  access_log $dir/ranges.log ranges;
  server {
    listen 127.0.0.1:$nginx_port;
    root $dir/www;
    location /first/ { limit_rate 512k; }
    location /second/ { limit_rate \$road_second_rate; }
  }
}
CONF
nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/nginx-error.log" &
nginx_pid=$!
nginx_base=http://127.0.0.1:$nginx_port
echo ready > "$dir/www/ready.txt"
for _ in $(seq 100); do
  curl -sf -o /dev/null "$nginx_base/ready.txt" && break
  sleep 0.05
done
curl -sf -o /dev/null "$nginx_base/ready.txt" || fail "nginx did not start"
say "nginx serves two 4 MiB files on $nginx_base"

# --- the host -------------------------------------------------------------------------
base=
start_host() {
  : > "$dir/host.log"
  home_without_upnp "$home"
  HOME=$home "$host" >> "$dir/host.log" 2>&1 &
  host_pid=$!
  road_wait_listening "$host_pid" "$dir/host.log" || fail "dransel-host did not listen"
  say "dransel-host (pid $host_pid) listens on $base"
}

# Sends SIGTERM and waits (at most 30 s) for exit status 0 and the stop line.
stop_host() {
  kill -TERM "$host_pid"
  local waited=0
  while kill -0 "$host_pid" 2>/dev/null; do
    [ "$waited" -lt 600 ] || fail "dransel-host did not exit within 30 s of SIGTERM"
    sleep 0.05
    waited=$((waited + 1))
  done
  local code=0
  wait "$host_pid" || code=$?
  host_pid=
  [ "$code" -eq 0 ] || fail "dransel-host exited with $code after SIGTERM"
  grep -Eq '^kxkernel destroy uses [0-9]+ milliseconds\.\.\.$' "$dir/host.log" ||
    fail "dransel-host printed no 'kxkernel destroy uses ... milliseconds...' line"
  say "dransel-host stopped by SIGTERM, exit 0"
}

# Reads a /command answer: 200 with a body "resp=<URL-encoded JSON>". The script below
# decodes it and prints the fields the road looks at, one per line.
cat > "$dir/reply.py" <<'PY'
import sys
from road_answer import load
kind, path = sys.argv[1], sys.argv[2]
reply = load(path)
data = reply.get("data", {})
if kind == "status":
    print(reply["cmd"], reply["status"])
elif kind == "add":
    for entry in data["task_list"]:
        print(entry["infohash"], entry["error_code"])
elif kind == "manage":
    print(data["infohash"], data["error_code"])
elif kind == "query":
    # load_task_finished, then for the task named in argv[3]: progress, status, last
    # error, the number of files and their play addresses ("-" for none).
    hash = sys.argv[3]
    print("true" if data.get("load_task_finished") else "false")
    tasks = [t for t in data["task_info_list"] if t["infohash"] == hash]
    if not tasks:
        print("absent")
    else:
        t = tasks[0]
        files = t.get("file_list", [])
        urls = ",".join(f.get("play_url", "") for f in files) or "-"
        print(t["download_progress"], t["task_status"], t["last_error"], len(files), urls or "-")
PY

# command <json file>: posts it to /command with a fresh token; the answer's body goes
# to $dir/resp.txt. Fails unless the server answers 200.
command() {
  road_command "$host" "$home" "$base" "$1" "$dir/resp.txt" || fail "/command failed for $(cat "$1")"
}

reply() { /usr/bin/python3 "$dir/reply.py" "$@" "$dir/resp.txt"; }

task_hash() { printf '%s' "$1" | sha1sum | cut -c1-40 | tr 'a-f' 'A-F'; }

add_task() { # url hash
  cat > "$dir/add.json" <<JSON
{"cmd": 1, "param": {"task_list": [{"task_type": 2, "url": "$1", "infohash": "$2",
  "save_path": "$dir/save", "type": 0}]}}
JSON
  command "$dir/add.json"
  local got
  got=$(/usr/bin/python3 "$dir/reply.py" add "$dir/resp.txt")
  [ "$got" = "$2 0" ] || fail "adding $1 answered '$got', expected '$2 0'"
  say "cmd 1 added the HTTP task $2"
}

start_task() { # hash
  printf '{"cmd": 3, "param": {"infohash": "%s", "key_id": 1}}' "$1" > "$dir/start.json"
  command "$dir/start.json"
  local got
  got=$(/usr/bin/python3 "$dir/reply.py" manage "$dir/resp.txt")
  [ "$got" = "$1 0" ] || fail "starting $1 answered '$got', expected '$1 0'"
  say "cmd 3 key_id 1 started it"
}

# query <hash>: sets load_finished, progress, task_status, last_error, file_count and
# play_urls from a cmd 2 query (mode: progress, speed, status, last error and
# "load_task_finished"; file_mode: name, play address, size).
query() {
  printf '{"cmd": 2, "param": {"mode": 91, "file_mode": 84, "infohash_list": [{"infohash": "%s"}]}}' \
    "$1" > "$dir/query.json"
  command "$dir/query.json"
  local lines
  mapfile -t lines < <(/usr/bin/python3 "$dir/reply.py" query "$dir/resp.txt" "$1")
  load_finished=${lines[0]:-}
  if [ "${lines[1]:-absent}" = absent ]; then
    progress=absent
    return
  fi
  read -r progress task_status last_error file_count play_urls <<<"${lines[1]}"
}

# wait_complete <hash> <seconds>: polls until "download_progress" is 1000, printing
# every new value; fails on a fall, an absent task or the time limit. Sets `midway` to
# the number of distinct values seen strictly between 0 and 1000.
wait_complete() {
  local hash=$1 limit=$2 last=-1 start=$SECONDS
  midway=0
  while :; do
    query "$hash"
    [ "$progress" != absent ] || fail "the query does not list task $hash"
    if [ "$progress" != "$last" ]; then
      [ "$last" -le "$progress" ] || fail "download_progress fell from $last to $progress"
      say "  download_progress $progress (task_status $task_status, last_error $last_error)"
      if [ "$progress" -gt 0 ] && [ "$progress" -lt 1000 ]; then midway=$((midway + 1)); fi
      last=$progress
    fi
    [ "$progress" -eq 1000 ] && return 0
    [ $((SECONDS - start)) -lt "$limit" ] || fail "download_progress still $progress after ${limit} s"
    sleep 0.25
  done
}

check_sha1() { # saved source
  [ -f "$1" ] || fail "no downloaded file at $1"
  local got want
  got=$(sha1sum < "$1" | cut -c1-40)
  want=$(sha1sum < "$2" | cut -c1-40)
  [ "$got" = "$want" ] || fail "SHA-1 of $1 is $got, the source's is $want"
  say "SHA-1 of the download equals the source's: $got"
}

# --- run 1: add, start, watch it rise to 1000 --------------------------------------------
say "run 1: one HTTP task through /command"
start_host
url1=$nginx_base/first/road1.bin
hash1=$(task_hash "$url1")
add_task "$url1" "$hash1"
start_task "$hash1"
wait_complete "$hash1" 30
[ "$midway" -ge 1 ] || fail "download_progress showed no value between 0 and 1000 before completing"
check_sha1 "$dir/save/road1.bin" "$dir/www/first/road1.bin"

# An HTTP task plays as an empty file and its query carries no play address.
[ "$file_count" -ge 1 ] || fail "the query of the HTTP task lists no file"
[ "$play_urls" = - ] || [ -z "$(tr -d ',' <<<"$play_urls")" ] ||
  fail "the query of an HTTP task carries play_url '$play_urls'"
say "the query lists $file_count file(s) and no play_url"
play_headers=$(curl -sS -D - -o "$dir/play.body" -w 'code=%{http_code}\n' \
  "$base/play?infohash=$hash1&file_name=road1.bin") || fail "curl to /play failed"
grep -q '^code=200$' <<<"$play_headers" || fail "/play of the HTTP task answered: $play_headers"
grep -qi '^Content-Length: 0' <<<"$play_headers" || fail "/play of the HTTP task has no 'Content-Length: 0': $play_headers"
[ ! -s "$dir/play.body" ] || fail "/play of the HTTP task sent a body"
say "/play of the HTTP task answers 200 with length 0"
stop_host

# --- run 2: stop mid-download, start again, it resumes -------------------------------------
say "run 2: SIGTERM in the middle of a download, then a new start"
start_host
url2=$nginx_base/second/road2.bin
hash2=$(task_hash "$url2")
add_task "$url2" "$hash2"
start_task "$hash2"
start=$SECONDS
while :; do
  query "$hash2"
  [ "$progress" != absent ] || fail "the query does not list task $hash2"
  [ "$progress" -lt 1000 ] || fail "the task completed before the stop (nginx throttle not in effect?)"
  [ "$progress" -ge 150 ] && break
  [ $((SECONDS - start)) -lt 30 ] || fail "download_progress only $progress after 30 s"
  sleep 0.2
done
say "  download_progress $progress: stopping the host"
stop_host
on_disk=$(stat -c %s "$dir/save/road2.bin" 2>/dev/null || echo 0)
say "  $on_disk bytes of road2.bin on disk after the stop"

start_host
start=$SECONDS
while :; do
  query "$hash2"
  [ "$load_finished" = true ] && break
  [ $((SECONDS - start)) -lt 30 ] || fail "load_task_finished still false after 30 s"
  sleep 0.1
done
[ "$progress" != absent ] || fail "the saved task $hash2 did not come back after the new start"
say "load_task_finished true; the task is back at download_progress $progress"
wait_complete "$hash2" 30
check_sha1 "$dir/save/road2.bin" "$dir/www/second/road2.bin"
resumed=$(grep -E '^/second/road2\.bin range=bytes=[1-9][0-9]*- ' "$dir/ranges.log" | head -n 1 || true)
[ -n "$resumed" ] || fail "nginx's log shows no resuming 'Range: bytes=N-' request: $(grep second "$dir/ranges.log" | tr '\n' ';')"
say "nginx's log: $resumed"
# The task completed in run 1 came back complete and was not fetched again.
query "$hash1"
[ "$progress" = 1000 ] || fail "the completed task $hash1 shows download_progress $progress after the new start"
first_fetches=$(grep -c '^/first/road1\.bin ' "$dir/ranges.log" || true)
[ "$first_fetches" = 1 ] || fail "the completed task was fetched $first_fetches times: $(grep first "$dir/ranges.log" | tr '\n' ';')"
say "the task completed in run 1 is back at 1000 and was fetched once"
stop_host

say "PASS: the first road (add, start, progress to 1000, SHA-1, stop, resume from an offset)"
