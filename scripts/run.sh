#!/usr/bin/env bash
# Installs what is missing, makes the Release build, then starts the engine host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build-release -j "$(nproc)"
echo "Built the engine libraries in build-release."
echo "Nothing is runnable yet: the engine host program does not exist so far; the libraries are built and tested by scripts/test.sh."
