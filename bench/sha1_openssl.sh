#!/usr/bin/env bash
# Compares the engine's SHA-1 with OpenSSL's on 256 KiB buffers in one run: runs
# `openssl speed -evp sha1` and bench_sha1 back to back and prints the throughput of
# each and the ratios hasher/OpenSSL (target: at least 0.3) and SHA1/OpenSSL (the
# Poco-based digest that bounds piece verification).
#
# Usage: bench/sha1_openssl.sh [build-dir]   (default: build-bench, a Release build
# configured with -DBENCH=ON on first use)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
seconds=${SHA1_BENCH_SECONDS:-3}

log=$(mktemp)
json=$(mktemp)
trap 'rm -f "$log" "$json"' EXIT
if [ ! -x "$build/bench/bench_sha1" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >"$log" 2>&1 ||
    { cat "$log"; exit 1; }
fi
cmake --build "$build" --target bench_sha1 >"$log" 2>&1 || { cat "$log"; exit 1; }

# "sha1   1598029.82k": thousands of bytes per second at 262144-byte blocks.
openssl_kbs=$(openssl speed -evp sha1 -bytes 262144 -seconds "$seconds" 2>/dev/null |
  awk '$1 == "sha1" { sub(/k$/, "", $2); print $2 }')
if [ -z "$openssl_kbs" ]; then
  echo "sha1_openssl: could not read the openssl speed result" >&2
  exit 1
fi

"$build/bench/bench_sha1" --benchmark_min_time="$seconds" \
  --benchmark_out="$json" --benchmark_out_format=json >/dev/null 2>&1

/usr/bin/python3 - "$json" "$openssl_kbs" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
openssl = float(sys.argv[2]) * 1000.0
rates = {b["name"]: b["bytes_per_second"] for b in data["benchmarks"]}
hasher = rates["BM_Hasher256KiB"]
poco = rates["BM_PocoSha1_256KiB"]
mb = 1e6
print(f"openssl speed -evp sha1 : {openssl / mb:9.1f} MB/s")
print(f"hasher                  : {hasher / mb:9.1f} MB/s")
print(f"SHA1 (Poco)             : {poco / mb:9.1f} MB/s")
print(f"ratio hasher/openssl    : {hasher / openssl:.2f} (target >= 0.30)")
print(f"ratio SHA1/openssl      : {poco / openssl:.2f}")
PY
