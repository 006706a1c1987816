#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer tree (ASan+UBSan, Debug), runs every
# test with ctest, the threaded services under ThreadSanitizer, then the fuzz
# targets over their corpora and for a bounded time.
# Ends with one line "total: N passed, N failed" over all it ran (test cases, scripts and
# fuzz targets, and the check that the run left its temporary folder empty); non-zero on
# failure.
# The ThreadSanitizer tree, then the fuzz tree, build in the background, at the lowest
# priority, while the sanitizer tree's tests run (they take the time the waiting tests
# leave idle).
# The benchmarks' sources are compiled here, never linked or run (they measure; build and
# time them in a Release tree with -DBENCH=ON): this tree is configured with them
# (-DBENCH=ON -DBENCH_IN_ALL=OFF, so its own build leaves them out) and compiles them in
# the background on the cycles every other step leaves (below); a benchmark that no
# longer compiles fails the run. Every tree links with lld when it is there
# (scripts/linker.sh): a sanitizer build's links take about half the time of ld's.
# The libraries compile as unity builds (-DVELMORA_UNITY_LIBS=ON, batches of eight files).
# The sanitizer trees compile with clang-14 (scripts/compiler.sh): it compiles them in
# about half of g++'s time and its programs start in about half the time; the release
# build (scripts/run.sh) stays with the default compiler.
# This tree and the ThreadSanitizer tree carry line tables only (-gline-tables-only,
# scripts/compiler.sh): a sanitizer report still names each frame's function, file and
# line, and objects and programs drop the type and variable records only a debugger
# reads (test programs a quarter smaller, a unity batch about a fifth quicker to compile).
# With that and unity builds for the remaining libraries and test programs, a clean
# build of this tree ran 340 steps taking 4,500 s together instead of 499 taking 7,350
# (links 350 s instead of 620), measured side by side with -j3 on a loaded machine.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
jobs=$(nproc)
# The run's temporary files go to a folder of its own, under /tmp with a short name (unix
# socket paths below it are limited to 108 bytes): the builds' and scripts' in it, each
# test phase's (ctest, tsan, fuzz) in a folder of its own there, where every test of a
# test program gets a folder of its own again (scripts/lib/test_tmpdir.sh). Whatever is
# left in it at the end is listed with the test that left it and fails the run; then it
# is removed.
# The fuzz targets' files go to /dev/shm when it is there (some fuzz targets save
# settings with fsync on every input, which on a disk cost most of their time).
# Each phase's end is printed with the seconds since the run began ("phase: ... at N s"),
# so a slow run shows where its time went.
run_start=$SECONDS
phase() { echo "phase: $1 at $((SECONDS - run_start)) s"; }
run_tmp=$(mktemp -d /tmp/velmora-run-XXXXXX) || exit 1
mkdir "$run_tmp/ctest" "$run_tmp/tsan" || exit 1
fuzz_tmp=$(mktemp -d /dev/shm/velmora-run-XXXXXX 2>/dev/null) || { fuzz_tmp=$run_tmp/fuzz; mkdir "$fuzz_tmp"; }
export TMPDIR=$run_tmp
# A user's session has a private runtime folder; without one, Qt makes
# "runtime-<user>" in the temporary folder of each program the tests start (the
# application and the gallery under Xvfb among them). The
# run gives them one of its own (private, removed at the end).
runtime_tmp=
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
  runtime_tmp=$(mktemp -d /tmp/velmora-runtime-XXXXXX) || exit 1
  export XDG_RUNTIME_DIR=$runtime_tmp
fi
remove_run_folders() { rm -rf "$run_tmp" "$fuzz_tmp" ${runtime_tmp:+"$runtime_tmp"}; }
trap remove_run_folders EXIT
source scripts/linker.sh
source scripts/compiler.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DBENCH=ON -DBENCH_IN_ALL=OFF \
  -DVELMORA_UNITY_LIBS=ON \
  "${velmora_compiler_flags[@]}" "${velmora_ci_debug_flags[@]}" "${velmora_linker_flags[@]}" || exit 1
cmake --build build -j "$jobs" || { echo "total: 0 passed, 1 failed"; exit 1; }
phase "sanitizer tree built"

# The ThreadSanitizer tree builds in the background at the lowest priority while this
# tree's tests run. Many tests wait on peers, servers and real time-outs, so the cores
# stand idle part of the test run: on two cores the build (about seven minutes alone)
# was done a minute and a half after the tests. tsan.sh then finds its tree built (its
# own build step has nothing left to do, or builds what failed here and reports it).
# The fuzz tree builds after it, in a process group of its own, at the same priority,
# and goes on beside the ThreadSanitizer tests: alone on two cores those keep the cores
# busy about three quarters of the time, and the build takes the rest (measured on two
# cores: the ThreadSanitizer tests took 507 s beside the build instead of 474 s alone,
# and what was left of the build after them took 141 s instead of about 290 s when the
# build was held during the tests). fuzz.sh then finds its tree built (its own build
# step has nothing left to do).
# The benchmarks' sources compile in this tree from here on, in a process group of their
# own, one at a time, below both builds: as SCHED_IDLE (nice 19 where that cannot be
# set), which takes a core mostly when no test and no build wants it (a nice 19 job on a
# core beside a SCHED_IDLE loop kept 75-95 % of its speed, beside a second nice 19 job
# about half). Whatever of them is left when the fuzz targets have run compiles then
# on all cores. Their 91 objects took 350 processor-seconds (clang-14, this tree's flags,
# on a loaded machine); compiled at nice 19 between the two builds they held the fuzz
# tree's build back about 45 s on two cores. Their links (about 5 processor-seconds
# each, as a test program's) would add more than as much again, for which the run's
# budget has no room.
background=build/background
rm -rf "$background"; mkdir -p "$background"
{ nice -n 19 bash scripts/tsan.sh --build-only; touch "$background/tsan.done"; } \
  >"$background/tsan.log" 2>&1 </dev/null &
background_pid=$!
setsid bash -c 'until [ -e "$1/tsan.done" ]; do sleep 2; done
                exec nice -n 19 bash scripts/fuzz.sh --build-only' _ "$background" \
  >"$background/fuzz.log" 2>&1 </dev/null &
fuzz_build_pid=$!
bench_objects=$(ninja -C build -t targets all | grep -E '^bench/.*\.o: ' | cut -d: -f1)
idle=(chrt --idle 0)
"${idle[@]}" true 2>/dev/null || idle=(nice -n 19)
bench_pid=
if [ -n "$bench_objects" ]; then
  # shellcheck disable=SC2086 # one word per object
  setsid "${idle[@]}" ninja -C build -j 1 $bench_objects >"$background/bench.log" 2>&1 </dev/null &
  bench_pid=$!
fi
# Signals a background job's process group (once setsid has made it one of its own).
group_signal() {
  local group
  [ -n "$2" ] || return 0
  group=$(ps -o pgid= -p "$2" 2>/dev/null | tr -d ' ')
  [ "$group" = "$2" ] && kill "$1" -- "-$group" 2>/dev/null
  return 0
}
trap 'group_signal -TERM "$fuzz_build_pid"; group_signal -TERM "$bench_pid"; remove_run_folders' EXIT

# Two tests per core: many tests wait on outside peers, servers and real time-outs (the
# live seeder downloads, the transport probes, the road scripts, the screens' engine
# cases). With one test more than there are cores, the tests kept two cores busy only
# about a third of the time (measured alone on two cores: 34 % over the run), and the
# run's length was the sum of the tests' waits over three; the background builds below
# take the time the tests leave, at the lowest priority, so the tests keep their pace.
# A test program runs one suite per ctest test; the figures count its cases, from the
# JSON reports the programs write to build/test-results (scripts/lib/count_tests.py).
rm -rf build/test-results
TMPDIR=$run_tmp/ctest VELMORA_TEST_TMPDIRS=$run_tmp/ctest \
  ctest --test-dir build --output-on-failure -j "$((jobs * 2))" --timeout 600 2>&1 | tee build/ctest.log
ctest_rc=${PIPESTATUS[0]}
read -r t_passed t_failed t_skipped < <(python3 scripts/lib/count_tests.py build/ctest.log build/test-results)
t_passed=${t_passed:-0}; t_failed=${t_failed:-0}; t_skipped=${t_skipped:-0}
if [ "$ctest_rc" -ne 0 ] && [ "$t_failed" -eq 0 ]; then t_failed=1; fi
echo "tests: $t_passed passed ($t_skipped of them skipped), $t_failed failed"

# The threaded common services again under ThreadSanitizer, the fuzz tree's build going
# on beside them.
phase "sanitizer tree's tests done"
wait "$background_pid"
phase "ThreadSanitizer tree built"
TMPDIR=$run_tmp/tsan VELMORA_TEST_TMPDIRS=$run_tmp/tsan bash scripts/tsan.sh 2>&1 | tee build/tsan.log
tsan_rc=${PIPESTATUS[0]}
read -r s_passed s_failed s_skipped < <(python3 scripts/lib/count_tests.py build/tsan.log build-tsan/test-results)
s_passed=${s_passed:-0}; s_failed=${s_failed:-0}; s_skipped=${s_skipped:-0}
if [ "$tsan_rc" -ne 0 ] && [ "$s_failed" -eq 0 ]; then s_failed=1; fi
echo "tsan: $s_passed passed ($s_skipped of them skipped), $s_failed failed"

phase "ThreadSanitizer tests done"
wait "$fuzz_build_pid"
phase "fuzz tree built"
TMPDIR=$fuzz_tmp bash scripts/fuzz.sh 2>&1 | tee build/fuzz.log
fuzz_rc=${PIPESTATUS[0]}
f_line=$(grep -E '^fuzz: [0-9]+ passed, [0-9]+ failed' build/fuzz.log | tail -n 1)
f_passed=$(sed -E 's/^fuzz: ([0-9]+) passed.*/\1/' <<<"$f_line"); f_passed=${f_passed:-0}
f_failed=$(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$f_line"); f_failed=${f_failed:-0}
if [ "$fuzz_rc" -ne 0 ] && [ "$f_failed" -eq 0 ]; then f_failed=1; fi
phase "fuzz targets done"

# The benchmarks' compile: the background one stops, and what it left compiles now on
# all cores (nothing when it is done; a source that failed there fails again here).
# One failed check when it failed (its log's end printed).
b_failed=0
if [ -z "$bench_objects" ]; then
  b_failed=1; echo "benchmarks: no benchmark source in build"
else
  group_signal -TERM "$bench_pid"; wait "$bench_pid" 2>/dev/null
  # shellcheck disable=SC2086 # one word per object
  if ninja -C build -j "$jobs" $bench_objects >>"$background/bench.log" 2>&1; then
    echo "benchmarks: compiled"
  else
    b_failed=1
    tail -n 60 "$background/bench.log"
    echo "benchmarks: compile failed"
  fi
fi
phase "benchmarks compiled"

# What the run left in its temporary folder: one failed check when anything.
python3 -B scripts/lib/tmp_leftovers.py "$run_tmp" ctest tsan "fuzz=$fuzz_tmp" 2>&1 | tee build/tmp_leftovers.log
leftovers_rc=${PIPESTATUS[0]}
l_failed=0
if [ "$leftovers_rc" -ne 0 ]; then l_failed=1; echo "temporary folder: not left empty"; fi

# Why each failed test failed, at the end where a shortened copy of the output keeps it.
python3 -B scripts/lib/failure_digest.py build/ctest.log build/tsan.log

passed=$(( t_passed + s_passed + f_passed ))
failed=$(( t_failed + s_failed + f_failed + l_failed + b_failed ))
echo "total: $passed passed, $failed failed"
[ "$ctest_rc" -eq 0 ] && [ "$tsan_rc" -eq 0 ] && [ "$fuzz_rc" -eq 0 ] && [ "$leftovers_rc" -eq 0 ] && [ "$b_failed" -eq 0 ]
