#!/usr/bin/env bash
# One leech of a 20 MiB two-file torrent (256 KiB pieces) from one fast aria2c seeder on
# loopback, first by a bt_peer on the engine's TCP transmit ticked at the scheduler's
# pace (bench_peer_download's BM_BtLeech, one pass every 20 ms), then by aria2c; prints
# both rates, their ratio (no target) and the per-peer ceiling of the design's pacing:
# at most 3 requests in flight and one message encoded per transmit step, so at most one
# 16 KiB request leaves per pass, at the measured pass rate.
#
# Usage: bench/bt_leech.sh [build-dir]   (default: build-bench, a Release build
# configured with -DBENCH=ON on first use)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
. bench/lib/bt_swarm.sh

bt_swarm_setup "$build" bench_peer_download 7
mkdir -p "$dir/leech"
start_tracker
# The seeder announces every 2 s, so it learns the aria2c leecher.
start_aria2_seeder

# The engine's peer.
BT_LEECH_TORRENT="$dir/two.torrent" BT_LEECH_SEEDER="127.0.0.2:$sport" \
  "$build/bench/bench_peer_download" --benchmark_filter=BM_BtLeech \
  --benchmark_out="$dir/engine.json" --benchmark_out_format=json >/dev/null 2>&1

# aria2c as the leecher, through the tracker; the completion hook stamps the time.
write_done_hook
lport=$(free_port 127.0.0.4)
start=$(date +%s.%N)
aria2c --no-conf=true --dir="$dir/leech" --seed-time=0 --enable-dht=false --enable-dht6=false \
  --enable-peer-exchange=false --bt-enable-lpd=false --disable-ipv6=true --listen-port="$lport" \
  --interface=127.0.0.4 --bt-external-ip=127.0.0.4 --file-allocation=none --summary-interval=0 \
  --console-log-level=warn --on-bt-download-complete="$dir/done.sh" "$dir/two.torrent" >"$dir/leech.out" 2>&1
end=$(cat "$dir/done.stamp" 2>/dev/null || date +%s.%N)
(cd "$dir/leech/two" && sha1sum -c --quiet "$dir/sums")

report_rates BM_BtLeech leech "$start" "$end" "aria2c leecher" "ceiling, one request per pass"
