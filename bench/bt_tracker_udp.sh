#!/usr/bin/env bash
# 1,000 info-hashes announced over UDP to opentracker on 127.0.0.1 through the tracker
# tests' host double (cold: no connection id cached; warm: within its 60 s), against a
# raw Python BEP 15 client doing the same work, in one run. Prints the datagrams sent
# against the ideal (one connect per tracker address per 60 s plus one announce per
# info-hash) and the time per announce with the ratio engine/Python.
#
# Usage: bench/bt_tracker_udp.sh [build-dir]   (default: build-bench, a Release build
# configured with -DBENCH=ON on first use)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
command -v opentracker >/dev/null || { echo "bt_tracker_udp: opentracker is missing (scripts/setup.sh installs it)"; exit 1; }

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >/dev/null
fi
cmake --build "$build" --target bench_bt_tracker_udp >/dev/null

json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$build/bench/bench_bt_tracker_udp" --benchmark_out="$json" --benchmark_out_format=json >/dev/null

/usr/bin/python3 - "$json" <<'PY'
import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
if b.get("error_occurred"):
    sys.exit("bt_tracker_udp: " + b.get("error_message", "failed"))
print(f"datagrams, cold batch   : {b['cold_datagrams']:.0f} (ideal {b['ideal_cold']:.0f})")
print(f"datagrams, warm batch   : {b['warm_datagrams']:.0f} (ideal {b['ideal_warm']:.0f})")
py = b["python_us_per_announce"]
for name in ("cold", "warm"):
    us = b[f"{name}_us_per_announce"]
    print(f"engine {name:4} per announce: {us:8.1f} us   python client: {py:8.1f} us   ratio {us / py:5.2f}")
PY
