#!/usr/bin/env bash
# Runs bench_file_utilities and prints the time of directorySizeAtPath over 100,000
# files against du -sb, and of compressFileToZip of a 50 MB file against zip -6, with
# the ratio ours / theirs of each (the goal is at most 1.5). The tree and the file are
# made once in a temporary folder shared by the runs.
#
# Usage: bench/file_utilities.sh [build-dir]   (default: build-bench, a Release build
# configured with -DBENCH=ON on first use). FILE_UTILITIES_RUNS sets the repetitions.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${FILE_UTILITIES_RUNS:-5}
if [ ! -x "$build/bench/bench_file_utilities" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >/dev/null
fi
cmake --build "$build" --target bench_file_utilities >/dev/null 2>&1

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
json="$dir/result.json"
FILE_UTILITIES_DIR="$dir" "$build/bench/bench_file_utilities" --benchmark_repetitions="$runs" \
  --benchmark_report_aggregates_only=true --benchmark_out="$json" --benchmark_out_format=json >/dev/null

/usr/bin/python3 - "$json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["benchmarks"]
mean = {b["run_name"]: b["real_time"] for b in results if b.get("aggregate_name") == "mean"}
def t(name):
    return mean[f"{name}/real_time"]
ours, du = t("BM_DirectorySize"), t("BM_DuSb")
print(f"directorySizeAtPath {ours:8.1f} ms, du -sb {du:8.1f} ms, ratio {ours / du:.2f}")
ours, cli = t("BM_CompressFileToZip"), t("BM_Zip6")
print(f"compressFileToZip   {ours:8.1f} ms, zip -6 {cli:8.1f} ms, ratio {ours / cli:.2f}")
PY
