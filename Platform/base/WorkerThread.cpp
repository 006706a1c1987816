// The worker thread: start, stop with a clock wait that ends at once, join.
#include "base/WorkerThread.hpp"

#include "base/LogLine.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <typeinfo>

namespace platform {

WorkerThread::WorkerThread(std::string name) : name_(std::move(name)) {}

WorkerThread::~WorkerThread() {
    requestStop();
    if (isCurrent()) {
        std::fprintf(stderr, "worker %s: destroyed from its own thread\n", name_.c_str());
        std::abort();
    }
    join();
}

bool WorkerThread::start(std::function<void()> body) {
    std::lock_guard lock(threadMutex_);
    if (thread_.joinable()) return false;
    {
        std::lock_guard wait(waitMutex_);
        stop_.store(false, std::memory_order_release);
        finished_.store(false, std::memory_order_release);
        woken_ = false;  // the body's first pass sees whatever work came before it
    }
    try {
        thread_ = std::thread([this, body = std::move(body)] {
            id_.store(std::this_thread::get_id(), std::memory_order_release);
            ::pthread_setname_np(::pthread_self(), name_.substr(0, 15).c_str());
            // A loop that ends on an exception is told once the worker counts as
            // finished, so the line does not hold up a joiner; it is made of copies, as
            // the object may be gone by then.
            std::string module, cause, failure;
            try {
                body();
            } catch (const std::exception& e) {
                module = "worker " + name_;
                cause = std::string("loop|") + typeid(e).name();
                failure = "the loop ended: " + describeException(e);
            } catch (...) {
                // The thread's outermost frame: nothing leaves it, and a foreign exception
                // has no text to tell.
            }
            {
                // The last touch of the object by this thread except the notify below,
                // which runs under the mutex a joiner (joinFor) waits with.
                std::lock_guard wait(waitMutex_);
                finished_.store(true, std::memory_order_release);
                waitCv_.notify_all();
            }
            if (!failure.empty()) logLine(module, cause, failure);
        });
    } catch (const std::system_error& e) {   // no thread to be had (EAGAIN)
        logFailure("worker " + name_, "start", "the thread does not start", e);
        finished_.store(true, std::memory_order_release);
        return false;
    }
    return true;
}

void WorkerThread::requestStop() {
    {
        std::lock_guard wait(waitMutex_);
        stop_.store(true, std::memory_order_release);
    }
    waitCv_.notify_all();
    std::function<void()> hook;
    {
        // Only a thread that has not been joined can be waiting somewhere.
        std::lock_guard lock(threadMutex_);
        if (thread_.joinable()) hook = wakeHook_;
    }
    if (hook) hook();
}

void WorkerThread::join() {
    if (isCurrent()) return;
    std::lock_guard joining(joinMutex_);
    std::thread thread;
    {
        std::lock_guard lock(threadMutex_);
        thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
    id_.store(std::thread::id(), std::memory_order_release);
}

void WorkerThread::stop() {
    requestStop();
    join();
}

bool WorkerThread::joinFor(Clock::duration limit) {
    if (isCurrent()) return false;
    if (!joinable()) return true;
    Clock& c = clock();
    const auto deadline = c.now() + limit;
    {
        std::unique_lock wait(waitMutex_);
        while (!finished_.load(std::memory_order_acquire) && c.now() < deadline)
            c.waitUntil(wait, waitCv_, deadline);
        if (!finished_.load(std::memory_order_acquire)) return false;
    }
    join();
    return true;
}

bool WorkerThread::joinable() const {
    std::lock_guard lock(threadMutex_);
    return thread_.joinable();
}

bool WorkerThread::isCurrent() const {
    return id_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

bool WorkerThread::waitFor(Clock::duration d) { return waitUntil(clock().now() + d); }

bool WorkerThread::waitUntil(Clock::steady_time deadline) {
    Clock& c = clock();
    waits_.fetch_add(1, std::memory_order_acq_rel);
    std::unique_lock wait(waitMutex_);
    while (!stop_.load(std::memory_order_acquire) && c.now() < deadline) c.waitUntil(wait, waitCv_, deadline);
    return !stop_.load(std::memory_order_acquire);
}

bool WorkerThread::waitForWork(Clock::steady_time deadline) {
    Clock& c = clock();
    waits_.fetch_add(1, std::memory_order_acq_rel);
    std::unique_lock wait(waitMutex_);
    while (!stop_.load(std::memory_order_acquire) && !woken_ && c.now() < deadline)
        c.waitUntil(wait, waitCv_, deadline);
    woken_ = false;
    return !stop_.load(std::memory_order_acquire);
}

void WorkerThread::wake() {
    {
        std::lock_guard wait(waitMutex_);
        woken_ = true;
    }
    waitCv_.notify_all();
}

void WorkerThread::setWakeHook(std::function<void()> hook) {
    std::lock_guard lock(threadMutex_);
    wakeHook_ = std::move(hook);
}

}  // namespace platform
