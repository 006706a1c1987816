# Sourced by the sanitizer build scripts (test.sh, tsan.sh): sets velmora_compiler_flags
# to the CMake options that make the tree compile with clang-14 (setup.sh installs it
# for the fuzz targets), else to nothing (the default compiler). Measured on the
# ASan+UBSan Debug tree: clang compiles a unity batch in a third to a half of g++'s
# time, and its test programs carry a fifth of g++'s instrumented data (15 MB against
# 70 MB), so each of the run's two thousand test processes starts in about half the
# time. The tests are the same. A tree first configured with another compiler is
# configured afresh (CMake drops its cache when the compiler changes).
velmora_compiler_flags=()
if command -v clang-14 >/dev/null 2>&1 && command -v clang++-14 >/dev/null 2>&1; then
  velmora_compiler_flags=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
fi
