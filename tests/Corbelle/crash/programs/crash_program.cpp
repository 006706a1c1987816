// A program that starts crash capture as the application does and then crashes on
// demand, for the crash tests to run as a child process.
//
// Usage: crash_program <mode> <generate version> <crash-log switch>
// Modes: none (start, wait for the start block, exit 0), throw, null, abort, sigbus,
// trap, recursion, churn (SIGSEGV sent to one of 4 threads churning malloc and printf),
// terminated (appTerminated, then a null write).
// Environment: CRASH_TEST_HOST (crash-log host), CRASH_TEST_AVAILABLE ("1": the
// network counts as reachable), CRASH_TEST_SCRATCH (a folder for the SIGBUS mapping
// and, in churn mode, the file "crash-at" with the crash's CLOCK_MONOTONIC ns).
// Before crashing it prints "load 0x<hex>" (the executable's load address) on stdout.
#include "Corbelle/crash/KXCrashManager.hpp"
#include "base/CrashHooks.hpp"
#include "base/SerialQueue.hpp"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

volatile bool g_neverTrue = false;

// Recurses until the stack runs out (the flag never stops it).
int recurse(int depth) {
    if (g_neverTrue) return 0;
    volatile char pad[512];
    pad[depth % 512] = static_cast<char>(depth);
    return recurse(depth + 1) + pad[(depth * 7) % 512];
}

void nullWrite() {
    // A low, unmapped, aligned address: the store faults (SIGSEGV).
    volatile std::uintptr_t address = 16;
    *reinterpret_cast<volatile int*>(address) = 1;
}

void truncatedMapping() {
    const char* scratch = std::getenv("CRASH_TEST_SCRATCH");
    const std::string path = std::string(scratch ? scratch : "/tmp") + "/mapping";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::ftruncate(fd, 4096) != 0) std::exit(3);
    auto* bytes = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    if (bytes == MAP_FAILED || ::ftruncate(fd, 0) != 0) std::exit(3);
    std::printf("%d\n", bytes[100]); // past the end of the file now: SIGBUS
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string mode = argv[1];
    rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    platform::SerialQueue queue("crash-start");
    corbelle::KXCrashManager::Options options;
    options.generateVersion = std::atoi(argv[2]);
    options.crashLogSwitch = std::atoi(argv[3]);
    options.queue = &queue;
    if (const char* host = std::getenv("CRASH_TEST_HOST")) options.reporter.host = host;
    const bool available = std::getenv("CRASH_TEST_AVAILABLE") && std::strcmp(std::getenv("CRASH_TEST_AVAILABLE"), "1") == 0;
    options.reporter.isAvailable = [available] { return available; };
    options.reporter.timeout = std::chrono::milliseconds(2000);

    auto manager = corbelle::KXCrashManager::create(options);
    manager->initlizeCrashHandler();
    queue.sync([] {}); // the start block has run
    std::printf("load 0x%lx\n", static_cast<unsigned long>(platform::CrashHooks::loadAddress()));
    std::fflush(stdout);

    if (mode == "none") return 0;
    if (mode == "throw") throw std::runtime_error("boom & bust");
    if (mode == "null") nullWrite();
    if (mode == "abort") std::abort();
    if (mode == "sigbus") truncatedMapping();
    if (mode == "trap") __builtin_trap();
    if (mode == "recursion") return recurse(0);
    if (mode == "terminated") {
        manager->appTerminated();
        nullWrite();
    }
    if (mode == "churn") {
        std::atomic<bool> go {true};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&go, i] {
                while (go.load()) {
                    void* block = std::malloc(64 + static_cast<std::size_t>(i) * 100);
                    std::printf("churn %d %p\n", i, block);
                    std::free(block);
                }
            });
        }
        ::usleep(100 * 1000);
        // The moment of the crash (monotonic ns) for the test to time the ending from.
        const char* scratch = std::getenv("CRASH_TEST_SCRATCH");
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::string stamp = std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        const std::string markPath = std::string(scratch ? scratch : "/tmp") + "/crash-at";
        const int mark = ::open(markPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (mark >= 0) {
            if (::write(mark, stamp.data(), stamp.size()) < 0) std::exit(3);
            ::close(mark);
        }
        // Lands wherever that thread is, most likely inside malloc or printf with
        // their locks held.
        ::pthread_kill(threads[0].native_handle(), SIGSEGV);
        for (auto& t : threads) t.join();
    }
    return 1;
}
