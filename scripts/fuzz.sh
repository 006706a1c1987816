#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz, runs each over its seed
# corpus (every seed must pass) and fuzzes it on from there, for FUZZ_SECONDS in all
# (default 5, which keeps the whole test run within the CI budget on two cores; set it
# higher for a longer search). With --build-only it configures and builds the tree and
# stops there (scripts/test.sh builds it so in the background while the sanitizer
# tree's tests run).
# Prints one line per target and "fuzz: N passed, N failed"; non-zero on failure.
set -uo pipefail
cd "$(dirname "$0")/.."
build_only=0
[ "${1:-}" = "--build-only" ] && build_only=1
seconds=${FUZZ_SECONDS:-5}
jobs=$(nproc)
source scripts/linker.sh

# Optimised as libFuzzer advises (-O1), with line tables only: crash reports name files
# and lines, and the tree compiles in about three quarters of -O2 -g's time.
optimise="-O1 -gline-tables-only -DNDEBUG"
cmake -S . -B build-fuzz -G Ninja -DFUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_UNITY_LIBS=ON \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$optimise" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$optimise" \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 "${velmora_linker_flags[@]}" >build-fuzz.log 2>&1 \
  || { cat build-fuzz.log; echo "fuzz: 0 passed, 1 failed"; exit 1; }
cmake --build build-fuzz --target fuzz_all -j "$jobs" >>build-fuzz.log 2>&1 \
  || { tail -n 60 build-fuzz.log; echo "fuzz: 0 passed, 1 failed"; exit 1; }
[ "$build_only" -eq 1 ] && exit 0

targets=()
for src in fuzz/*.cpp; do
  [ -e "$src" ] || continue
  targets+=("$(basename "$src" .cpp)")
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One process per target. libFuzzer first runs every input of the corpus folders it is
# given, then mutates them: the seeds are the regression run (a seed that fails stops the
# run, its input written as the artifact) and the start of the search. New inputs go to
# the first folder, a scratch one, so the seed folder stays as it is.
run_one() {
  local name=$1 seconds=$2 work=$3
  local bin=build-fuzz/fuzz/fuzz_$name corpus=fuzz/corpus/$name log=$work/$name.log
  local folders=("$work/$name.corpus")
  [ -d "$corpus" ] && folders+=("$corpus")
  mkdir -p "$work/$name.corpus" "$work/$name.art"
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/$name.art/" "${folders[@]}" >"$log" 2>&1
}
export -f run_one

passed=0; failed=0
if [ ${#targets[@]} -gt 0 ]; then
  printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@" && touch "$3/$1.ok"' _ {} "$seconds" "$work"
fi
for name in "${targets[@]}"; do
  if [ -e "$work/$name.ok" ]; then
    echo "fuzz $name: ok"; passed=$((passed + 1))
  else
    echo "fuzz $name: FAILED"; tail -n 40 "$work/$name.log"
    for a in "$work/$name.art"/*; do [ -e "$a" ] && { echo "artifact $(basename "$a"):"; xxd "$a" | head -n 20; }; done
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
