#!/usr/bin/env bash
# One file from a loopback nginx, fetched end to end by an HTTP task driven through
# dransel-host's "/command" and by `curl -o`. The task's side is the whole road as the
# interface layer sees it: a client with one control connection
# (bench/lib/command_client.py) adds a task (cmd 1), starts it (cmd 3) and queries it
# (cmd 2) every 20 ms until its progress is 1000, then checks the saved size; its CPU
# time is the client's and the host's. One warm-up run each, then
# COMMAND_VS_CURL_RUNS runs a side (default 5) interleaved, all pinned to the same
# cores (BENCH_CORES, default 6,7, where nginx and the host run too); prints minimum
# and median wall and CPU times, the ratio of the medians (task / curl) and the load.
# Between two runs of the task's side every task is removed with its files (untimed).
#
# The bench HOME switches the access-token check off (setting force_check_web_token=0
# in its kxkernel.ini): a token comes from a separate "dransel-host token" process whose
# start alone takes about 0.2 s; the server's check of a token costs microseconds.
#
# Usage: bench/command_vs_curl.sh [build-dir]   (default: build-bench, a RelWithDebInfo
# build configured with -DBENCH=ON on first use). COMMAND_VS_CURL_MB sets the file size
# (default 512).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
[[ "$build" = /* ]] || build=$(pwd)/$build
cores=${BENCH_CORES:-6,7}
runs=${COMMAND_VS_CURL_RUNS:-5}
size=$(( ${COMMAND_VS_CURL_MB:-512} * 1024 * 1024 ))

# shellcheck source=bench/lib/dransel_host.sh
source bench/lib/dransel_host.sh
build_dransel_host "$build"
# Makes `dir` (with dir/www); its EXIT trap is replaced below by one that also stops
# the host.
# shellcheck source=bench/lib/loopback_nginx.sh
source bench/lib/loopback_nginx.sh
trap 'stop_dransel_host; loopback_nginx_cleanup' EXIT

mkdir -p "$dir/out"
head -c "$size" /dev/urandom > "$dir/www/file.bin"
sync "$dir/www/file.bin"
cat "$dir/www/file.bin" > /dev/null
start_loopback_nginx
taskset -a -p -c "$cores" "$nginx_pid" >/dev/null
start_dransel_host "$host" "$dir/home" "$cores"

url=$nginx_base/file.bin
client="/usr/bin/python3 $(pwd)/bench/lib/command_client.py"
curl_out=$dir/out/curl.bin
check_curl="[ ! -e $curl_out ] || [ \"\$(stat -c %s $curl_out)\" = $size ] || { echo 'incomplete download' >&2; exit 1; }; rm -f $curl_out"

/usr/bin/python3 bench/lib/interleave.py --cores "$cores" --runs "$runs" --bytes "$size" \
  --a "curl -o" "curl -s -o $curl_out $url" --prepare-a "$check_curl" \
  --b "HTTP task via /command" "$client fetch $url $size $dir/out/task" \
  --prepare-b "$client clean && rm -rf $dir/out/task" --cpu-pid-b "$host_pid"
