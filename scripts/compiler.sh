# Sourced by the sanitizer build scripts (test.sh, tsan.sh): sets velmora_compiler_flags
# to the CMake options that make the tree compile with clang-14 (setup.sh installs it
# for the fuzz targets), else to nothing (the default compiler). Measured on the
# ASan+UBSan Debug tree: clang compiles a unity batch in a third to a half of g++'s
# time, and its test programs carry a fifth of g++'s instrumented data (15 MB against
# 70 MB), so each of the run's two thousand test processes starts in about half the
# time. The tests are the same. A tree first configured with another compiler is
# configured afresh (CMake drops its cache when the compiler changes).
#
# velmora_ci_debug_flags: the test scripts' Debug trees (test.sh, tsan.sh) carry line
# tables only (-gline-tables-only) instead of full debug information: a sanitizer report
# still names each frame's function, file and line, and the tree's objects and programs
# no longer carry the types and variables only a debugger reads. A developer's own Debug
# tree keeps -g (configure it without these flags).
velmora_compiler_flags=()
velmora_ci_debug_flags=()
if command -v clang-14 >/dev/null 2>&1 && command -v clang++-14 >/dev/null 2>&1; then
  velmora_compiler_flags=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
  velmora_ci_debug_flags=(-DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only)
fi
