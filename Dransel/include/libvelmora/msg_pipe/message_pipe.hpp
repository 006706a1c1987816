// The message pipe between the local web server's handlers and the engine's worker:
// a request queue that the worker drains (at most six requests a pass) and a reply
// queue that the web server's thread collects.
//
// Threads: `send` / `send_msg` on the web server's handler threads; `recv` /
// `recv_msg` on the web server's thread; `do_run`, the bridges, the command runner
// and `recv_resp` on the thread pool's one worker (inside the pool's lock). Lock
// order: the request lock, then the reply lock; the web server sides take only one.
//
// The task layer and the JSON command language are reached through replaceable
// functions (`set_task_bridges`, `set_json_command_runner`), so the pipe does not
// depend on the components that build on it. Until a bridge is installed, reads and
// size queries answer status 3 and play-status changes do nothing; until a runner
// is installed every JSON command fails (generic failure reply).
#pragma once

#include "libvelmora/global_info/thread_resource.hpp"
#include "libvelmora/msg_pipe/pipe_records.hpp"

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>

namespace libvelmora::msg_pipe {

// The three calls into the task layer that the play handler's requests need.
struct task_bridges {
    // Reads `length` bytes at `offset` of the file into `buffer`: 0, -1 when the
    // task's read failed, anything else for other failures (no such task).
    std::function<int(std::string const& info_hash, std::wstring const& file_name,
                      std::uint64_t offset, std::uint32_t length, char* buffer)> read;
    // The file's size, negative when there is no such task or file.
    std::function<std::int64_t(std::string const& info_hash, std::wstring const& file_name)>
        get_subfile_size;
    std::function<void(std::string const& info_hash, std::wstring const& file_name, bool playing)>
        set_play_status;
};

// Runs one JSON command: queues its `json_resp` (with the request's handler id)
// through `message_pipe::recv_resp` and returns 0, or returns non-zero when the text
// is not a command or no reply could be written.
using json_command_runner = std::function<int(json_msg const& request)>;

class message_pipe : public thread_resource {
public:
    static message_pipe* instance();

    message_pipe(message_pipe const&) = delete;
    message_pipe& operator=(message_pipe const&) = delete;

    int init() override { return 0; }
    // Carries out at most six queued requests, oldest first. Always 0.
    int do_run() override;
    int release() override { return 0; }

    // Appends the request; the pipe owns it from now on (null is ignored).
    void send(req_msg* request);
    // Moves every queued reply, in queue order, to the front of `out`.
    void recv(std::list<resp_msg*>& out);
    // Appends a reply to the reply queue (null is ignored).
    void recv_resp(resp_msg* reply);

    // Dispatch by type: 0 when carried out (its reply, if any, queued).
    int handle_req(req_msg* request);
    int handle_json_req(req_msg* request);
    int get_file_size(req_msg* request);
    int read_data(req_msg* request);
    int set_task_play_status(req_msg* request);

    void set_task_bridges(task_bridges bridges);
    void set_json_command_runner(json_command_runner runner);

    // Queued requests (for tests and diagnostics).
    std::size_t pending_requests();

private:
    message_pipe() = default;
    ~message_pipe() override = default;

    std::list<req_msg*> req_list_;
    std::list<resp_msg*> resp_list_;
    std::recursive_mutex req_mutex_;
    std::recursive_mutex resp_mutex_;

    std::mutex hooks_mutex_;            // guards the two hooks below
    task_bridges bridges_;
    json_command_runner runner_;
};

// Web-server side: hand a request to the pipe / take every queued reply.
void send_msg(req_msg* request);
void recv_msg(std::list<resp_msg*>& out);

}  // namespace libvelmora::msg_pipe
