#!/usr/bin/env bash
# ThreadSanitizer run of the threaded common services: configures build-tsan
# (-DVELMORA_TSAN=ON, Debug with line tables only), builds test_platform_base and, when
# the target exists, test_corbelle_store, and runs their tests with ctest (selected by the label each
# test executable gives its tests). Prints ctest's summary; non-zero on any failure
# or race report. With --build-only it configures and builds the tree and stops there
# (scripts/test.sh builds it so in the background while the sanitizer tree's tests run).
# The UDP transport's library and tests compile at -O1 in this tree (VELMORA_TSAN_OPTIMISED,
# cmake/Velmora.cmake): their long transfer tests spend most of their processor time in
# that code, and at -O0 each of its accesses to locals went through the race checks.
set -uo pipefail
build_only=0
[ "${1:-}" = "--build-only" ] && build_only=1
cd "$(dirname "$0")/.."
jobs=$(nproc)
build=build-tsan
source scripts/linker.sh
source scripts/compiler.sh

cmake -S . -B "$build" -G Ninja -DVELMORA_TSAN=ON -DCMAKE_BUILD_TYPE=Debug -DVELMORA_UNITY_LIBS=ON \
  "${velmora_compiler_flags[@]}" "${velmora_ci_debug_flags[@]}" "${velmora_linker_flags[@]}" >"$build.log" 2>&1 \
  || { cat "$build.log"; echo "tsan: configure failed"; exit 1; }

wanted=(test_platform_base test_corbelle_store test_corbelle_device test_corbelle_remote test_file_io
        test_global_info test_reporter test_task test_msg_pipe test_web_server test_engine test_net_io
        test_proxy test_downloader_scheduler test_net_io_udpt test_DownloadSerivce
        test_downloader_manager test_bt_service test_peer_link test_p2p test_p2m test_upnp
        test_p2p_nat_detector test_p2p_nat_service test_bt_dht)
available=$(cmake --build "$build" --target help 2>/dev/null)
targets=()
for t in "${wanted[@]}"; do
  if grep -qE "^${t}: " <<<"$available"; then
    targets+=("$t")
  fi
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "tsan: none of ${wanted[*]} is a target"
  exit 1
fi

echo "tsan: building ${targets[*]}"
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >>"$build.log" 2>&1 \
  || { tail -n 60 "$build.log"; echo "tsan: build failed"; exit 1; }
[ "$build_only" -eq 1 ] && exit 0

# A race report makes the test process fail (exit code 66) instead of only printing.
# scripts/tsan.supp names the one uninstrumented library the tests preload.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp}"
labels=$(IFS='|'; echo "${targets[*]}")
# Two tests per core, as in scripts/test.sh: many tests wait on peers, probes and kill
# loops (with one test more than there are cores, alone on two cores, the tests kept
# them busy half the time, 437 processor-seconds in 433 s; two per core took 329 s).
# The road scripts (label bt_road) drive a whole dransel-host, which is not built here.
rm -rf "$build/test-results"
ctest --test-dir "$build" -L "^(${labels})\$" -LE '^bt_road$' --output-on-failure -j "$((jobs * 2))" --timeout 600
