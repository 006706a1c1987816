#!/usr/bin/env bash
# One udpt link between two udpt_probe processes on loopback: the time from
# build_connection to status 0, and control-message round trips per second (each
# probe sends N numbered messages and receives the other's N), printed beside the
# ceilings the pacing sets: the three handshake packets cross in 20 ms passes of the
# connection set (so about 60 ms at best), and one control message is in flight per
# link, so at most one message per round trip of the transport (one pass each way,
# about 25 per second at 20 ms passes).
#
# Usage: bench/udpt_link.sh [build-dir] [messages]   (default: build-bench, a Release
# build configured with -DBENCH=ON on first use; 200 messages)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
count=${2:-200}

if [ ! -x "$build/tests/udpt_probe" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >/dev/null
fi
cmake --build "$build" --target udpt_probe >/dev/null

dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

"$build/tests/udpt_probe" listen --count "$count" --wait-ms 300000 >"$dir/listen.out" &
pids+=($!)
for _ in $(seq 100); do
  grep -q '^port=' "$dir/listen.out" 2>/dev/null && break
  sleep 0.1
done
port=$(sed -n 's/^port=//p' "$dir/listen.out" | head -1)
[ -n "$port" ] || { echo "udpt_link: listener did not start"; exit 1; }

"$build/tests/udpt_probe" connect --port "$port" --count "$count" --wait-ms 300000 >"$dir/connect.out"
wait "${pids[0]}" || true
pids=()

connect_ms=$(sed -n 's/^connected ms=//p' "$dir/connect.out")
rate=$(sed -n 's/^ok count=[0-9]* rtt_per_s=//p' "$dir/connect.out")
echo "udpt_link: connect ${connect_ms:-?} ms (ceiling of the pacing: about 60 ms, three packets in 20 ms passes)"
echo "udpt_link: ${rate:-?} control messages per second each way, $count messages (ceiling: about 25 per second, one message in flight per link, 20 ms passes)"
