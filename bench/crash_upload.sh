#!/usr/bin/env bash
# Runs bench_crash_upload and prints the time of one 10 MB crash-log upload
# (KXCrashLogReporter::uploadLogFile) against `curl --data-binary` of the same body to
# the same loopback sink, with the ratio ours / curl (the goal is at most 1.5).
#
# Usage: bench/crash_upload.sh [build-dir]   (default: build-bench, a Release build
# configured with -DBENCH=ON on first use). CRASH_UPLOAD_RUNS sets the repetitions.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${CRASH_UPLOAD_RUNS:-5}
if [ ! -x "$build/bench/bench_crash_upload" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >/dev/null
fi
cmake --build "$build" --target bench_crash_upload >/dev/null 2>&1

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
json="$dir/result.json"
"$build/bench/bench_crash_upload" --benchmark_repetitions="$runs" \
  --benchmark_report_aggregates_only=true --benchmark_out="$json" --benchmark_out_format=json >/dev/null

/usr/bin/python3 - "$json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["benchmarks"]
mean = {b["run_name"]: b["real_time"] for b in results if b.get("aggregate_name") == "mean"}
ours, curl = mean["BM_UploadLogFile/real_time"], mean["BM_CurlDataBinary/real_time"]
print(f"uploadLogFile 10 MB {ours:8.1f} ms, curl --data-binary {curl:8.1f} ms, ratio {ours / curl:.2f}")
PY
