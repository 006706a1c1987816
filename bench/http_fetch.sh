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

dir=$(mktemp -d)
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p "$dir/www" "$dir/body" "$dir/proxy" "$dir/fastcgi" "$dir/uwsgi" "$dir/scgi"
head -c 50000000 /dev/urandom > "$dir/www/file.bin"
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$dir/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  default_type application/octet-stream;
  sendfile on;
  server { listen 127.0.0.1:$port; root $dir/www; }
}
CONF
nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
nginx_pid=$!
url="http://127.0.0.1:$port/file.bin"
for _ in $(seq 100); do
  curl -s -o /dev/null "$url" && break
  sleep 0.05
done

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
