// The stop signals' waiting thread.
#include "Brivano/classes/main/StopSignals.hpp"

#include "ui/Application.hpp"

#include "base/MainQueue.hpp"

#include <pthread.h>
#include <signal.h>

namespace {
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
} // namespace

void StopSignals::block() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals() {
    // The stop's wake-up: a signal only the waiting thread takes. A stop asked before the
    // thread has said who it is finds no one to wake; the thread then sees the stop
    // before its first wait.
    worker_.setWakeHook([this] {
        std::lock_guard<std::mutex> lock(waiterMutex_);
        if (waiter_) pthread_kill(*waiter_, SIGTERM);
    });
    worker_.start([this] { wait(); });
}

void StopSignals::wait() {
    {
        std::lock_guard<std::mutex> lock(waiterMutex_);
        waiter_ = pthread_self();
    }
    const sigset_t set = stopSignals();
    // A signal sent between the stop check and sigwait stays pending (the thread blocks
    // both), so the wait takes it at once.
    while (!worker_.stopRequested()) {
        int number = 0;
        if (sigwait(&set, &number) != 0) continue;
        if (worker_.stopRequested()) return;
        platform::mainQueue().async([] { platform::ui::Application::terminate(); });
    }
}

StopSignals::~StopSignals() {
    worker_.stop();
}
