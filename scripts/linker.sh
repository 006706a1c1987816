# Sourced by the build scripts (test.sh, tsan.sh, fuzz.sh): sets velmora_linker_flags to
# the CMake options that make the tree link with lld when ld.lld is installed (setup.sh
# installs it), else to nothing (the default ld). lld links a sanitizer build's test
# programs in about half the time; the programs are the same.
velmora_linker_flags=()
if command -v ld.lld >/dev/null 2>&1; then
  velmora_linker_flags=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
                        -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
fi
