#!/usr/bin/env bash
# One file from a loopback nginx, fetched end to end by an HTTP task driven through
# dransel-host's "/command" (cmd 1 add, cmd 3 start, cmd 2 polled every 20 ms until
# "download_progress" is 1000) and by `curl -o`, timed by hyperfine in one run; prints
# both rates and the ratio task/curl. The task's time includes the commands and the
# polling, so it is the whole road as the interface layer sees it.
#
# The bench HOME switches the access-token check off locally (setting
# force_check_web_token=0 in its kxkernel.ini): a token comes from a separate
# "dransel-host token" process whose start alone takes about 0.2 s, which would set the
# polling step and hide the transfer; the server's check of a token costs microseconds.
#
# Usage: bench/command_vs_curl.sh [build-dir]   (default: build-bench, a Release build
# configured with -DBENCH=ON on first use). COMMAND_VS_CURL_MB sets the file size
# (default 512), COMMAND_VS_CURL_RUNS the runs per side (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
mb=${COMMAND_VS_CURL_MB:-512}
runs=${COMMAND_VS_CURL_RUNS:-3}
size=$((mb * 1024 * 1024))

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >/dev/null
fi
cmake --build "$build" --target dransel-host >/dev/null
host=$(pwd)/$build/Dransel/host/dransel-host
[[ "$build" = /* ]] && host=$build/Dransel/host/dransel-host

# Makes `dir` (with dir/www) and an EXIT trap that stops nginx and removes `dir`.
# shellcheck source=bench/lib/loopback_nginx.sh
source bench/lib/loopback_nginx.sh
host_pid=
stop_all() {
  if [ -n "$host_pid" ]; then kill -TERM "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  loopback_nginx_cleanup
}
trap stop_all EXIT

mkdir -p "$dir/home/Documents" "$dir/out"
printf '[participation]\nforce_check_web_token=0\n' > "$dir/home/Documents/kxkernel.ini"
head -c "$size" /dev/urandom > "$dir/www/file.bin"
start_loopback_nginx

HOME=$dir/home "$host" > "$dir/host.log" 2>&1 &
host_pid=$!
port=
for _ in $(seq 300); do
  port=$(sed -n 's#^listening http://127\.0\.0\.1:\([0-9][0-9]*\)$#\1#p' "$dir/host.log")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "dransel-host did not start; $(cat "$dir/host.log")" >&2; exit 1; }

# One road per call: "fetch" adds a task for the file (a fresh URL query each time, so a
# fresh task), starts it and polls until it is complete, then checks the saved size;
# "clean" removes every task with its files (cmd 3, key_id 5), between timed runs.
cat > "$dir/road.sh" <<'ROAD'
set -euo pipefail
command() {
  curl -sS -f --data-urlencode "data=$1" "$BASE/command" |
    /usr/bin/python3 -c 'import json, sys, urllib.parse
body = sys.stdin.read()
print(json.dumps(json.loads(urllib.parse.unquote_plus(body[5:]))))'
}
case $1 in
fetch)
  run=$(date +%s%N)
  url="$URL?run=$run"
  hash=$(printf '%s' "$url" | sha1sum | cut -c1-40 | tr 'a-f' 'A-F')
  mkdir -p "$OUT/$run"
  command '{"cmd": 1, "param": {"task_list": [{"task_type": 2, "url": "'"$url"'", "infohash": "'"$hash"'", "save_path": "'"$OUT/$run"'"}]}}' |
    grep -q '"error_code": 0' || { echo "add refused" >&2; exit 1; }
  command '{"cmd": 3, "param": {"infohash": "'"$hash"'", "key_id": 1}}' >/dev/null
  query='{"cmd": 2, "param": {"mode": 1, "file_mode": 0, "infohash_list": [{"infohash": "'"$hash"'"}]}}'
  # The poll reads the reply as sent (form-encoded), so no decoder starts per poll.
  until curl -sS -f --data-urlencode "data=$query" "$BASE/command" | grep -q '%22download_progress%22%3A+1000'; do
    sleep 0.02
  done
  [ "$(stat -c %s "$OUT/$run/file.bin")" = "$SIZE" ] || { echo "wrong size saved" >&2; exit 1; }
  ;;
clean)
  command '{"cmd": 2, "param": {"mode": 0, "file_mode": 0}}' |
    /usr/bin/python3 -c 'import json, sys
for t in json.load(sys.stdin)["data"]["task_info_list"]: print(t["infohash"])' |
    while read -r hash; do
      command '{"cmd": 3, "param": {"infohash": "'"$hash"'", "key_id": 5}}' >/dev/null
    done
  rm -rf "${OUT:?}"/*
  ;;
esac
ROAD

export BASE=http://127.0.0.1:$port URL=$nginx_base/file.bin OUT=$dir/out SIZE=$size
hyperfine --runs "$runs" --export-json "$dir/times.json" \
  --prepare "rm -rf '$dir/out/curl.bin'" -n "curl -o" "curl -s -o '$dir/out/curl.bin' '$URL'" \
  --prepare "bash '$dir/road.sh' clean" -n "HTTP task via /command" "bash '$dir/road.sh' fetch" >&2

/usr/bin/python3 - "$dir/times.json" "$size" <<'PY'
import json, sys
results = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
size = float(sys.argv[2])
curl_rate = size / results["curl -o"]
task_rate = size / results["HTTP task via /command"]
mb = 1e6
print(f"curl -o                : {curl_rate / mb:9.1f} MB/s")
print(f"HTTP task via /command : {task_rate / mb:9.1f} MB/s   ratio to curl {task_rate / curl_rate:.2f}")
PY
