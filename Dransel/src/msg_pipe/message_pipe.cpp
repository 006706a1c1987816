// The message pipe: queues, the worker's pass and the dispatch of requests by type.
#include "libvelmora/msg_pipe/message_pipe.hpp"

#include "libvelmora/global_info/thread_pool.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/task/task_interface_for_msg_pipe.hpp"

#include <boost/format.hpp>

namespace libvelmora::msg_pipe {

namespace {
// Queues requests, carries them out and collects the replies for the requester to fetch. Each
// do_run pass pops a few requests; file reads, size queries and play status move on to a play
// thread while it runs, so that disk waits do not hold up the JSON commands. On both threads
// carry_out dispatches by type, answers a failure and frees the request. Replies pass through
// recv_resp, which also wakes wait_for_reply.
constexpr int log_module = 31;          // "[msg pipe component]"
// Bounds one pass: with 8 requests queued, do_run takes 6 and next_pass_due then gives
// pass_due_now for the other 2.
constexpr int requests_per_pass = 6;
}  // namespace

message_pipe* message_pipe::instance() {
    // Never deleted: handlers may still send while the process ends.
    static message_pipe* const pipe = new message_pipe();
    return pipe;
}

// The pipe owns the request from here on and carry_out deletes it, so the sender must not touch it
// afterwards.
void message_pipe::send(req_msg* request) {
    if (request == nullptr) return;
    {
        std::lock_guard lock(req_mutex_);
        req_list_.push_back(request);
    }
    thread_pool::wake_current();
}

platform::Clock::steady_time message_pipe::next_pass_due() {
    std::lock_guard lock(req_mutex_);
    return req_list_.empty() ? no_pass_due : pass_due_now;
}

void message_pipe::recv(std::list<resp_msg*>& out) {
    std::lock_guard lock(resp_mutex_);
    // Moves the nodes in arrival order ahead of whatever the caller's list already held; the pipe
    // keeps no pointer to these replies.
    out.splice(out.begin(), resp_list_);
}

void message_pipe::recv_resp(resp_msg* reply) {
    if (reply == nullptr) return;
    {
        std::lock_guard lock(resp_mutex_);
        resp_list_.push_back(reply);
    }
    wake_reply_wait();
}

void message_pipe::wait_for_reply() {
    std::unique_lock lock(signal_mutex_);
    // The flag carries the signal, so a reply that came before this call ends the wait at once.
    // Several signals before a wait collapse into one: after waking, drain the list with recv
    // instead of counting wakes.
    reply_signal_.wait(lock, [this] { return reply_signalled_; });
    reply_signalled_ = false;
}

void message_pipe::wake_reply_wait() {
    {
        std::lock_guard lock(signal_mutex_);
        reply_signalled_ = true;
    }
    reply_signal_.notify_one();
}

int message_pipe::init() {
    if (!play_thread_.joinable()) {
        play_thread_.setWakeHook([this] {
            // run_play tests for a stop under this mutex. Taking it before notifying keeps the
            // wake from falling between that test and the sleep, where it would be lost.
            std::lock_guard lock(play_mutex_);
            play_wake_.notify_all();
        });
        play_thread_.start([this] { run_play(); });
    }
    return 0;
}

int message_pipe::release() {
    play_thread_.stop();
    // Records the play thread did not reach wait, in order, at the head of the queue.
    std::list<req_msg*> left;
    {
        std::lock_guard lock(play_mutex_);
        left.swap(play_queue_);
    }
    std::lock_guard lock(req_mutex_);
    req_list_.splice(req_list_.begin(), left);
    return 0;
}

namespace {
// The play handler's records, which may wait on the disk.
bool is_play_record(req_msg const* request) {
    return request->type == req_data || request->type == req_file_size || request->type == req_play_status;
}
}  // namespace

int message_pipe::do_run() {
    for (int i = 0; i < requests_per_pass; ++i) {
        req_msg* request = nullptr;
        {
            std::lock_guard lock(req_mutex_);
            if (req_list_.empty()) break;
            request = req_list_.front();
            req_list_.pop_front();
        }
        // Without a running play thread the record falls through to carry_out below, so such
        // requests are still served before init.
        if (is_play_record(request) && play_thread_.joinable() && !play_thread_.stopRequested()) {
            {
                std::lock_guard lock(play_mutex_);
                play_queue_.push_back(request);
            }
            play_wake_.notify_one();
            continue;
        }
        carry_out(request);
    }
    return 0;
}

// A handler that returns 0 has dealt with the request, even if it queued an error reply itself.
// Any other result is answered here with status 1, so a handler should not queue a reply and also
// return non-zero.
void message_pipe::carry_out(req_msg* request) {
    if (handle_req(request) != 0) {
        auto* failure = new resp_msg();
        failure->status = 1;
        failure->handler_id = request->handler_id;
        recv_resp(failure);
    }
    delete request;
}

void message_pipe::run_play() {
    for (;;) {
        req_msg* request = nullptr;
        {
            std::unique_lock lock(play_mutex_);
            play_wake_.wait(lock, [this] { return play_thread_.stopRequested() || !play_queue_.empty(); });
            // The stop is tested before the queue, so waiting records stay in play_queue_ for
            // release to collect.
            if (play_thread_.stopRequested()) return;
            request = play_queue_.front();
            play_queue_.pop_front();
            play_taken_ = true;
        }
        carry_out(request);
        std::lock_guard lock(play_mutex_);
        play_taken_ = false;
    }
}

int message_pipe::handle_req(req_msg* request) {
    switch (request->type) {
    case req_data: return read_data(request);
    case req_file_size: return get_file_size(request);
    case req_play_status: return set_task_play_status(request);
    case req_json: return handle_json_req(request);
    default:
        if (logger::if_dump(log_module))
            logger::dump(log_module, boost::format("|handle_req|unknown_type=%1%|handler_id=%2%|")
                                         % request->type % request->handler_id);
        return -1;
    }
}

int message_pipe::handle_json_req(req_msg* request) {
    // A request marked req_json but of another class gives null here and is answered as failed.
    auto* json = dynamic_cast<json_msg*>(request);
    if (json == nullptr) return -1;
    json_command_runner const runner = runner_.get();
    try {
        return runner ? runner(*json) : run_json_command(json->json_text, json->handler_id);
    } catch (std::exception const& e) {
        // A failing command must not end the worker: answer it as failed.
        logger::dump_failure(log_module, "handle_json_req", e);
        return -1;
    } catch (...) {
        // Nor a foreign exception, which has no text to tell.
        return -1;
    }
}

int message_pipe::get_file_size(req_msg* request) {
    auto* req = dynamic_cast<file_size_req*>(request);
    if (req == nullptr) return -1;
    auto* reply = new file_size_resp();
    reply->handler_id = req->handler_id;
    reply->type = resp_file_size;
    if (req->info_hash.empty() || req->file_name.empty()) {
        reply->status = 1;
    } else {
        decltype(task_bridges::get_subfile_size) const size_of = bridges_.get().get_subfile_size;
        std::int64_t const size = size_of ? size_of(req->info_hash, req->file_name)
                                          : task::get_subfile_size(req->info_hash, req->file_name);
        if (size < 0) {
            reply->status = 3;
        } else {
            reply->status = 0;
            reply->size = size;
        }
    }
    recv_resp(reply);
    return 0;
}

// The reply's status is 1 for a missing hash or name, 0 for a read that gave 0, 2 for -1, and 3
// for any other result or an absent buffer. All of these return 0, so carry_out adds no second
// reply.
int message_pipe::read_data(req_msg* request) {
    auto* req = dynamic_cast<data_req*>(request);
    if (req == nullptr) return -1;
    auto* reply = new data_resp();
    reply->handler_id = req->handler_id;
    reply->type = resp_data;
    if (req->info_hash.empty() || req->file_name.empty()) {
        reply->status = 1;
    } else {
        decltype(task_bridges::read) const read = bridges_.get().read;
        // Without a buffer of the requester there is nothing to read into.
        int r = 3;
        if (req->buffer) {
            r = read ? read(req->info_hash, req->file_name, req->offset, req->length, req->buffer.get())
                     : task::read(req->info_hash, req->file_name, req->offset, req->length,
                                  req->buffer.get());
        }
        if (r == 0) {
            reply->status = 0;
            reply->offset = req->offset;
            reply->length = req->length;
        } else {
            reply->status = (r == -1) ? 2 : 3;
        }
    }
    recv_resp(reply);
    return 0;
}

// Queues no reply on success; only a request of the wrong class is answered, through carry_out.
int message_pipe::set_task_play_status(req_msg* request) {
    auto* req = dynamic_cast<set_play_status_msg*>(request);
    if (req == nullptr) return -1;
    decltype(task_bridges::set_play_status) const set = bridges_.get().set_play_status;
    if (set) {
        set(req->info_hash, req->file_name, req->playing);
    } else {
        task::set_play_status(req->info_hash, req->file_name, req->playing);
    }
    return 0;
}

void message_pipe::set_task_bridges(task_bridges bridges) { bridges_.install(std::move(bridges)); }

void message_pipe::set_json_command_runner(json_command_runner runner) { runner_.install(std::move(runner)); }

void send_msg(req_msg* request) { message_pipe::instance()->send(request); }

void recv_msg(std::list<resp_msg*>& out) { message_pipe::instance()->recv(out); }

}  // namespace libvelmora::msg_pipe
