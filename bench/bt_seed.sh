#!/usr/bin/env bash
# One seed of a 20 MiB two-file torrent (256 KiB pieces) to an aria2c leecher on
# loopback, first from a bt_peer on the engine's TCP transmit ticked at the scheduler's
# pace (bench_peer_upload's BM_BtSeed, one pass every 20 ms; it dials the leecher, which
# has no tracker), then from an aria2c seeder (the leecher finds it through a local
# opentracker); prints both rates, their ratio (as is) and the per-peer ceiling of the
# design's pacing: one served 16 KiB piece per pass, at the measured pass rate.
#
# Usage: bench/bt_seed.sh [build-dir]   (default: build-bench, a Release build
# configured with -DBENCH=ON on first use)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
. bench/lib/bt_swarm.sh

bt_swarm_setup "$build" bench_peer_upload 9
mkdir -p "$dir/leech1" "$dir/leech2"

leech_args=(--no-conf=true --seed-time=0 --enable-dht=false --enable-dht6=false --enable-peer-exchange=false
  --bt-enable-lpd=false --disable-ipv6=true --file-allocation=none --summary-interval=0 --console-log-level=warn)

# 1. The engine's peer dials an aria2c leecher that has no tracker.
lport=$(free_port 127.0.0.4)
aria2c "${leech_args[@]}" --dir="$dir/leech1" --listen-port="$lport" --interface=127.0.0.4 \
  --bt-external-ip=127.0.0.4 --bt-exclude-tracker='*' --log="$dir/leech1.log" --log-level=notice \
  "$dir/two.torrent" >"$dir/leech1.out" 2>&1 &
leech1=$!
pids+=($leech1)
for _ in $(seq 300); do
  grep -q "listening on TCP port" "$dir/leech1.log" 2>/dev/null && break
  sleep 0.1
done
BT_SEED_TORRENT="$dir/two.torrent" BT_SEED_FILES="$dir/seed/two/part1.bin:$dir/seed/two/part2.bin" \
  BT_SEED_LEECHER="127.0.0.4:$lport" "$build/bench/bench_peer_upload" --benchmark_filter=BM_BtSeed \
  --benchmark_out="$dir/engine.json" --benchmark_out_format=json >/dev/null 2>&1
wait "$leech1" || { echo "the aria2c leecher of the engine's peer failed"; exit 1; }
(cd "$dir/leech1/two" && sha1sum -c --quiet "$dir/sums")

# 2. An aria2c seeder, found by a second aria2c leecher through the tracker.
start_tracker
start_aria2_seeder
write_done_hook
lport2=$(free_port 127.0.0.5)
start=$(date +%s.%N)
aria2c "${leech_args[@]}" --dir="$dir/leech2" --listen-port="$lport2" --interface=127.0.0.5 \
  --bt-external-ip=127.0.0.5 --on-bt-download-complete="$dir/done.sh" "$dir/two.torrent" >"$dir/leech2.out" 2>&1
end=$(cat "$dir/done.stamp" 2>/dev/null || date +%s.%N)
(cd "$dir/leech2/two" && sha1sum -c --quiet "$dir/sums")

report_rates BM_BtSeed seed "$start" "$end" "aria2c seeder" "ceiling, one piece per pass"
