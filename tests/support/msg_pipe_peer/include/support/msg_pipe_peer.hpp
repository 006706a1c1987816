// The message pipe's tests' (and the local web server's tests') view of the pipe: how
// many requests it holds, so a test can run the pipe's passes until they are carried
// out or wait until a request has arrived.
#pragma once

#include "libvelmora/msg_pipe/message_pipe.hpp"

#include <cstddef>
#include <mutex>

namespace libvelmora::msg_pipe {

struct msg_pipe_peer {
    // Queued requests, those waiting for the play thread and the one it carries out
    // included.
    static std::size_t pending_requests(message_pipe& pipe) {
        std::size_t waiting = 0;
        {
            std::lock_guard lock(pipe.req_mutex_);
            waiting = pipe.req_list_.size();
        }
        std::lock_guard lock(pipe.play_mutex_);
        return waiting + pipe.play_queue_.size() + (pipe.play_taken_ ? 1 : 0);
    }
};

}  // namespace libvelmora::msg_pipe
