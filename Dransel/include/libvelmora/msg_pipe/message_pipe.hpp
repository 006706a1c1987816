// The message pipe between the local web server's handlers and the engine's worker:
// a request queue that the worker drains (at most six requests a pass) and a reply
// queue that the web server's thread collects.
//
// Threads: `send` / `send_msg` on the web server's handler threads; `recv` /
// `recv_msg` and `wait_for_reply` on the web server's thread (`wake_reply_wait` from
// any thread); `do_run`, the command runner and `recv_resp` on the thread pool's one
// worker (inside the pool's lock). The request lock is held only to take a request off
// the queue, never while it is carried out, so a handler's `send` never waits for a
// command or a disk read.
//
// The play handler's records (file data, file size, play status) may wait on the disk
// or on piece storage: while the pipe is registered on the pool (from `init` to
// `release`) the worker hands them, in order, to the pipe's own play thread
// ("pipe-play"), which carries them out one at a time through the bridges, so a slow
// read never holds up a JSON command. Without that thread (a pipe driven by hand) the
// worker carries them out itself. `release` joins the play thread and puts the records
// it had not reached back at the head of the request queue. Locks: each queue has its
// own, and none is held while a request is carried out.
//
// JSON commands run through the command language (`parse_json_request`, the five
// command handlers and the reply writer `package_json_resp`), and the play handler's
// requests reach the task layer's read, size and play-status entry points.
//
// Two seams (utility/replaceable.hpp) that only tests set: `set_json_command_runner`
// and `set_task_bridges` put a test's functions in place of the command language and
// of the task layer's entry points; an empty function restores the built-in one. The
// product never sets them.
#pragma once

#include "libvelmora/global_info/thread_resource.hpp"
#include "libvelmora/msg_pipe_records/command_records.hpp"
#include "libvelmora/msg_pipe_records/pipe_records.hpp"
#include "libvelmora/utility/replaceable.hpp"

#include "base/WorkerThread.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace libvelmora::msg_pipe {

// The three calls into the task layer that the play handler's requests need. A call
// left empty goes to the task layer's own entry point (task::read,
// task::get_subfile_size, task::set_play_status).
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

// Whether any bridge is given (the seam's test for an installed record).
inline bool seam_is_set(task_bridges const& b) {
    return b.read || b.get_subfile_size || b.set_play_status;
}

// Runs one JSON command: queues its `json_resp` (with the request's handler id)
// through `message_pipe::recv_resp` and returns 0, or returns non-zero when the text
// is not a command or no reply could be written. Without one installed, the pipe runs
// its own command language.
using json_command_runner = std::function<int(json_msg const& request)>;

class message_pipe : public thread_resource {
public:
    static message_pipe* instance();

    message_pipe(message_pipe const&) = delete;
    message_pipe& operator=(message_pipe const&) = delete;

    // Starts the play thread (once). Always 0.
    int init() override;
    // Takes at most six queued requests, oldest first: JSON commands (and anything
    // else) are carried out here, play records go to the play thread while it runs.
    // Always 0.
    int do_run() override;
    // Ends the play thread after the record in hand; the ones it had not reached go back
    // to the head of the request queue. Always 0.
    int release() override;
    // pass_due_now while a request is queued, else no_pass_due: send wakes the pool.
    platform::Clock::steady_time next_pass_due() override;

    // Appends the request and wakes the thread pool; the pipe owns it from now on (null
    // is ignored).
    void send(req_msg* request);
    // Moves every queued reply, in queue order, to the front of `out`.
    void recv(std::list<resp_msg*>& out);
    // Appends a reply to the reply queue (null is ignored) and wakes wait_for_reply.
    void recv_resp(resp_msg* reply);
    // Blocks until a reply has been queued since the last wait ended (at once when one
    // has), or until wake_reply_wait is called. The web server's thread waits here
    // between two collections, so an idle server does not wake.
    void wait_for_reply();
    // Ends a wait_for_reply in progress, or the next one (the server thread's stop).
    void wake_reply_wait();

    // Dispatch by type: 0 when carried out (its reply, if any, queued).
    int handle_req(req_msg* request);
    int handle_json_req(req_msg* request);
    int get_file_size(req_msg* request);
    int read_data(req_msg* request);
    int set_task_play_status(req_msg* request);

    // ---- The JSON command language (pipe worker thread) ----
    // The command record for a request text (type 1..5, handler id unset), or null
    // when the text is not JSON, not a command, or a key is missing or of the wrong
    // type. Nothing is thrown.
    static std::unique_ptr<req_msg> parse_json_request(std::string const& text);
    // Parses and runs one command, queueing its JSON reply under `handler_id`: the
    // handler's result, or -1 when the text gives no command.
    int run_json_command(std::string const& text, std::uint32_t handler_id);
    // The five command handlers: each runs its command against the task layer or the
    // engine's settings and hands its reply record to package_json_resp, whose result
    // it returns (0 when the reply was queued).
    int add_tasks(msg_pipe::add_task& command);
    int get_task_info(msg_pipe::query_task_info& command);
    int manage_task(msg_pipe::manage_task& command);
    int set_global_param(msg_pipe::set_global_param& command);
    int record_msg(msg_pipe::report_msg& command);
    // Writes the reply record (types 101..105) as JSON and queues it as a `json_resp`
    // with the record's handler id: 0, or -1 for another type (nothing queued).
    int package_json_resp(std::unique_ptr<resp_msg> reply);

    // Test-only seams (see the top of this file).
    void set_task_bridges(task_bridges bridges);
    void set_json_command_runner(json_command_runner runner);

private:
    friend struct msg_pipe_peer;

    message_pipe() = default;
    ~message_pipe() override = default;

    // handle_req, the generic failure reply when it fails, and the request's deletion.
    void carry_out(req_msg* request);
    // The play thread's loop.
    void run_play();

    std::mutex play_mutex_;             // guards play_queue_ and play_taken_
    std::condition_variable play_wake_;
    std::list<req_msg*> play_queue_;    // owned, oldest first
    bool play_taken_ = false;           // the play thread is carrying one out
    platform::WorkerThread play_thread_{"pipe-play"};

    std::list<req_msg*> req_list_;
    std::list<resp_msg*> resp_list_;
    std::recursive_mutex req_mutex_;
    std::recursive_mutex resp_mutex_;

    std::mutex signal_mutex_;           // with reply_signal_: guards reply_signalled_
    std::condition_variable reply_signal_;
    bool reply_signalled_ = false;

    utility::replaceable<task_bridges> bridges_{
        {"msg_pipe", "msg_pipe::message_pipe::set_task_bridges", utility::seam_use::test_only}, {}};
    utility::replaceable<json_command_runner> runner_{
        {"msg_pipe", "msg_pipe::message_pipe::set_json_command_runner", utility::seam_use::test_only}, {}};
};

// Web-server side: hand a request to the pipe / take every queued reply.
void send_msg(req_msg* request);
void recv_msg(std::list<resp_msg*>& out);

}  // namespace libvelmora::msg_pipe
