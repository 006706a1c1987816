#!/usr/bin/env bash
# Fetches one 50 MB file from a loopback nginx with the engine's HTTP client
# (bench_http_fetch, buffered and streaming) and with curl, in one run, and prints
# the throughput of each and the ratios engine/curl.
#
# Usage: bench/http_fetch.sh [build-dir]   (default: build-bench, a Release build
# configured with -DBENCH=ON on first use)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${HTTP_FETCH_RUNS:-5}

if [ ! -x "$build/bench/bench_http_fetch" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >/dev/null
fi
cmake --build "$build" --target bench_http_fetch >/dev/null

source bench/lib/loopback_nginx.sh
head -c 50000000 /dev/urandom > "$dir/www/file.bin"
start_loopback_nginx
url="$nginx_base/file.bin"

json=$(mktemp -p "$dir")
HTTP_FETCH_URL=$url "$build/bench/bench_http_fetch" --benchmark_repetitions="$runs" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json >/dev/null

curl_json=$(mktemp -p "$dir")
hyperfine --warmup 1 --runs "$runs" --export-json "$curl_json" -N "curl -s -o /dev/null $url" >/dev/null

/usr/bin/python3 - "$json" "$curl_json" 50000000 <<'PY'
import json, sys
engine = json.load(open(sys.argv[1]))["benchmarks"]
curl = json.load(open(sys.argv[2]))["results"][0]
size = float(sys.argv[3])
rates = {b["run_name"]: b["bytes_per_second"] for b in engine if b.get("aggregate_name") == "mean"}
curl_rate = size / curl["mean"]
mb = 1e6
print(f"curl                       : {curl_rate / mb:9.1f} MB/s")
for name, label in (("BM_HttpFetchBuffered/real_time", "http_connection buffered "),
                    ("BM_HttpFetchStreaming/real_time", "http_connection streaming")):
    rate = rates[name]
    print(f"{label}  : {rate / mb:9.1f} MB/s   ratio to curl {rate / curl_rate:.2f}")
PY
