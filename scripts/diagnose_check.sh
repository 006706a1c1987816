#!/usr/bin/env bash
# The diagnostic log of a BitTorrent task's start, through dransel-host as
# scripts/run.sh runs it:
#
#  1. "kxkernel.ini" turns the kernel's diagnostic log on ([participation]
#     enable_kernel_dump=1) in a fresh HOME; the host starts.
#  2. Through "/command" (each request with a token from `dransel-host token`), with no
#     command 4 (the host reports the network state and the free memory itself): a
#     local-torrent task is added (cmd 1, task_type 10, a private torrent made by
#     mktorrent whose tracker is a closed port on 127.0.0.1), its file chosen (cmd 3,
#     key_id 8) and started (cmd 3, key_id 1).
#  3. "kxkernel.diagnose" then shows, for that task, the download manager admitting
#     its pool (process_new_tasks), the pool's start (dispatch_start) and its
#     BitTorrent announce (bt announce); the lines found are printed.
#
# Usage: scripts/diagnose_check.sh [path/to/dransel-host]
#   Without an argument the Release host is built as scripts/run.sh builds it.
# The host runs on the cores CORES names (default 2-7). Every process it starts is
# stopped and its temporary folder removed on exit; all traffic stays on 127.0.0.1. Exit status 0 when the three lines appeared, 1 otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

say() { printf '[diagnose] %s\n' "$*"; }
fail() {
  printf '[diagnose] FAIL: %s\n' "$*" >&2
  exit 1
}

# shellcheck source=scripts/lib/host_road.sh
source "$root/scripts/lib/host_road.sh"
road_need curl mktorrent /usr/bin/python3 || fail "a tool is missing"

road_host "${1:-}" || fail "no dransel-host program"

dir=$(mktemp -d "${TMPDIR:-/tmp}/diagnose_check.XXXXXX")
host_pid=
cleanup() {
  local code=$?
  if [ -n "$host_pid" ]; then kill -KILL "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  if [ "$code" -ne 0 ]; then
    for log in home/host.log home/Documents/kxkernel.diagnose; do
      if [ -s "$dir/$log" ]; then
        printf '[diagnose] --- last lines of %s ---\n' "$log" >&2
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
diagnose=$home/Documents/kxkernel.diagnose
mkdir -p "$home/Documents" "$dir/src/Top" "$dir/save"
printf '[participation]\nenable_kernel_dump=1\n' > "$home/Documents/kxkernel.ini"

# A private torrent (no DHT, no peer exchange) of one small file; its tracker is a
# port on 127.0.0.1 where nothing listens.
head -c $((256 * 1024 + 17)) /dev/urandom > "$dir/src/Top/a.bin"
(cd "$dir/src" && mktorrent -p -l 15 -a http://127.0.0.1:9/announce -o "$dir/diag.torrent" Top >/dev/null 2>&1) ||
  fail "mktorrent failed"

# shellcheck source=bench/lib/dransel_host.sh
source "$root/bench/lib/dransel_host.sh"
start_dransel_host "$host" "$home" "${CORES:-2-7}" || fail "dransel-host did not start"
base=$BASE
say "dransel-host (pid $host_pid) listens on $base; diagnostic log on"

# Reads a /command answer (a body "resp=<URL-encoded JSON>"): the status, or for an
# add the first task's info-hash and error code.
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
else:
    print(reply["status"])
PY

# command <json text>: posts it to /command with a fresh token; the body goes to resp.txt.
command() {
  printf '%s' "$1" > "$dir/request.json"
  road_command "$host" "$home" "$base" "$dir/request.json" "$dir/resp.txt" || fail "/command failed for $1"
}
reply() { /usr/bin/python3 "$dir/reply.py" "$1" "$dir/resp.txt"; }

command "{\"cmd\": 1, \"param\": {\"task_list\": [{\"task_type\": 10, \"url\": \"$dir/diag.torrent\", \"type\": 0}]}}"
read -r hash code <<<"$(reply add)"
[ "${code:-}" = 0 ] && [ ${#hash} -eq 40 ] || fail "adding the local torrent answered '$hash $code'"
say "cmd 1 added the local-torrent task $hash"
command "{\"cmd\": 3, \"param\": {\"infohash\": \"$hash\", \"key_id\": 8, \"save_path\": \"$dir/save\", \"file_list\": [\"a.bin\"]}}"
[ "$(reply manage)" = 0 ] || fail "choosing the file answered $(reply manage)"
command "{\"cmd\": 3, \"param\": {\"infohash\": \"$hash\", \"key_id\": 1}}"
[ "$(reply manage)" = 0 ] || fail "starting the task answered $(reply manage)"
say "cmd 3 chose its file (key_id 8) and started it (key_id 1)"

# The scheduler names a task by the first two bytes of its info-hash.
short=${hash:0:4}
wanted=("[downloader]process_new_tasks|ih=$short|" "[downloader]dispatch_start|task starts|ih=$short|"
        "[downloader]bt announce|ih=$short|")
start=$SECONDS
while :; do
  missing=0
  for w in "${wanted[@]}"; do
    grep -qiF -- "$w" "$diagnose" 2>/dev/null || missing=1
  done
  [ "$missing" = 0 ] && break
  [ $((SECONDS - start)) -lt 60 ] || {
    for w in "${wanted[@]}"; do grep -qiF -- "$w" "$diagnose" 2>/dev/null || say "missing: $w"; done
    fail "kxkernel.diagnose lacks lines for task $hash after 60 s"
  }
  sleep 0.1
done
for w in "${wanted[@]}"; do
  say "kxkernel.diagnose: $(grep -iF -- "$w" "$diagnose" | head -n 1)"
done
say "PASS: process_new_tasks, dispatch_start and bt announce logged for $hash"
