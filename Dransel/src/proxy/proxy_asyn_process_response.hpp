// The reply worker of the asynchronous path: a queue of (callback, reply text) pairs
// that its own thread hands to the callbacks in the order they came.
//
// Threads: insert_response from any thread (the sender thread in practice); the
// callbacks run on the worker's thread ("proxy-reply"), without the queue lock held.
// The thread sleeps on its queue until a reply comes or the stop is asked. The destructor stops and joins it; replies not yet
// handed over are dropped.
#pragma once

#include "proxy_work_queue.hpp"

#include "libvelmora/proxy/proxy_utility.hpp"

#include "base/WorkerThread.hpp"

#include <deque>
#include <string>
#include <utility>

namespace libvelmora::proxy {

class proxy_asyn_process_response {
public:
    proxy_asyn_process_response();
    ~proxy_asyn_process_response();
    proxy_asyn_process_response(proxy_asyn_process_response const&) = delete;
    proxy_asyn_process_response& operator=(proxy_asyn_process_response const&) = delete;

    // Starts the thread; false when it cannot be made.
    bool startup();
    void insert_response(asyn_callback callback, std::string reply);

private:
    void run();

    platform::WorkerThread thread_;
    work_queue<std::pair<asyn_callback, std::string>> incoming_;
    // Touched only by the worker thread.
    std::deque<std::pair<asyn_callback, std::string>> pending_;
};

}  // namespace libvelmora::proxy
