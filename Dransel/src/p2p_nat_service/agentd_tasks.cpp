// The relay client's tasks, their state rules and the task factory (agentd_client.hpp).
#include "libvelmora/p2p_nat_service/agentd_client.hpp"

#include "libvelmora/utility/clock.hpp"

namespace libvelmora::p2p {

namespace {

// Runs the login, heart, keepalive, logout and proxy exchanges as small state machines. The
// factory gives a task its encoder and decoder and starts it in the init state, or in the wait
// state for heart and keepalive. After each step the current state's post_handle picks the next
// state from the step's code and the task type; it returns 0 while the task goes on, 1 when its
// exchange is over and 2 when it is given up. The login delay and the two intervals are static, so
// tasks and states read the same values.
constexpr int max_attempts = 5;
constexpr std::uint32_t cycle_pause_ms = 300000;
constexpr std::int64_t logout_timeout_ms = 3000;
constexpr std::int64_t proxy_timeout_ms = 10000;

// The limit itself is still in time: with 3000, a step expires at 3001 ms.
bool timed_out(std::int64_t since, std::int64_t limit) { return utility::run_time() - since > limit; }

bool is_login(ic2s_task const* task) {
    return task->get_task_type() == agentd_task_login || task->get_task_type() == agentd_task_redirected;
}

// Negative waits become 0, since a plain cast would turn -1 into 4294967295 ms, a wait of about 49
// days.
std::uint32_t as_wait(int ms) { return ms < 0 ? 0u : static_cast<std::uint32_t>(ms); }

}  // namespace

int agentd_login_task::wait_time_ = 0;
int agentd_heart_task::max_count_ = 0;
int agentd_heart_task::time_intervals_ = 0;
int agentd_keepalive_task::time_intervals_ = 0;

// ---- tasks ---------------------------------------------------------------------------

int agentd_task::initialize() {
    make_states(new agentd_init_state(this));
    return 0;
}

void agentd_task::start_with_wait(std::uint32_t ms) { change_state(state_wait, new agentd_wait_state(this, ms)); }

// The counters stand at 1 when nothing has failed, so a single failure (2) is enough to refuse the
// next round.
int agentd_task::post_init() { return send_fail_count > 1 || recv_fail_count > 1 ? agentd_code_refused : 0; }

int agentd_task::check_timeout() { return timed_out(last_send_time, logout_timeout_ms) ? -1 : 0; }

// Each attempt replaces the socket, so nothing sent or connected by the previous attempt carries
// over. The sixth call in a row opens nothing: it clears the counters and returns the code that
// makes the init state pause for 300000 ms, five minutes, before attempt 1 starts again.
int agentd_login_task::post_init() {
    // Holds the start time until post_recv turns it into the elapsed time.
    spent_time_ = utility::run_time();
    if (++attempt_ > max_attempts) {
        reset_waiting_time();
        send_fail_count = 1;
        recv_fail_count = 1;
        attempt_ = 0;
        return agentd_code_cycle_over;
    }
    // Set before the socket is opened, because the init state waits this long when opening fails.
    // It is also the time limit of the send and receive steps.
    wait_time_ = get_waiting_time();
    manager->Set_NetIO(login_type());
    if (agentd_manager()->initialize_NetIO() != 0) return agentd_code_no_connection;
    return 0;
}

// A decoded reply resets the growing delay. If the task type then reads redirected, the login is
// not finished: the attempt count and the TCP fallback are cleared, and the returned code sends
// the receive state straight back to init for a new login.
int agentd_login_task::post_recv() {
    if (adapter->decode(nullptr, &recv_buffer) != 0) return agentd_code_bad_reply;
    spent_time_ = utility::run_time() - spent_time_;
    reset_waiting_time();
    if (task_type != agentd_task_redirected) return 0;
    // Back to the plain type, or the next good reply would be taken for another redirect.
    task_type = agentd_task_login;
    send_fail_count = 1;
    recv_fail_count = 1;
    attempt_ = 0;
    tcp_fallback_ = 0;
    return agentd_code_redirect;
}

int agentd_login_task::check_timeout() { return timed_out(last_send_time, wait_time_) ? -1 : 0; }

// Attempts 1 to 3 use UDP; 4 and 5 use TCP, and only when tcp_fallback_ is set.
int agentd_login_task::login_type() const {
    return (attempt_ == 4 || attempt_ == 5) && tcp_fallback_ != 0 ? c2s_tcp : c2s_udp;
}

// The states must exist before the move to wait, as change_state only accepts slots already made.
// The first message thus goes out one interval after creation.
int agentd_heart_task::initialize() {
    agentd_task::initialize();
    start_with_wait(as_wait(time_intervals_));
    return 0;
}

// With max_count_ at 3, three receive time-outs in a row take the counter from 1 to 4 and the next
// round is refused; a good reply in between sets it back to 1.
int agentd_heart_task::post_init() {
    return send_fail_count > max_count_ || recv_fail_count > max_count_ ? agentd_code_refused : 0;
}

int agentd_heart_task::post_recv() {
    return adapter->decode(nullptr, &recv_buffer) == -1 ? agentd_code_bad_reply : 0;
}

int agentd_heart_task::check_timeout() { return timed_out(last_send_time, time_intervals_) ? -1 : 0; }

int agentd_keepalive_task::initialize() {
    agentd_task::initialize();
    start_with_wait(as_wait(time_intervals_));
    return 0;
}

int agentd_keepalive_task::post_send() {
    last_send_time = utility::run_time();
    return 0;
}

int agentd_keepalive_task::check_timeout() { return timed_out(last_send_time, time_intervals_) ? -1 : 0; }

// The decoder's return value is passed on as the failure type, along with the milliseconds since
// the request was fully sent. The hook returns 0 whatever that value is, so the task ends after
// one answer.
int agentd_proxy_task::post_recv() {
    const int fail_type = adapter->decode(nullptr, &recv_buffer);
    const auto ms = static_cast<unsigned int>(utility::run_time() - last_send_time);
    agentd_manager()->notify_proxy_fail(remote_nat_type_, fail_type, ms);
    return 0;
}

int agentd_proxy_task::check_timeout() { return timed_out(last_send_time, proxy_timeout_ms) ? -1 : 0; }

// ---- states ----------------------------------------------------------------------------

int agentd_init_state::post_handle(int code) {
    // A login never gives up here: each failure leads to a wait and then a new attempt.
    if (is_login(task_)) {
        if (code == step_done)
            change_state(state_send, new agentd_send_state(task_));
        else if (code == agentd_code_cycle_over)
            change_state(state_wait, new agentd_wait_state(task_, cycle_pause_ms));
        else
            change_state(state_wait, new agentd_wait_state(task_, as_wait(agentd_login_task::wait_time_)));
        return 0;
    }
    if (code != step_done) return 2;
    change_state(state_send, new agentd_send_state(task_));
    return 0;
}

// The code is ignored: a wait always leads back to init, where the message is encoded afresh.
int agentd_wait_state::post_handle(int) {
    change_state(state_init, new agentd_init_state(task_));
    return 0;
}

int agentd_send_state::post_handle(int code) {
    const int type = task_->get_task_type();
    // A logout is over after its one send step, whether or not the bytes went out, since no reply
    // is awaited.
    if (type == agentd_task_logout) return 1;
    if (is_login(task_)) {
        // A timed-out login goes straight to init because it has already used up wait_time_. Other
        // failures can come at once, so they wait first to avoid a tight retry loop.
        if (code == step_done)
            change_state(state_recv, new agentd_recv_state(task_));
        else if (code == step_timed_out)
            change_state(state_init, new agentd_init_state(task_));
        else
            change_state(state_wait, new agentd_wait_state(task_, as_wait(agentd_login_task::wait_time_)));
        return 0;
    }
    if (code != step_done) return 2;
    // A keepalive has no decoder and expects no answer, so it cycles through wait, init and send
    // without entering the receive state.
    if (type == agentd_task_keepalive)
        change_state(state_wait, new agentd_wait_state(task_, as_wait(agentd_keepalive_task::time_intervals_)));
    else
        change_state(state_recv, new agentd_recv_state(task_));
    return 0;
}

int agentd_recv_state::post_handle(int code) {
    if (is_login(task_)) {
        if (code == step_done) return 1;
        if (code == step_timed_out || code == agentd_code_redirect)
            change_state(state_init, new agentd_init_state(task_));
        else
            change_state(state_wait, new agentd_wait_state(task_, as_wait(agentd_login_task::wait_time_)));
        return 0;
    }
    // Other types end here with their first answer, and equally with a time-out.
    if (task_->get_task_type() != agentd_task_heart) return 1;
    if (code == step_done) {
        change_state(state_wait, new agentd_wait_state(task_, as_wait(agentd_heart_task::time_intervals_)));
        return 0;
    }
    // The time-out was counted in recv_fail_count, and post_init decides on the way through init
    // whether there have been too many.
    if (code == step_timed_out) {
        change_state(state_init, new agentd_init_state(task_));
        return 0;
    }
    return 2;
}

// ---- factory ---------------------------------------------------------------------------

agentd_task_factory* agentd_task_factory::instance() {
    // Made once under the static's own initialisation lock, never freed.
    static agentd_task_factory* const factory = new agentd_task_factory;
    return factory;
}

// The adapter takes ownership of the encoder and decoder, the task takes the adapter, and the
// caller gets the task. A null decoder is allowed for the types that only send.
agentd_task* agentd_task_factory::createTask(agentd_task_manager* manager, int task_id, int type) {
    agentd_task* task = nullptr;
    ic2s_msg_encoder* encoder = nullptr;
    ic2s_msg_decoder* decoder = nullptr;
    switch (type) {
        case agentd_task_login: {
            auto* login = new agentd_login_task(manager, task_id);
            task = login;
            encoder = new agentd_login_encoder;
            decoder = new agentd_login_decoder(login);
            break;
        }
        case agentd_task_heart:
            task = new agentd_heart_task(manager, task_id);
            encoder = new agentd_heart_encoder;
            decoder = new agentd_heart_decoder;
            break;
        case agentd_task_keepalive:
            task = new agentd_keepalive_task(manager, task_id);
            encoder = new agentd_keepalive_encoder;
            break;
        case agentd_task_logout:
            task = new agentd_logout_task(manager, task_id);
            encoder = new agentd_logout_encoder;
            break;
        default:
            // Returns before the adapter is made, so an unknown type allocates nothing. The
            // redirected type also ends here, as it is a condition of a login task and not a kind
            // to create.
            return nullptr;
    }
    auto* adapter = new ic2s_protocol_adapter;
    adapter->initialize(encoder, decoder);
    task->set_adapter(adapter);
    task->initialize();
    return task;
}

agentd_task* agentd_task_factory::createTask(agentd_task_manager* manager, int task_id, int type,
                                             kx_proxy_call const* call, sockaddr_in const& addr, int nat_type) {
    // Checked first, because the call is read for the peer id and again for the payload.
    if (call == nullptr) return nullptr;
    auto* encoder = new agentd_proxy_encoder;
    encoder->set_dpeer_id(reinterpret_cast<char const*>(call->target_peer_id));
    encoder->set_proxy_id(task_id);
    // Sized in full beforehand, since encode_cmd writes through a bare pointer and cannot grow the
    // string.
    std::string payload(agentd_call_body_len, '\0');
    agentd_protocol_adapter::encode_cmd(call, payload.data());
    encoder->set_payload(payload);
    auto* adapter = new ic2s_protocol_adapter;
    adapter->initialize(encoder, new agentd_proxy_decoder);
    auto* task = new agentd_proxy_task(manager, task_id, type, addr, nat_type);
    task->set_adapter(adapter);
    task->initialize();
    return task;
}

}  // namespace libvelmora::p2p
