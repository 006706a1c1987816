#!/usr/bin/env bash
# The one way to run a thread: outside platform::WorkerThread (Platform/base/WorkerThread.*),
# no source of the engine (everything under Dransel: its library, its interface layer
# and the host), the common services (Corbelle), the platform layer (Platform) or the
# application (Brivano) makes a thread or detaches one. What makes a thread here: a
# std::thread or std::jthread, pthread_create, std::async, a boost::thread (or its
# group), an Asio thread_pool, a QThread (made, derived from or started through
# QThread::create), QtConcurrent or a QThreadPool, and Poco's Thread, ThreadPool, Timer,
# Activity and TaskManager (each of which runs a thread of its own). What names a
# thread makes none: std::thread::id, boost::thread::id, QThread::currentThread(), a
# QThread pointer taken from one and the include of <QThread> for them. Prints each
# offending line; non-zero when there is one.
#
# Usage: scripts/check_threads.sh [source-root]   (default: this tree)
set -uo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root" || exit 2
folders=()
for folder in Dransel Corbelle Platform Brivano; do
  [ -d "$folder" ] && folders+=("$folder")
done
if [ ${#folders[@]} -eq 0 ]; then
  echo "thread check: no source folder under $root"
  exit 2
fi
# QThread's static calls that only name or pause the calling thread.
qthread_names='currentThread|currentThreadId|idealThreadCount|msleep|usleep|sleep|yieldCurrentThread'
makers=(
  'std::j?thread\b(?!::id\b)'
  '\bpthread_create\s*\('
  '\bstd::async\b'
  '\bboost::thread(?:_group)?\b(?!::id\b)'
  '<boost/thread(?:/thread)?\.hpp>'
  '\basio::thread_pool\b'
  "(?<!<)\\bQThread\\b(?!\\s*\\*)(?!\\s*::\\s*(?:${qthread_names})\\b)"
  '\bnew\s+QThread\b'
  '\bQtConcurrent\b'
  '\bQThreadPool\b'
  '\bPoco::(?:Util::)?(?:Thread|ThreadPool|Timer|Activity|TaskManager)\b'
  '<Poco/(?:Util/)?(?:Thread|ThreadPool|Timer|Activity|TaskManager)\.h>'
  '(?:\.|->)\s*detach\s*\(\s*\)'
)
pattern=$(IFS='|'; echo "${makers[*]}")
found=$(grep -rnP --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.cc' \
          "$pattern" "${folders[@]}" \
        | grep -v '^Platform/base/WorkerThread\.\(cpp\|hpp\):')
if [ -n "$found" ]; then
  echo "threads made or detached outside platform::WorkerThread:"
  echo "$found"
  exit 1
fi
echo "thread check: every thread runs on platform::WorkerThread"
