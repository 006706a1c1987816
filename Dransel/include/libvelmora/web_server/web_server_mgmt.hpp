// The local web server's state: the running HTTP server (127.0.0.1 only, first free
// port from 9909), and the map of the engine's replies by handler id.
//
// Threads: `init`, `do_run` and `release` on the server thread (tests call them by
// hand); `get_resp`, `wait_resp` and `abandon_resp` on the HTTP server's worker threads.
// The reply map is guarded by its own lock, never held together with a message pipe
// lock; a handler waiting for its reply sleeps on a condition that every filing pass
// and the stop signal, so a reply reaches it in the pass that files it.
#pragma once

#include "libvelmora/msg_pipe_records/pipe_records.hpp"

#include "base/Clock.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace libvelmora::web_server {

class connection_gate;

inline constexpr std::uint16_t first_port = 9909;

class web_server_mgmt {
public:
    static web_server_mgmt* instance();

    web_server_mgmt(web_server_mgmt const&) = delete;
    web_server_mgmt& operator=(web_server_mgmt const&) = delete;
    virtual ~web_server_mgmt();

    // Listens on the first free port from `start` upward (taken or forbidden ports are
    // skipped; the search ends at 65535) and stores the port in global_info. 0 when
    // listening, -1 on any other failure or when no port up to 65535 is free.
    int init(std::uint16_t start = first_port);
    // Takes every reply out of the message pipe and files it by handler id; a reply
    // for a handler that has given up is deleted instead; wakes the waiting handlers.
    // Always 0.
    int do_run();
    // The reply filed for the handler id (the caller owns it), or null.
    msg_pipe::resp_msg* get_resp(std::uint32_t handler_id);
    // Waits until the reply for the handler id is filed and takes it (the caller owns
    // it); null when the server stops (`stop_`) or `deadline` passes on the process
    // clock first. The caller decides whether to abandon the reply then.
    msg_pipe::resp_msg* wait_resp(std::uint32_t handler_id, platform::Clock::steady_time deadline);
    // Waits `d` on the process clock, or until the stop; !stop_. A handler's pause
    // between tries (a stalled stream, a body not yet there) goes through it, so the
    // server's stop ends it at once.
    bool pause(platform::Clock::duration d);
    // A handler that stops waiting: its filed reply is deleted now, or its later reply
    // at the filing pass that brings it.
    void abandon_resp(std::uint32_t handler_id);
    // Stops the server (open connections are aborted), ends its connection threads and
    // deletes the filed replies. Always 0.
    int release();

    // The port listened on, 0 while stopped.
    std::uint16_t port() const { return port_.load(); }

    // Set by `release`, cleared by `init`; read by every waiting handler.
    static std::atomic<bool> stop_;

private:
    web_server_mgmt() = default;

    // The running server: its accepting front and its connection threads (see
    // connection_gate.hpp); made by init, ended by release.
    std::unique_ptr<connection_gate> gate_;
    std::atomic<std::uint16_t> port_{0};

    std::recursive_mutex map_mutex_;                        // guards the two below
    std::map<std::uint32_t, msg_pipe::resp_msg*> resp_map_;
    std::set<std::uint32_t> abandoned_;

    // Counts filing passes and stops, so a waiting handler sees any that happened
    // since it last looked at the map. Leaf lock: nothing is locked while it is held.
    std::mutex filed_mutex_;
    std::condition_variable filed_;
    std::uint64_t filed_passes_ = 0;
    int waiting_ = 0;  // handlers in wait_resp, under filed_mutex_
    // Bumps filed_passes_ and wakes every waiting handler.
    void signal_filed();
};

}  // namespace libvelmora::web_server
