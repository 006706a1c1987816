#!/usr/bin/env bash
# The thread check's own test: runs scripts/check_threads.py over small trees of its own,
# each holding one planted file (its lines split at \n), and expects the verdict of the
# table below (a found line is also printed with its file and line: the case's last
# field, 1 when left out). PYTHON names the interpreter (default python3). Exits
# non-zero when a verdict is wrong.
set -uo pipefail
check="$(cd "$(dirname "$0")" && pwd)/check_threads.py"
python=${PYTHON:-python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# file|planted text|expected exit status|line named when found (default 1)
cases=(
  "Brivano/classes/main/Listener.cpp|    thread_ = std::thread([this] { serve(); });|1"
  "Brivano/classes/main/Listener.hpp|    std::thread thread_;|1"
  "Platform/ui/player/Events.cpp|    events.detach();|1"
  "Platform/ui/Loop.cpp|    worker->detach();|1"
  "Platform/base/Timer.cpp|    std::jthread ticker([] {});|1"
  "Corbelle/Queue.cpp|    Poco::Thread thread;|1"
  "Dransel/src/net_io/reactor.cpp|#include <Poco/Thread.h>|1"
  "Dransel/DownloadSerivce/Service.cpp|    auto n = std::thread::hardware_concurrency();|1"
  "Dransel/src/net_io/poller.cpp|    pthread_create(&id, nullptr, &poll_loop, this);|1"
  "Corbelle/Fetch.cpp|    auto done = std::async(std::launch::async, [] { return fetch(); });|1"
  "Brivano/classes/player/Decoder.hpp|class Decoder : public QThread {|1"
  "Brivano/classes/player/Decoder.cpp|    auto* worker = new QThread(this);|1"
  "Brivano/classes/player/Cover.cpp|    QThread::create([] { scale(); })->start();|1"
  "Brivano/classes/search/Search.cpp|    QtConcurrent::run([] { index(); });|1"
  "Platform/ui/Images.cpp|    QThreadPool::globalInstance()->start(task);|1"
  "Dransel/src/p2p/tas_reactor.cpp|    boost::thread worker([this] { run(); });|1"
  "Dransel/src/p2p/tas_reactor.hpp|    boost::thread_group workers_;|1"
  "Dransel/src/p2m/tuner.cpp|#include <boost/thread.hpp>|1"
  "Dransel/src/bt/service.cpp|    boost::asio::thread_pool pool(4);|1"
  "Corbelle/Ticker.cpp|    Poco::Timer timer(0, 500);|1"
  "Dransel/src/logger/upload.cpp|    Poco::Activity<upload_log> activity_;|1"
  "Dransel/src/logger/pool.cpp|    Poco::ThreadPool::defaultPool().start(runner);|1"
  "Dransel/host/main.cpp|    std::thread reports([] { report(); });|1"
  "Dransel/host/host_reports.cpp|    pthread_create(&id, nullptr, &report_loop, nullptr);|1"
  "Brivano/classes/main/Owner.cpp|    std::thread::id owner_ = std::this_thread::get_id();|0"
  "Brivano/classes/main/Main.cpp|    bool const onMain = QThread::currentThread() == qApp->thread();|0"
  "Brivano/classes/main/Main.hpp|#include <QThread>|0"
  "Platform/ui/Loop.cpp|    QThread* const owner = thread();|0"
  "Dransel/src/p2p/tas_reactor.cpp|    boost::thread::id owner_;|0"
  "Dransel/src/p2p/tas_reactor.cpp|#include <boost/thread/mutex.hpp>|0"
  "Corbelle/Clock.cpp|    Poco::Timestamp now;|0"
  "Platform/base/WorkerThread.cpp|    thread_ = std::thread([this] { run(); });|0"
  "Brivano/README.md|    std::thread t;|0"
  # Written without std:: in a file that brings the namespace in, or through an alias.
  "Brivano/classes/main/Using.cpp|using namespace std;\nvoid serve() { thread t([] { run(); }); t.join(); }|1|2"
  "Corbelle/Using.cpp|using namespace std;\nvoid go() { auto w = thread([] {}); w.join(); }|1|2"
  "Dransel/src/utility/workers.hpp|using std::thread;\nstd::vector<thread> workers_;|1|2"
  "Dransel/host/fetch.cpp|using namespace std;\nauto done = async(launch::async, [] { return 1; });|1|2"
  "Platform/base/Alias.cpp|namespace s = std;\ns::thread t([] {});|1|2"
  "Platform/base/Jthread.cpp|using namespace std;\njthread ticker([] {});|1|2"
  # Poco's active objects and servers, which start threads of their own.
  "Dransel/src/reporter/upload.hpp|    Poco::ActiveMethod<int, std::string, Upload> send;|1"
  "Dransel/src/reporter/upload.cpp|#include <Poco/ActiveMethod.h>|1"
  "Dransel/host/web.cpp|Poco::Net::HTTPServer server(new Factory, socket, params);\nserver.start();|1|1"
  "Corbelle/Serve.cpp|using namespace Poco::Net;\nvoid serve() { TCPServer server(new Factory, socket); server.start(); }|1|2"
  "Corbelle/Active.cpp|using namespace Poco;\nActivity<Upload> activity_;|1|2"
  "Brivano/classes/search/Index.cpp|using namespace QtConcurrent;\nvoid index() { run([] { scan(); }); }|1|2"
  "Platform/ui/Glib.cpp|    g_thread_new(\"scan\", &scan, nullptr);|1"
  "Corbelle/Parallel.cpp|#pragma omp parallel for|1"
  # What names or waits on a thread, beside such a namespace.
  "Brivano/classes/main/Names.cpp|using namespace std;\nauto id = this_thread::get_id();\nthread::id owner_;|0"
  "Platform/ui/Owner.cpp|using namespace std;\n#include <thread>\nQThread* thread = QThread::currentThread();\nif (thread) thread->quit();\nauto* owner = thread();|0"
  "Corbelle/Queue2.cpp|using namespace std;\nvoid f() { queue_.async([] {}); }|0"
  "Dransel/src/reporter/get.cpp|Poco::Net::HTTPClientSession session(host, port);\nusing namespace Poco;\nTimespan t(5, 0);|0"
  "Corbelle/Files.cpp|namespace fs = std::filesystem;\nfs::path p;|0"
)

failures=0
# Every checked folder exists, each with a clean file; each case adds its one file and
# takes it away again.
tree="$work/tree"
for folder in Dransel/src Dransel/include Dransel/DownloadSerivce Dransel/host Corbelle Platform/base Brivano; do
  mkdir -p "$tree/$folder"
  printf 'int clean() { return 0; }\n' >"$tree/$folder/Clean.cpp"
done
for entry in "${cases[@]}"; do
  IFS='|' read -r file line expected at <<<"$entry"
  at=${at:-1}
  mkdir -p "$tree/$(dirname "$file")"
  printf '%b\n' "$line" >"$tree/$file"
  output=$("$python" -B "$check" "$tree" 2>&1)
  status=$?
  rm -f "$tree/$file"
  if [ "$status" != "$expected" ]; then
    echo "FAIL: $file: '$line': exit $status, expected $expected"
    echo "$output"
    failures=$((failures + 1))
  elif [ "$expected" = 1 ] && ! grep -qF "$file:$at:" <<<"$output"; then
    echo "FAIL: $file: '$line': the offending line is not named"
    echo "$output"
    failures=$((failures + 1))
  fi
done
# A clean tree passes.
rm -rf "$work/tree" && mkdir -p "$work/tree/Brivano" && printf 'int clean() { return 0; }\n' >"$work/tree/Brivano/Clean.cpp"
if ! "$python" -B "$check" "$work/tree" >/dev/null; then
  echo "FAIL: a clean tree is refused"
  failures=$((failures + 1))
fi
if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "thread check test: every case as expected"
