#!/usr/bin/env bash
# Latency of "/command" as the interface layer sees it: starts dransel-host, adds one
# HTTP task (left stopped), and sends COMMAND_LATENCY_COUNT (default 500) one-task
# queries (cmd 2 for that task) back to back over one control connection (reopened
# only when the server closes it); prints p50 and p99 in milliseconds, with the
# machine's load. A query waits for a pass of the engine's thread pool, which takes
# about 30 ms, so p50 should stay within one pass.
#
# Usage: bench/command_latency.sh [build-dir]   (default: build-bench, a RelWithDebInfo
# build configured with -DBENCH=ON on first use). BENCH_CORES (default 6,7) pins the host
# and the client.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
[[ "$build" = /* ]] || build=$(pwd)/$build
cores=${BENCH_CORES:-6,7}
count=${COMMAND_LATENCY_COUNT:-500}

# shellcheck source=bench/lib/dransel_host.sh
source bench/lib/dransel_host.sh
build_dransel_host "$build"
dir=$(mktemp -d)
trap 'stop_dransel_host; rm -rf "$dir"' EXIT

start_dransel_host "$host" "$dir/home" "$cores"
echo "load (1/5/15 min) before: $(cut -d' ' -f1-3 /proc/loadavg)"
taskset -c "$cores" /usr/bin/python3 bench/lib/command_client.py latency "$count" \
  "http://127.0.0.1:9/file.bin" "$dir/save"
echo "load (1/5/15 min) after: $(cut -d' ' -f1-3 /proc/loadavg)"
