#!/usr/bin/env bash
# Time from "the network is up" to dransel-host's NAT report in the NAT lab
# (tests/support/nat_lab): behind masquerade without a 1154 reply (the analysis waits
# for its 6 s window) and with a dnat of the mapped port and 1154 replies (the result
# comes as soon as a server answered on both ports), each beside the 6 s window. Runs
# the lab cases of the NAT detector tests, which print the time they measured.
#
# Usage: bench/nat_detect.sh [build-dir]   (default: build-bench, a Release build
# configured with -DBENCH=ON on first use)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
command -v nft >/dev/null || { echo "nat_detect: nft is missing (scripts/setup.sh installs nftables)"; exit 1; }

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >/dev/null
fi
cmake --build "$build" --target test_p2p_nat_service dransel-host >/dev/null

for case in masquerade masquerade_dnat; do
  out=$("$build/tests/test_p2p_nat_service" --gtest_filter="Routers/NatLab.HostReportsWhatTheRouterMaps/$case" 2>&1) || {
    echo "$out" | tail -20; echo "nat_detect: the $case run failed"; exit 1; }
  ms=$(grep -o 'nat_info after [0-9]* ms' <<<"$out" | grep -o '[0-9]*' | head -1)
  [ -n "$ms" ] || { echo "nat_detect: $case: skipped or no report"; echo "$out" | grep -i skip | head -3; exit 1; }
  printf '%-16s %6s ms to the report (window 6000 ms)\n' "$case" "$ms"
done
