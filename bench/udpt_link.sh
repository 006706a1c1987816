#!/usr/bin/env bash
# One udpt link between two udpt_probe processes on loopback: the time from
# build_connection to status 0, and control messages per second each way (each probe
# sends N numbered messages and receives the other's N), printed beside the ceilings
# the pacing sets. Every datagram waits for a cycle of the socket reactor at each end
# (a 20 ms pause before each dispatch) and for a pass of the connection set (20 ms):
#   - connect: the connect request waits for a pass; the SYN and its ACK each wait for
#     the sending reactor, the receiving reactor and the receiving pass; two more
#     passes report the completion and hand it over: about 115 ms on average (40 ms at
#     the best phases, 190 ms at the worst);
#   - messages: one control message is in flight per link; its round trip crosses both
#     reactors twice and a pass at each end, and the next one leaves a pass after the
#     ack is seen: four to five 20 ms cycles, so 10 to 12 messages per second each way.
# The connecting probe settles 2.5 s first: an engine younger than 500 ms holds its
# first SYN back, and one younger than 2000 ms its first control message, which
# would otherwise dominate both figures. The idle pause of the connection set (100 ms
# after 5 s without work) never comes into play during a link.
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

"$build/tests/udpt_probe" connect --port "$port" --count "$count" --wait-ms 300000 --settle-ms 2500 >"$dir/connect.out"
wait "${pids[0]}" || true
pids=()

connect_ms=$(sed -n 's/^connected ms=//p' "$dir/connect.out")
rate=$(sed -n 's/^ok count=[0-9]* rtt_per_s=//p' "$dir/connect.out")
echo "udpt_link: connect ${connect_ms:-?} ms (pacing: about 115 ms, 40-190 ms; SYN and ACK through 20 ms reactor cycles and passes, two passes for the completion)"
echo "udpt_link: ${rate:-?} control messages per second each way, $count messages (pacing: 10-12 per second; one message in flight, four to five 20 ms cycles per round trip)"
