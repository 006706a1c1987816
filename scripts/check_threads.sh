#!/usr/bin/env bash
# The one way to run a thread: outside platform::WorkerThread (Platform/base/WorkerThread.*),
# no source of the engine (Dransel/src, Dransel/include, Dransel/DownloadSerivce), the
# common services (Corbelle) or Platform/base makes a std::thread or a Poco::Thread or
# detaches a thread. (A std::thread::id names a thread; it makes none.) Prints each
# offending line; non-zero when there is one.
set -uo pipefail
cd "$(dirname "$0")/.."
found=$(grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' \
          'std::(j)?thread\b([^:]|$)|std::thread::[^i]|Poco::Thread\b|\.detach\(\)|->detach\(\)|Poco/Thread\.h' \
          Dransel/src Dransel/include Dransel/DownloadSerivce Corbelle Platform/base \
        | grep -v '^Platform/base/WorkerThread\.\(cpp\|hpp\):')
if [ -n "$found" ]; then
  echo "threads made or detached outside platform::WorkerThread:"
  echo "$found"
  exit 1
fi
echo "thread check: every thread runs on platform::WorkerThread"
