// The local web server's own thread: starts the server (retrying every 10 ms until it
// listens), then files the engine's replies until it is stopped, sleeping in the
// message pipe until a reply is queued (web_server_mgmt::do_run after each one). The
// stop ends a 10 ms pause or that sleep at once.
//
// Threads: `instance`, `start_up` and `release` on the engine's start and stop thread;
// operator() on the server thread it starts.
#pragma once

#include "base/WorkerThread.hpp"

namespace libvelmora::web_server {

class web_server_thread {
public:
    // The singleton, made on first use; `release` deletes it.
    static web_server_thread* instance();

    web_server_thread(web_server_thread const&) = delete;
    web_server_thread& operator=(web_server_thread const&) = delete;
    virtual ~web_server_thread();

    // Starts the server thread unless one runs.
    void start_up();
    // Sets the stop flag, joins the thread, stops the server (web_server_mgmt::release),
    // deletes the singleton.
    void release();

    void operator()();

private:
    web_server_thread() = default;

    static web_server_thread* instance_;

    platform::WorkerThread thread_{"web-server"};
};

}  // namespace libvelmora::web_server
