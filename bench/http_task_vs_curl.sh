#!/usr/bin/env bash
# Downloads one 1 GiB file from a loopback nginx (served from the page cache) to disk
# with an HTTP task (bench_http_task_vs_curl, one download per process) and with
# `curl -o`, and compares them: one warm-up run each, then HTTP_TASK_RUNS runs a side
# (default 5) interleaved curl, task, curl, task, ..., every run pinned to the same
# cores (BENCH_CORES, default 6,7; nginx runs there too). Prints each side's minimum
# and median wall time and CPU time (user + system of the process), its rate and CPU
# seconds per GiB, the ratio of the medians (task / curl) and the machine's load.
# Every download's file is checked for its size before it is removed.
#
# Usage: bench/http_task_vs_curl.sh [build-dir]   (default: build-bench, a RelWithDebInfo
# build configured with -DBENCH=ON on first use). HTTP_TASK_MB sets the file size in MiB
# (default 1024).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
[[ "$build" = /* ]] || build=$(pwd)/$build
cores=${BENCH_CORES:-6,7}
runs=${HTTP_TASK_RUNS:-5}
size=$(( ${HTTP_TASK_MB:-1024} * 1024 * 1024 ))

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBENCH=ON >/dev/null
fi
cmake --build "$build" --target bench_http_task_vs_curl >/dev/null || { echo "building bench_http_task_vs_curl failed" >&2; exit 1; }
driver=$build/bench/bench_http_task_vs_curl

# shellcheck source=bench/lib/loopback_nginx.sh
source bench/lib/loopback_nginx.sh
mkdir -p "$dir/out"
head -c "$size" /dev/urandom > "$dir/www/file.bin"
# The source is written back and read once, so no run competes with its write-back and
# every run is served from the page cache.
sync "$dir/www/file.bin"
cat "$dir/www/file.bin" > /dev/null
start_loopback_nginx
taskset -a -p -c "$cores" "$nginx_pid" >/dev/null
url="$nginx_base/file.bin"

# Before a run: the last run's file (if any) must hold every byte; then it goes.
check_and_clear() {
  printf '[ ! -e %q ] || [ "$(stat -c %%s %q)" = %s ] || { echo "incomplete download: %q" >&2; exit 1; }; rm -rf %q' \
    "$1" "$1" "$size" "$1" "$2"
}
curl_out=$dir/out/curl.bin
task_dir=$dir/out/task
task_out=$task_dir/file.bin

export HTTP_TASK_URL=$url HTTP_TASK_OUT=$task_dir
/usr/bin/python3 bench/lib/interleave.py --cores "$cores" --runs "$runs" --bytes "$size" \
  --a "curl -o" "curl -s -o $curl_out $url" --prepare-a "$(check_and_clear "$curl_out" "$curl_out")" \
  --b "HTTP task" "$driver --benchmark_format=json" --prepare-b "$(check_and_clear "$task_out" "$task_dir")"
bash -c "$(check_and_clear "$curl_out" "$curl_out"); $(check_and_clear "$task_out" "$task_dir")"
