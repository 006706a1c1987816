#!/usr/bin/env bash
# Installs what is missing, builds (Release) and runs the application or the engine host:
#   scripts/run.sh [files...]   brivano, the desktop application with the engine in
#                               process, when a display is there (DISPLAY or
#                               WAYLAND_DISPLAY); dransel-host otherwise
#   scripts/run.sh host         always dransel-host
#   scripts/run.sh token        one access token for the engine's local server (the host)
# Either prints "listening http://127.0.0.1:<port>" once the engine's local control
# server listens, and serves until Ctrl-C (SIGINT) or SIGTERM. It says on standard
# error which program it starts. JOBS limits the build's parallel jobs (default: every
# core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >&2
if [ ! -f build-release/build.ninja ]; then
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >&2
fi
program=dransel-host
case "${1:-}" in
  host) shift ;;
  token) ;;
  *) if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then program=brivano; fi ;;
esac
echo "run.sh: starting $program" >&2
if [ "$program" = brivano ]; then
  cmake --build build-release --target brivano -j "${JOBS:-$(nproc)}" >&2
  exec build-release/Brivano/brivano "$@"
fi
cmake --build build-release --target dransel-host -j "${JOBS:-$(nproc)}" >&2
exec build-release/Dransel/host/dransel-host "$@"
