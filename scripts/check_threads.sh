#!/usr/bin/env bash
# The one way to run a thread: outside platform::WorkerThread (Platform/base/WorkerThread.*),
# no source of the engine (Dransel/src, Dransel/include, Dransel/DownloadSerivce), the
# common services (Corbelle), the platform layer (Platform) or the application (Brivano)
# makes a std::thread or a Poco::Thread or detaches a thread. (A std::thread::id names a
# thread; it makes none.) Prints each offending line; non-zero when there is one.
#
# Usage: scripts/check_threads.sh [source-root]   (default: this tree)
set -uo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root" || exit 2
folders=()
for folder in Dransel/src Dransel/include Dransel/DownloadSerivce Corbelle Platform Brivano; do
  [ -d "$folder" ] && folders+=("$folder")
done
if [ ${#folders[@]} -eq 0 ]; then
  echo "thread check: no source folder under $root"
  exit 2
fi
found=$(grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' \
          'std::(j)?thread\b([^:]|$)|std::thread::[^i]|Poco::Thread\b|\.detach\(\)|->detach\(\)|Poco/Thread\.h' \
          "${folders[@]}" \
        | grep -v '^Platform/base/WorkerThread\.\(cpp\|hpp\):')
if [ -n "$found" ]; then
  echo "threads made or detached outside platform::WorkerThread:"
  echo "$found"
  exit 1
fi
echo "thread check: every thread runs on platform::WorkerThread"
