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

StopSignals::StopSignals()
    : thread_([this] {
          const sigset_t set = stopSignals();
          for (;;) {
              int number = 0;
              if (sigwait(&set, &number) != 0) continue;
              if (leaving_.load()) return;
              platform::mainQueue().async([] { platform::ui::Application::terminate(); });
          }
      }) {}

StopSignals::~StopSignals() {
    leaving_.store(true);
    // The thread's own wake-up: a signal only it takes.
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
}
