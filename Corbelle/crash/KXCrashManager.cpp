// Crash capture's start: the start block and the uploader it drives.
#include "Corbelle/crash/KXCrashManager.hpp"

#include "Corbelle/crash/KXCrashHandler.hpp"
#include "base/CrashHooks.hpp"
#include "base/SerialQueue.hpp"

#include <syslog.h>

namespace corbelle {

// Runs crash capture's launch sequence on a serial queue: save what an earlier crash left behind,
// install this run's hooks, then upload. initlizeCrashHandler queues startBlock, which ends in
// reportCrashLog; that makes the uploader under mutex_ and runs it.
std::shared_ptr<KXCrashManager> KXCrashManager::create() {
    return create(Options {});
}

std::shared_ptr<KXCrashManager> KXCrashManager::create(Options options) {
    // The constructor is private, so make_shared cannot be used. The shared_ptr is required
    // because initlizeCrashHandler calls shared_from_this().
    return std::shared_ptr<KXCrashManager>(new KXCrashManager(std::move(options)));
}

KXCrashManager::KXCrashManager(Options options) : options_(std::move(options)) {}

platform::SerialQueue& KXCrashManager::globalQueue() {
    // Held through a pointer so that no destructor runs at process exit while a block may still be
    // using the queue.
    static platform::SerialQueue* queue = new platform::SerialQueue("crash");
    return *queue;
}

void KXCrashManager::initlizeCrashHandler() {
    if (options_.crashLogSwitch != 1) return;
    // A stack overflow on this thread leaves no stack for the hook but this one.
    platform::CrashHooks::installAlternateStack();
    platform::SerialQueue& queue = options_.queue ? *options_.queue : globalQueue();
    queue.async([self = shared_from_this()] { self->startBlock(); });
}

// The pending report is handled before the new hooks go in, and its archive exists before
// reportCrashLog lists the folder, so it goes out in this same run. With any other generateVersion
// the upload still takes place.
void KXCrashManager::startBlock() {
    if (options_.generateVersion == 1) {
        auto& reporter = platform::CrashHooks::sharedInstance();
        KXCrashHandler::prepareCrashHooks();
        if (reporter.hasPendingCrashReport()) KXCrashHandler::handleCrashReport(false);
        std::error_code error;
        if (!reporter.enable(&error))
            ::syslog(LOG_WARNING, "Warning: Could not enable crash reporter: %s", error.message().c_str());
    } else if (options_.generateVersion == 0) {
        KXCrashHandler::prepareCrashHooks();
        if (platform::CrashHooks::sharedInstance().hasPendingCrashReport()) KXCrashHandler::handleCrashReport(true);
        KXCrashHandler::setDefaultCrashHandler(0);
    }
    reportCrashLog();
}

void KXCrashManager::appTerminated() {
    KXCrashHandler::appTerminated();
}

void KXCrashManager::reportCrashLog() {
    std::shared_ptr<KXCrashLogReporter> reporter;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!logReporter_) logReporter_ = std::make_shared<KXCrashLogReporter>(options_.reporter);
        reporter = logReporter_;
    }
    // Called outside the lock because uploads block; logReporter() would otherwise wait for the
    // whole pass.
    reporter->report();
}

// Null until reportCrashLog has run for the first time.
std::shared_ptr<KXCrashLogReporter> KXCrashManager::logReporter() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logReporter_;
}

} // namespace corbelle
