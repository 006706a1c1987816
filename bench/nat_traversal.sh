#!/usr/bin/env bash
# Time from a probe's connect request to its traversal's success (the sink told) in the
# NAT lab (tests/support/nat_lab, two homes behind masquerading routers, the relay
# stand-in public): one relay round trip (request 308, delivery 309) plus one Hello/ACK
# exchange through both NATs. Its floor is about two 20 ms passes of the p2p service
# thread after the delivery; the goal is under 1000 ms. Runs the lab case of the
# traversal tests, which prints the time it measured on the requesting probe's clock.
#
# Usage: bench/nat_traversal.sh [build-dir] [runs]   (default: build-bench, a Release
# build configured with -DBENCH=ON on first use; 3 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${2:-3}
command -v nft >/dev/null || { echo "nat_traversal: nft is missing (scripts/setup.sh installs nftables)"; exit 1; }

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >/dev/null
fi
cmake --build "$build" --target test_p2p_nat_service nat_probe >/dev/null

worst=0
for run in $(seq 1 "$runs"); do
  out=$("$build/tests/test_p2p_nat_service" \
        --gtest_filter='Routers/NatTraversalLab.ProbeConnectsThroughBothNats/masquerade_both' 2>&1) || {
    echo "$out" | tail -20; echo "nat_traversal: run $run failed"; exit 1; }
  ms=$(grep -o 'traversal after [0-9]* ms' <<<"$out" | grep -o '[0-9]*' | head -1)
  [ -n "$ms" ] || { echo "nat_traversal: run $run: skipped or no time"; echo "$out" | grep -i skip | head -3; exit 1; }
  printf 'run %d: %6s ms from the connect request to success (goal < 1000 ms)\n' "$run" "$ms"
  [ "$ms" -gt "$worst" ] && worst=$ms
done
[ "$worst" -lt 1000 ] || { echo "nat_traversal: slowest run $worst ms, over the 1000 ms goal"; exit 1; }
echo "nat_traversal: slowest run $worst ms"
