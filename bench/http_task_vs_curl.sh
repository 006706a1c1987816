#!/usr/bin/env bash
# Downloads one 1 GB file from a loopback nginx to disk with an HTTP task
# (bench_http_task_vs_curl) and with `curl -o`, in one run, and prints both rates and
# the ratio task/curl. Target: at least 0.9; the ceiling is the disk's bandwidth.
#
# Usage: bench/http_task_vs_curl.sh [build-dir]   (default: build-bench, a Release
# build configured with -DBENCH=ON on first use)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
size=$((1024 * 1024 * 1024))

if [ ! -x "$build/bench/bench_http_task_vs_curl" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >/dev/null
fi
cmake --build "$build" --target bench_http_task_vs_curl >/dev/null

source bench/lib/loopback_nginx.sh
mkdir -p "$dir/out"
head -c "$size" /dev/urandom > "$dir/www/file.bin"
start_loopback_nginx
url="$nginx_base/file.bin"

json="$dir/task.json"
TMPDIR="$dir/out" HTTP_TASK_URL=$url "$build/bench/bench_http_task_vs_curl" \
  --benchmark_out="$json" --benchmark_out_format=json >/dev/null

start=$(date +%s.%N)
curl -s -o "$dir/out/curl.bin" "$url"
end=$(date +%s.%N)
rm -f "$dir/out/curl.bin"

/usr/bin/python3 - "$json" "$start" "$end" "$size" <<'PY'
import json, sys
task = json.load(open(sys.argv[1]))["benchmarks"][0]
curl_rate = float(sys.argv[4]) / (float(sys.argv[3]) - float(sys.argv[2]))
task_rate = task["bytes_per_second"]
mb = 1e6
print(f"curl -o   : {curl_rate / mb:9.1f} MB/s")
print(f"HTTP task : {task_rate / mb:9.1f} MB/s   ratio to curl {task_rate / curl_rate:.2f}")
PY
