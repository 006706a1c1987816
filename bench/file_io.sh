#!/usr/bin/env bash
# Piece cache against plain tools on the same machine and folder in one run:
#  - add_file_cache per 16 KiB block against a 16 KiB memcpy (goal: at most 3x);
#  - verify-and-write (SHA-1 check + write-out of 1 MiB pieces) against the slower of
#    `openssl speed -evp sha1` (16 KiB blocks) and fio sequential write (1 MiB blocks,
#    fdatasync at the end), printing the ratio;
#  - player reads of 256 KiB from the cache and from the sub-file against
#    fio --rw=randread --bs=256k --invalidate=0 (page cache hot, as the engine reads
#    what it has just written);
#  - a new piece in a full cache of 10^4 written pieces: microseconds per new piece and
#    the time piece_mutex_ is held (the call less the pool look-up made before it).
#
# Usage: bench/file_io.sh [build-dir] [folder]   (default build-bench, a Release build
# configured with -DBENCH=ON on first use; the folder defaults to a new one under
# /var/tmp and is removed afterwards).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
for tool in fio openssl; do
  command -v "$tool" >/dev/null || { echo "file_io: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >/dev/null
fi
cmake --build "$build" --target bench_file_io >/dev/null

made=0
if [ -z "${2:-}" ]; then
  dir=$(mktemp -d /var/tmp/file_io.XXXXXX)
  made=1
else
  dir=$2
  mkdir -p "$dir"
fi
cleanup() { rm -rf "$dir/fio" "$dir"/*.json "$dir"/*.txt; [ "$made" = 1 ] && rm -rf "$dir"; true; }
trap cleanup EXIT

FILE_IO_DIR="$dir" "$build/bench/bench_file_io" --benchmark_out="$dir/cache.json" \
  --benchmark_out_format=json >/dev/null

openssl speed -evp sha1 -bytes 16384 -seconds 2 2>/dev/null >"$dir/openssl.txt"

mkdir -p "$dir/fio"
fio --name=write --directory="$dir/fio" --rw=write --bs=1m --size=384m --end_fsync=1 \
  --ioengine=psync --output-format=json --output="$dir/fio_write.json" >/dev/null
fio --name=randread --directory="$dir/fio" --rw=randread --bs=256k --size=64m --time_based \
  --invalidate=0 --runtime=2 --ioengine=psync --output-format=json --output="$dir/fio_read.json" >/dev/null

/usr/bin/python3 - "$dir" <<'PY'
import json, re, sys
d = sys.argv[1]
bench = {b["name"]: b for b in json.load(open(f"{d}/cache.json"))["benchmarks"]}
def find(prefix):
    for name, b in bench.items():
        if name.startswith(prefix):
            return b
    raise SystemExit(f"no result for {prefix}")
def ns(b):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    return b["real_time"] * scale
mb = 1e6

add, cpy = find("BM_AddFileCacheBlock"), find("BM_Memcpy16K")
print(f"block   add_file_cache {ns(add):8.0f} ns   memcpy 16 KiB {ns(cpy):8.0f} ns   "
      f"ratio {ns(add) / ns(cpy):.2f} (goal <= 3)")

sha = None
for line in open(f"{d}/openssl.txt"):
    if line.lower().startswith("sha1"):
        sha = float(re.findall(r"([\d.]+)k", line)[-1]) * 1000
if sha is None:
    raise SystemExit("no openssl sha1 figure")
fio_w = json.load(open(f"{d}/fio_write.json"))["jobs"][0]["write"]["bw_bytes"]
vw = find("BM_VerifyAndWrite")["bytes_per_second"]
ref = min(sha, fio_w)
print(f"verify  verify+write {vw / mb:9.1f} MB/s   openssl sha1 {sha / mb:9.1f} MB/s   "
      f"fio write {fio_w / mb:9.1f} MB/s   ratio to the slower {vw / ref:.2f}")

fio_r = json.load(open(f"{d}/fio_read.json"))["jobs"][0]["read"]["bw_bytes"]
rc = find("BM_PlayerRead/cache:1")["bytes_per_second"]
rd = find("BM_PlayerRead/cache:0")["bytes_per_second"]
print(f"player  from cache {rc / mb:9.1f} MB/s   from disk {rd / mb:9.1f} MB/s   "
      f"fio randread {fio_r / mb:9.1f} MB/s   ratios {rc / fio_r:.2f} / {rd / fio_r:.2f}")

ev = find("BM_EvictionNewPiece")
per = ns(ev) / 1e3
outside = ev.get("outside_lock_us", 0.0)
print(f"evict   new piece with 10^4 cached {per:8.1f} us   piece_mutex_ held ~{per - outside:8.1f} us")
PY
