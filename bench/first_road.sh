#!/usr/bin/env bash
# The play road against nginx, in one run: a complete file of FIRST_ROAD_MB megabytes
# (default 500) fetched whole from "/play?" (bench_first_road) and from a loopback nginx
# with `curl -o /dev/null`; prints both rates, their ratio, the ceiling that the play
# path's pacing sets (one 256 KiB chunk per thread-pool pass of about 30 ms) and the
# time to the first body byte after a seek (goal: p50 <= 100 ms). Beside the /play
# figure, whose task layer is a stand-in reading a complete file, bench_play_scheduler
# streams a file of FIRST_ROAD_SCHED_MB megabytes (default 64) from a local-torrent
# task that the real download manager and scheduler fetch from twenty serving peers
# while it plays.
#
# Usage: bench/first_road.sh [build-dir]   (default: build-bench, a Release build
# configured with -DBENCH=ON on first use)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
mb=${FIRST_ROAD_MB:-500}

if [ ! -x "$build/bench/bench_first_road" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >/dev/null
fi
cmake --build "$build" --target bench_first_road bench_play_scheduler >/dev/null

# shellcheck source=bench/lib/loopback_nginx.sh
source bench/lib/loopback_nginx.sh
head -c "$((mb * 1024 * 1024))" /dev/urandom > "$dir/www/movie.mp4"
start_loopback_nginx
url="$nginx_base/movie.mp4"

start=$(date +%s.%N)
curl -s -o /dev/null "$url"
end=$(date +%s.%N)

json="$dir/play.json"
HOME="$dir" FIRST_ROAD_FILE="$dir/www/movie.mp4" "$build/bench/bench_first_road" \
  --benchmark_out="$json" --benchmark_out_format=json >/dev/null

sched_mb=${FIRST_ROAD_SCHED_MB:-64}
mkdir -p "$dir/sched"
head -c "$((sched_mb * 1024 * 1024))" /dev/urandom > "$dir/sched/movie.mp4"
sched_json="$dir/sched.json"
PLAY_SCHEDULER_FILE="$dir/sched/movie.mp4" "$build/bench/bench_play_scheduler" \
  --benchmark_out="$sched_json" --benchmark_out_format=json >/dev/null

/usr/bin/python3 - "$json" "$start" "$end" "$((mb * 1024 * 1024))" "$sched_json" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
sched = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[5]))["benchmarks"]}
nginx_rate = float(sys.argv[4]) / (float(sys.argv[3]) - float(sys.argv[2]))
play_rate = runs["BM_PlayWholeFile"]["bytes_per_second"]
ceiling = 262144 / 0.030
mb = 1e6
print(f"nginx (curl -o)     : {nginx_rate / mb:9.1f} MB/s")
print(f"/play               : {play_rate / mb:9.1f} MB/s   ratio to nginx {play_rate / nginx_rate:.3f}")
print(f"pacing ceiling      : {ceiling / mb:9.1f} MB/s   /play reaches {play_rate / ceiling:.2f} of it")
fed = sched["BM_PlayFromScheduler"]
if "error_message" in fed:
    print(f"/play (scheduler)   : skipped: {fed['error_message']}")
else:
    fed_rate = fed["bytes_per_second"]
    print(f"/play (scheduler)   : {fed_rate / mb:9.1f} MB/s   beside the stand-in's {play_rate / mb:.1f} MB/s "
          f"(ratio {fed_rate / play_rate:.2f}), first byte {fed['first_byte_ms']:.1f} ms, "
          f"20 serving peers, downloading while it plays")
seek = runs["BM_SeekFirstByte"]
print(f"first byte on seek  : p50 {seek['p50_ms']:.1f} ms, p99 {seek['p99_ms']:.1f} ms (goal p50 <= 100 ms)")
PY
