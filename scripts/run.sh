#!/usr/bin/env bash
# Installs what is missing, builds the engine host (Release) when needed and runs it:
# dransel-host prints "listening http://127.0.0.1:<port>" and serves the engine's local
# control server until Ctrl-C (SIGINT) or SIGTERM. Arguments go to the host
# ("scripts/run.sh token" prints one access token for the server). JOBS limits the
# build's parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >&2
if [ ! -f build-release/build.ninja ]; then
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >&2
fi
cmake --build build-release --target dransel-host -j "${JOBS:-$(nproc)}" >&2
exec build-release/Dransel/host/dransel-host "$@"
