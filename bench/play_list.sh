#!/usr/bin/env bash
# Runs bench_play_list and prints, for an ASCII and an accented (decomposed) path, the
# time of isExsitPlayList over 10,000 entries and its ratio to a plain byte-compare
# scan of the same list (the goal is at most 2).
#
# Usage: bench/play_list.sh [build-dir]   (default: build-bench, a Release build
# configured with -DBENCH=ON on first use).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
if [ ! -x "$build/bench/bench_play_list" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >/dev/null
fi
cmake --build "$build" --target bench_play_list >/dev/null 2>&1

json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$build/bench/bench_play_list" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json >/dev/null

/usr/bin/python3 - "$json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["benchmarks"]
mean = {b["run_name"]: b["real_time"] for b in results if b.get("aggregate_name") == "mean"}
for kind in ("ascii", "accent"):
    ours, scan = mean[f"BM_IsExsitPlayList/{kind}"], mean[f"BM_ByteCompareScan/{kind}"]
    print(f"{kind:6}: isExsitPlayList {ours / 1000:8.1f} us, byte scan {scan / 1000:8.1f} us, ratio {ours / scan:.2f}")
PY
