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

dir=$(mktemp -d)
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p "$dir/www" "$dir/body" "$dir/proxy" "$dir/fastcgi" "$dir/uwsgi" "$dir/scgi" "$dir/out"
head -c "$size" /dev/urandom > "$dir/www/file.bin"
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
  curl -s -o /dev/null -r 0-0 "$url" && break
  sleep 0.05
done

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
