#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer tree (ASan+UBSan, Debug), runs every
# test with ctest, the threaded services under ThreadSanitizer, then the fuzz
# targets over their corpora and for a bounded time.
# Ends with one line "total: N passed, N failed" over all it ran; non-zero on failure.
# The benchmarks are not built here (they measure and never gate a run; build them in a
# Release tree with -DBENCH=ON). Every tree links with lld when it is there
# (scripts/linker.sh): a sanitizer build's links take about half the time of ld's.
# The libraries compile as unity builds (-DVELMORA_UNITY_LIBS=ON, batches of eight files).
# The sanitizer trees compile with clang-14 (scripts/compiler.sh): it compiles them in
# about half of g++'s time and its programs start in about half the time; the release
# build (scripts/run.sh) stays with the default compiler.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
jobs=$(nproc)
source scripts/linker.sh
source scripts/compiler.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DBENCH=OFF -DVELMORA_UNITY_LIBS=ON \
  "${velmora_compiler_flags[@]}" "${velmora_linker_flags[@]}" || exit 1
cmake --build build -j "$jobs" || { echo "total: 0 passed, 1 failed"; exit 1; }

# One test more than there are cores: many tests wait on outside peers, servers and
# real time-outs (the live seeder downloads, the transport probes, the road scripts),
# and with one test per core the cores stood idle about a third of the test run on two
# cores.
ctest --test-dir build --output-on-failure -j "$((jobs + 1))" --timeout 600 2>&1 | tee build/ctest.log
ctest_rc=${PIPESTATUS[0]}
summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' build/ctest.log | tail -n 1)
t_total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$summary"); t_total=${t_total:-0}
t_failed=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$summary"); t_failed=${t_failed:-0}
if [ "$ctest_rc" -ne 0 ] && [ "$t_failed" -eq 0 ]; then t_failed=1; fi

# The threaded common services again under ThreadSanitizer.
bash scripts/tsan.sh 2>&1 | tee build/tsan.log
tsan_rc=${PIPESTATUS[0]}
tsan_summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' build/tsan.log | tail -n 1)
s_total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$tsan_summary"); s_total=${s_total:-0}
s_failed=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$tsan_summary"); s_failed=${s_failed:-0}
if [ "$tsan_rc" -ne 0 ] && [ "$s_failed" -eq 0 ]; then s_failed=1; fi

bash scripts/fuzz.sh 2>&1 | tee build/fuzz.log
fuzz_rc=${PIPESTATUS[0]}
f_line=$(grep -E '^fuzz: [0-9]+ passed, [0-9]+ failed' build/fuzz.log | tail -n 1)
f_passed=$(sed -E 's/^fuzz: ([0-9]+) passed.*/\1/' <<<"$f_line"); f_passed=${f_passed:-0}
f_failed=$(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$f_line"); f_failed=${f_failed:-0}
if [ "$fuzz_rc" -ne 0 ] && [ "$f_failed" -eq 0 ]; then f_failed=1; fi

passed=$(( t_total - t_failed + s_total - s_failed + f_passed ))
failed=$(( t_failed + s_failed + f_failed ))
echo "total: $passed passed, $failed failed"
[ "$ctest_rc" -eq 0 ] && [ "$tsan_rc" -eq 0 ] && [ "$fuzz_rc" -eq 0 ]
