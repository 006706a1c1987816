#!/usr/bin/env bash
# Task file layout against fio on the same folder in one run:
#  - sequential write of the content in 256 KiB pieces through file::write (two
#    sub-files; the layout flushes with fdatasync as a sub-file nears its end) against
#    fio --rw=write --bs=256k --end_fsync=1 (the same amount synced); ratio goal >= 0.8;
#  - random 256 KiB reads through file::read against fio --rw=randread --bs=256k
#    --invalidate=0 (both read what the page cache holds after writing);
#  - chech (SHA-1 check of a piece) in MB/s.
#
# Usage: bench/file_layout.sh [build-dir] [folder]   (default build-bench, a Release
# build configured with -DBENCH=ON on first use; the folder defaults to a new temp
# folder on the disk under /var/tmp). FILE_LAYOUT_MB sets the content size (256).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
mb=${FILE_LAYOUT_MB:-256}
command -v fio >/dev/null || { echo "file_layout: fio is missing (scripts/setup.sh installs it)"; exit 1; }

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >/dev/null
fi
cmake --build "$build" --target bench_file_layout >/dev/null

dir=${2:-$(mktemp -d /var/tmp/file_layout.XXXXXX)}
mkdir -p "$dir"
trap 'rm -rf "$dir/fio" "$dir/file_layout_write" "$dir/file_layout_read" "$dir"/*.json' EXIT

FILE_LAYOUT_DIR="$dir" FILE_LAYOUT_MB="$mb" "$build/bench/bench_file_layout" \
  --benchmark_out="$dir/layout.json" --benchmark_out_format=json >/dev/null

mkdir -p "$dir/fio"
# Three runs, each on a fresh file (as the layout writes fresh files), synced at the end.
for run in 1 2 3; do
  rm -f "$dir/fio/write.0.0"
  fio --name=write --directory="$dir/fio" --rw=write --bs=256k --size="${mb}m" --end_fsync=1 \
    --ioengine=psync --output-format=json --output="$dir/fio_write_$run.json" >/dev/null
done
fio --name=randread --directory="$dir/fio" --rw=randread --bs=256k --size="${mb}m" --time_based --invalidate=0 \
  --runtime=2 --ioengine=psync --output-format=json --output="$dir/fio_read.json" >/dev/null

/usr/bin/python3 - "$dir" <<'PY'
import json, sys
d = sys.argv[1]
bench = {b["name"]: b for b in json.load(open(f"{d}/layout.json"))["benchmarks"]}
def rate(prefix):
    for name, b in bench.items():
        if name.startswith(prefix):
            return b["bytes_per_second"]
    raise SystemExit(f"no result for {prefix}")
fio_w = sum(json.load(open(f"{d}/fio_write_{run}.json"))["jobs"][0]["write"]["bw_bytes"] for run in (1, 2, 3)) / 3
fio_r = json.load(open(f"{d}/fio_read.json"))["jobs"][0]["read"]["bw_bytes"]
mb = 1e6
w, r, c = rate("BM_LayoutWrite"), rate("BM_LayoutRandRead"), rate("BM_Chech")
print(f"write  file::write {w / mb:9.1f} MB/s   fio {fio_w / mb:9.1f} MB/s   ratio {w / fio_w:.2f} (goal >= 0.8)")
print(f"read   file::read  {r / mb:9.1f} MB/s   fio {fio_r / mb:9.1f} MB/s   ratio {r / fio_r:.2f}")
print(f"chech              {c / mb:9.1f} MB/s")
PY
