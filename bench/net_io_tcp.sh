#!/usr/bin/env bash
# Moves 16 KiB BitTorrent pieces between two of the engine's TCP transmits over
# loopback (bench_net_io_tcp) and the same number of bytes through socat, in one run;
# prints both rates, their ratio, the pacing ceilings of the design (one message
# encoded per owner pass at about 31 passes a second; one 33792-byte read per 20 ms
# reactor cycle) and the reactor's CPU with 200 idle connections. The pacing is the
# design's: printed, not changed.
#
# Usage: bench/net_io_tcp.sh [build-dir]   (default: build-bench, a Release build
# configured with -DBENCH=ON on first use)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}

if [ ! -x "$build/bench/bench_net_io_tcp" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >/dev/null
fi
cmake --build "$build" --target bench_net_io_tcp >/dev/null

dir=$(mktemp -d)
trap 'kill ${sink_pid:-} 2>/dev/null || true; rm -rf "$dir"' EXIT

json="$dir/engine.json"
"$build/bench/bench_net_io_tcp" --benchmark_out="$json" --benchmark_out_format=json >/dev/null

# socat: 8 x 64 pieces of 16 KiB (the same bytes) from one socat to another on loopback.
bytes=$((8 * 64 * 16384))
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
socat -u TCP4-LISTEN:"$port",bind=127.0.0.1,reuseaddr,fork OPEN:/dev/null &
sink_pid=$!
for _ in $(seq 50); do socat -u /dev/null TCP4:127.0.0.1:"$port" 2>/dev/null && break; sleep 0.1; done
start=$(date +%s.%N)
head -c "$bytes" /dev/zero | socat -u - TCP4:127.0.0.1:"$port"
end=$(date +%s.%N)

/usr/bin/python3 - "$json" "$bytes" "$start" "$end" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
size, start, end = float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
socat = size / (end - start)
engine = next(b["bytes_per_second"] for b in runs if b["name"].startswith("BM_PiecesBetweenTwoTransmits"))
idle = next(b.get("reactor_cpu_percent", 0.0) for b in runs if b["name"].startswith("BM_ReactorIdle"))
mb = 1e6
print(f"socat                          : {socat / mb:9.1f} MB/s")
print(f"two transmits, do_run unpaced  : {engine / mb:9.1f} MB/s   ratio engine/socat {engine / socat:.3f}")
print(f"ceiling, one message per pass  : {31 * 16384 / mb:9.2f} MB/s   (~31 owner passes a second)")
print(f"ceiling, one read per cycle    : {33792 * 50 / mb:9.2f} MB/s   (33792 bytes per 20 ms reactor cycle)")
print(f"reactor CPU, 200 idle links    : {idle:9.1f} %")
PY
