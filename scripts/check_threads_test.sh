#!/usr/bin/env bash
# The thread check's own test: runs scripts/check_threads.sh over small trees of its own,
# each holding one planted line, and expects the verdict of the table below (a found
# line is also printed with its file). Exits non-zero on the first wrong verdict.
set -uo pipefail
check="$(cd "$(dirname "$0")" && pwd)/check_threads.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# file|planted line|expected exit status
cases=(
  "Brivano/classes/main/Listener.cpp|    thread_ = std::thread([this] { serve(); });|1"
  "Brivano/classes/main/Listener.hpp|    std::thread thread_;|1"
  "Platform/ui/player/Events.cpp|    events.detach();|1"
  "Platform/ui/Loop.cpp|    worker->detach();|1"
  "Platform/base/Timer.cpp|    std::jthread ticker([] {});|1"
  "Corbelle/Queue.cpp|    Poco::Thread thread;|1"
  "Dransel/src/net_io/reactor.cpp|#include <Poco/Thread.h>|1"
  "Dransel/DownloadSerivce/Service.cpp|    auto n = std::thread::hardware_concurrency();|1"
  "Brivano/classes/main/Owner.cpp|    std::thread::id owner_ = std::this_thread::get_id();|0"
  "Platform/base/WorkerThread.cpp|    thread_ = std::thread([this] { run(); });|0"
  "Brivano/README.md|    std::thread t;|0"
)

failures=0
for entry in "${cases[@]}"; do
  IFS='|' read -r file line expected <<<"$entry"
  tree="$work/tree"
  rm -rf "$tree"
  # Every checked folder exists, each with a clean file.
  for folder in Dransel/src Dransel/include Dransel/DownloadSerivce Corbelle Platform/base Brivano; do
    mkdir -p "$tree/$folder"
    printf 'int clean() { return 0; }\n' >"$tree/$folder/Clean.cpp"
  done
  mkdir -p "$tree/$(dirname "$file")"
  printf '%s\n' "$line" >>"$tree/$file"
  output=$(bash "$check" "$tree" 2>&1)
  status=$?
  if [ "$status" != "$expected" ]; then
    echo "FAIL: $file: '$line': exit $status, expected $expected"
    echo "$output"
    failures=$((failures + 1))
  elif [ "$expected" = 1 ] && ! grep -qF "$file:1:" <<<"$output"; then
    echo "FAIL: $file: '$line': the offending line is not named"
    echo "$output"
    failures=$((failures + 1))
  fi
done
# A clean tree passes.
rm -rf "$work/tree" && mkdir -p "$work/tree/Brivano" && printf 'int clean() { return 0; }\n' >"$work/tree/Brivano/Clean.cpp"
if ! bash "$check" "$work/tree" >/dev/null; then
  echo "FAIL: a clean tree is refused"
  failures=$((failures + 1))
fi
if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "thread check test: every case as expected"
