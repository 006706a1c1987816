// The serial queue's own thread: it drives the shared core until the queue is destroyed.
#include "base/SerialQueue.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace platform {

namespace {
// The queue whose thread this is, for isCurrent().
thread_local const SerialQueue* t_current = nullptr;
} // namespace

SerialQueue::SerialQueue(std::string label) : QueueCore(label), thread_(std::move(label)) { start(); }

SerialQueue::SerialQueue(std::string label, Clock& clock) : QueueCore(label, &clock), thread_(std::move(label)) {
    start();
}

void SerialQueue::start() {
    if (!thread_.start([this] { run(); }))
        throw std::system_error(EAGAIN, std::generic_category(), "serial queue thread");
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
    thread_.join();  // the loop ends on stopping_, not on the worker's own stop flag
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
