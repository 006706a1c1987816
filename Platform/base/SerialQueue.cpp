// The serial queue's own thread: it drives the shared core until the queue is destroyed.
#include "base/SerialQueue.hpp"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
// The queue whose thread this is, for isCurrent().
thread_local const SerialQueue* t_current = nullptr;
} // namespace

SerialQueue::SerialQueue(std::string label) : QueueCore(std::move(label)) {
    thread_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
    if (isCurrent()) {
        std::fprintf(stderr, "queue %s: destroyed from its own thread\n", label().c_str());
        std::abort();
    }
    {
        auto lock = lockState();
        stopping_ = true;
    }
    wakeDriver();
    thread_.join();
}

bool SerialQueue::isCurrent() const { return t_current == this; }

void SerialQueue::run() {
    t_current = this;
    auto lock = lockState();
    for (;;) {
        if (runNext(lock)) continue;
        if (stopping_) break;
        wait(lock, nextDeadline(lock));
    }
    t_current = nullptr;
}

} // namespace platform
