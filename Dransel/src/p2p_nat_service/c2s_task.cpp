// Protocol adapters, task states, tasks and the task manager's cutting of received
// bytes into server messages.
#include "libvelmora/p2p_nat_service/c2s_task.hpp"

#include "libvelmora/utility/clock.hpp"

#include <algorithm>
#include <limits>

namespace libvelmora::p2p {

namespace {
// Moves tasks through init, send, receive and wait over one socket owned by their manager. A round
// first reads the socket, cuts the bytes into messages and hands them to post_recv, then lets the
// tasks run. A task's execute calls its current state, which calls back the task's handle_in_
// method for the work and then its own post_handle for the next state. Replies wait in the
// received map under the task id until the task collects them, and next_due tells how long the
// manager may pause.
constexpr int header_len = 16;
constexpr int max_message_len = 256;
}  // namespace

// ---- Adapter -----------------------------------------------------------------------------

int ic2s_protocol_adapter::initialize(ic2s_msg_encoder* encoder, ic2s_msg_decoder* decoder) {
    if (encoder == nullptr && decoder == nullptr) return -1;
    if (encoder != encoder_.get()) encoder_.reset(encoder);
    if (decoder != decoder_.get()) decoder_.reset(decoder);
    return 0;
}

int ic2s_protocol_adapter::encode(std::string& out, unsigned short session_id) {
    return encoder_ ? encoder_->encode(out, session_id) : -1;
}

int ic2s_protocol_adapter::decode(std::string* in, std::string* message) {
    return decoder_ ? decoder_->decode(in, message) : -1;
}

int ic2s_protocol_adapter::get_encode_type() const { return encoder_ ? encoder_->get_type() : 0; }
int ic2s_protocol_adapter::get_decode_type() const { return decoder_ ? decoder_->get_type() : 0; }

// ---- States ------------------------------------------------------------------------------

int ic2s_task_state::change_state(int id, ic2s_task_state* state) { return task_->change_state(id, state); }
int ic2s_task_state::handle_in_init() { return task_->handle_in_init(); }
int ic2s_task_state::handle_in_send() { return task_->handle_in_send(); }
int ic2s_task_state::handle_in_recv() { return task_->handle_in_recv(); }
int ic2s_task_state::handle_in_wait() { return task_->handle_in_wait(); }

// Unlike send and receive, init has no "not yet" result: every code goes to post_handle and
// decides the next state.
int ic2s_init_state::handle(int& code) {
    code = handle_in_init();
    return post_handle(code);
}

int ic2s_send_state::handle(int& code) {
    code = handle_in_send();
    // Not finished yet, so the same state runs again on the next call.
    return code == step_not_yet ? 0 : post_handle(code);
}

int ic2s_recv_state::handle(int& code) {
    code = handle_in_recv();
    return code == step_not_yet ? 0 : post_handle(code);
}

ic2s_wait_state::ic2s_wait_state(ic2s_task* task, int id, std::uint32_t wait_ms)
    : ic2s_task_state(task, id), wait_ms_(wait_ms), start_(utility::run_time()) {}

// The wait counts from the state's construction, not from the first call. The code is written only
// once the time has passed; until then the caller's value stays as it was.
int ic2s_wait_state::handle(int& code) {
    if (handle_in_wait() != 0) return 2;
    if (utility::run_time() - start_ > static_cast<std::int64_t>(wait_ms_)) {
        code = step_done;
        post_handle(step_done);
    }
    return 0;
}

// ---- Task --------------------------------------------------------------------------------

ic2s_task::ic2s_task(ic2s_task_manager* owner, int id, int type)
    : current_state(states.end()), manager(owner), task_type(type), task_id(id) {}

ic2s_task::~ic2s_task() = default;

// The address is unused here, as the manager's socket is already connected to its server.
int ic2s_task::send_msg(char const* data, int len, sockaddr_in&) { return manager->send(data, len); }

// Grows by 2000 a call: from 0 it gives 2000, 4000 and so on up to 30000, then stays there. The
// test comes before the addition, so a start of 29000 would settle at 31000.
int ic2s_task::get_waiting_time() {
    if (waiting_time < 30000) waiting_time += 2000;
    return waiting_time;
}

int ic2s_task::execute(int& code) {
    if (!adapter || current_state == states.end() || !current_state->second) return -1;
    return current_state->second->handle(code);
}

std::int64_t ic2s_task::due_at(std::int64_t now) const {
    // A task that cannot run reports the largest time, so it never shortens the manager's pause.
    if (!adapter || current_state == states.end() || !current_state->second)
        return std::numeric_limits<std::int64_t>::max();
    return current_state->second->due_at(now);
}

int ic2s_task::set_adapter(ic2s_protocol_adapter* a) {
    if (a == nullptr) return -1;
    if (a != adapter.get()) adapter.reset(a);
    return 0;
}

// Each id has one slot, and a new state deletes the old one in that slot. A running state must
// therefore not install a new state under its own id, as it would delete itself in mid-call; the
// state it leaves stays alive in its own slot.
int ic2s_task::change_state(int id, ic2s_task_state* state) {
    auto const it = states.find(id);
    if (it == states.end()) return -1;
    if (it->second.get() != state) it->second.reset(state);
    current_state = it;
    return 0;
}

void ic2s_task::make_states(ic2s_task_state* init) {
    states[state_init].reset(init);
    // Creates empty slots, because change_state looks ids up and refuses those that are absent.
    // Adding to the map does not disturb iterators already taken.
    states[state_wait];
    states[state_send];
    states[state_recv];
    current_state = states.find(state_init);
}

void ic2s_task::reset() {
    // The counters rest at 1, not 0, and the checks on them compare against that.
    send_fail_count = 1;
    recv_fail_count = 1;
    current_state = states.find(state_init);
}

int ic2s_task::get_encode_type() const { return adapter ? adapter->get_encode_type() : 0; }
int ic2s_task::get_decode_type() const { return adapter ? adapter->get_decode_type() : 0; }

int ic2s_task::handle_in_init() {
    // The hook may stop the round before a session number is used up or anything is encoded.
    if (const int hook = post_init(); hook != 0) return hook;
    session_id = manager->get_session_id();
    if (adapter && adapter->encode(send_buffer, session_id) == 0)
        manager->encrypt_msg(reinterpret_cast<unsigned char*>(send_buffer.data()), static_cast<int>(send_buffer.size()));
    // Starts the time limit of the send step.
    last_send_time = utility::run_time();
    return step_done;
}

int ic2s_task::handle_in_send() {
    // Checked before sending, so a message that stays blocked beyond the limit is given up.
    if (check_timeout() == -1) {
        ++send_fail_count;
        return step_timed_out;
    }
    const int sent =
        send_buffer.empty() ? 0 : send_msg(send_buffer.data(), static_cast<int>(send_buffer.size()), destination);
    if (sent < 0) return step_send_failed;
    // Only the unsent rest is kept: if 30 of 40 bytes are taken, 10 remain for the next call. A
    // blocked socket gives 0 and leaves the buffer whole.
    if (static_cast<std::size_t>(sent) < send_buffer.size()) {
        send_buffer.erase(0, static_cast<std::size_t>(sent));
        return step_not_yet;
    }
    if (const int hook = post_send(); hook != 0) {
        ++send_fail_count;
        return hook;
    }
    send_fail_count = 1;
    // Restarted now that the last byte is out, so the receive limit does not include time spent
    // sending.
    last_send_time = utility::run_time();
    return step_done;
}

int ic2s_task::handle_in_recv() {
    // The limit is tested before the mailbox, so a reply collected too late counts as a time-out.
    if (check_timeout() == -1) {
        ++recv_fail_count;
        return step_timed_out;
    }
    if (manager->recv(task_id, recv_buffer) != 0) return step_not_yet;
    if (const int hook = post_recv(); hook != 0) {
        ++recv_fail_count;
        return hook;
    }
    recv_fail_count = 1;
    return step_done;
}

int ic2s_task::handle_in_wait() { return post_wait(); }

// ---- Manager -----------------------------------------------------------------------------

ic2s_task_manager::~ic2s_task_manager() {
    // Tasks go before the socket and the rest of the manager, since they hold a plain pointer to
    // it.
    finalize();
    net_obj.reset();
}

// The old object closes its socket as it is destroyed. The new one has no socket until it is
// initialised, and the returned pointer is valid only until the next call.
ic2s_net_io* ic2s_task_manager::Set_NetIO(int type) {
    net_obj.reset();
    if (type == c2s_tcp)
        net_obj = std::make_unique<c2s_net_tcp>();
    else
        net_obj = std::make_unique<c2s_net_udp>();
    return net_obj.get();
}

// Moves the message out and removes its entry, so each one is delivered once; out is untouched
// when there is none.
int ic2s_task_manager::recv(int key, std::string& out) {
    auto const it = received.find(key);
    if (it == received.end()) return -1;
    out = std::move(it->second);
    received.erase(it);
    return 0;
}

unsigned short ic2s_task_manager::get_session_id() { return ++session_seq; }

int ic2s_task_manager::initialize() {
    post_initialize();
    return 0;
}

int ic2s_task_manager::execute_all_task() {
    // Read first, so that tasks can pick up replies in the same round.
    recv();
    return post_execute();
}

std::int64_t ic2s_task_manager::next_due(std::int64_t now) const {
    // An open socket can bring data at any moment, so the answer is "now" and c2s_pause_end sets
    // the real pace.
    if (!received.empty() || (net_obj && net_obj->get_socket() >= 0)) return now;
    std::int64_t due = std::numeric_limits<std::int64_t>::max();
    for (auto const& entry : tasks) due = std::min(due, entry.second->due_at(now));
    return due;
}

int ic2s_task_manager::logout() {
    post_logout();
    return 0;
}

int ic2s_task_manager::finalize() {
    received.clear();
    return destroy_all_tasks();
}

int ic2s_task_manager::destroy_all_tasks() {
    tasks.clear();
    return 0;
}

int ic2s_task_manager::delete_task_from_map(std::map<int, std::unique_ptr<ic2s_task>>::iterator at) {
    tasks.erase(at);
    return 0;
}

int ic2s_task_manager::send(char const* data, int len) { return net_obj ? net_obj->post_send(data, len) : -1; }

int ic2s_task_manager::recv() {
    if (!net_obj) return -1;
    std::fill(std::begin(read_buffer), std::end(read_buffer), 0);
    const int got = net_obj->post_recv(read_buffer, read_size);
    if (got <= 0) return -1;
    recv_stream.append(read_buffer, static_cast<std::size_t>(got));
    int result = 0;
    // One read may hold several messages, so cutting goes on while a full header is left. An
    // incomplete TCP message stays in recv_stream for the next read to complete.
    while (recv_stream.size() >= header_len) {
        if (dispatch_recv_msg() == -1) {
            result = -1;
            break;
        }
    }
    // A datagram is a whole: what it lacks never comes in a later one.
    if (net_obj->get_type() != c2s_tcp) recv_stream.clear();
    return result;
}

int ic2s_task_manager::dispatch_recv_msg() {
    auto* front = reinterpret_cast<unsigned char*>(recv_stream.data());
    const int len = getlen_msg(front);
    // With an impossible length the start of the next message cannot be found, so all buffered
    // bytes are dropped.
    if (len < header_len || len > max_message_len) {
        recv_stream.clear();
        return -1;
    }
    // Must precede decryption, which works in place: a partial message would otherwise be
    // decrypted again once complete. With 60 bytes buffered and a length of 40, one message is
    // taken and 20 bytes remain; if those announce 48, they wait here.
    if (static_cast<std::size_t>(len) > recv_stream.size()) return -1;
    const int n = decrypt_msg(front, len);
    if (n >= 1 && n <= len) post_recv(recv_stream.data(), n);
    // Removes the whole message by its announced length, even when decryption gave an unusable
    // size and nothing was passed on.
    recv_stream.erase(0, static_cast<std::size_t>(len));
    return 0;
}

// Pauses at least one period: with a period of 50, a task due now gives 50 ms and one due in 2000
// ms gives 2000. The "never" value is handled first because adding it to the current time would
// overflow.
platform::Clock::steady_time c2s_pause_end(std::int64_t due, std::int64_t now, std::int32_t period_ms) {
    if (due == std::numeric_limits<std::int64_t>::max()) return platform::Clock::steady_time::max();
    const std::int64_t wait = std::max<std::int64_t>(due - now, period_ms);
    return platform::clock().now() + std::chrono::milliseconds(wait);
}

}  // namespace libvelmora::p2p
