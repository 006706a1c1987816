#!/usr/bin/env bash
# Copies one 200 MB file with the engine's two copy functions (the path layer's
# copy_file and the engine helpers' copy_file) and with cp, in one run of
# bench_utility_files, and prints the speed of each and the ratio engine/cp (the
# goal is at least 0.8). The helpers' copy flushes its file to disk (fdatasync)
# before it replaces the destination, so it is also compared with cp followed by
# the same flush.
#
# Usage: bench/copy_file.sh [build-dir]   (default: build-bench, a Release build
# configured with -DBENCH=ON on first use). COPY_FILE_RUNS sets the repetitions.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${COPY_FILE_RUNS:-5}
size=200000000

if [ ! -x "$build/bench/bench_utility_files" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >/dev/null
fi
cmake --build "$build" --target bench_utility_files >/dev/null 2>&1

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
head -c "$size" /dev/urandom > "$dir/source"

json="$dir/result.json"
COPY_FILE_SOURCE="$dir/source" "$build/bench/bench_utility_files" --benchmark_filter='BM_CopyFile' \
  --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json >/dev/null

/usr/bin/python3 - "$json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["benchmarks"]
rates = {b["run_name"]: b["bytes_per_second"] for b in results if b.get("aggregate_name") == "mean"}
def rate(name):
    return rates[f"BM_CopyFile/{name}/real_time"]
cp, cp_sync = rate("cp"), rate("cp_fdatasync")
mb = 1e6
print(f"cp                                  : {cp / mb:9.1f} MB/s")
print(f"cp + fdatasync                      : {cp_sync / mb:9.1f} MB/s")
r = rate("path_layer")
print(f"copy_file (path layer, error code)  : {r / mb:9.1f} MB/s   ratio to cp {r / cp:.2f}")
r = rate("helpers")
print(f"copy_file (helpers, with fdatasync) : {r / mb:9.1f} MB/s   ratio to cp {r / cp:.2f},"
      f" to cp + fdatasync {r / cp_sync:.2f}")
PY
