// The tas task state machine (see tas_state_machine.hpp).
#include "libvelmora/p2p/tas_state_machine.hpp"

#include "libvelmora/p2p/krovs_tas.hpp"
#include "libvelmora/p2p/tas_connector.hpp"
#include "libvelmora/p2p/tas_context.hpp"
#include "libvelmora/p2p/tas_util.hpp"
#include "libvelmora/utility/random.hpp"

#include <algorithm>

namespace libvelmora::p2p {

namespace {

// Codes the states leave in g_error_code before event_fail.
constexpr std::uint32_t error_pack = 0x800c0000;
constexpr std::uint32_t error_send_timeout = 0x800d0000;
constexpr std::uint32_t error_no_reply = 0x800e0000;
constexpr std::uint32_t error_bad_reply = 0x800f0000;

// What a buffer starting with a header says of its reply: 1 the whole declared length
// is there, 0 more is to come, -1 the declared length is not one a reply can have.
int reply_extent(std::string const& buf, std::uint32_t& declared) {
    if (buf.size() < 8) return 0;
    declared = krovs_tas::getlen(reinterpret_cast<unsigned char const*>(buf.data()));
    if (declared < server_header_len || declared > tas_max_reply_len) return -1;
    return buf.size() >= declared ? 1 : 0;
}

}  // namespace

packer task_state_request::_packer;
parser task_state_response::_parser;
parser task_state_response_udp::_parser;

std::uint32_t task_state_base::seconds_left_to_wait() {
    return static_cast<std::uint32_t>(_start_time + _timeout - tas_now_s());
}

int task_state_wait::execute(long now, tas_context_base* ctx) {
    if (!timeout(now)) return event_again;
    ctx->reset(false);
    return event_ok;
}

int task_state_connect::execute(long, tas_context_base* ctx) {
    if (ctx->connect() != 0) return event_fail;
    ctx->set_connect_timestamp();
    return event_ok;
}

int task_state_request::execute(long now, tas_context_base* ctx) {
    if (ctx->send_buffer().empty() &&
        _packer.pack(static_cast<std::uint32_t>(ctx->get_type()), ctx->get_hash(), ctx->get_queryer(),
                     ctx->send_buffer(), ctx->get_announce_suc_num()) != 0) {
        g_error_code = error_pack;
        return event_fail;
    }
    switch (ctx->send()) {
    case tas_send_done: return event_ok;
    case tas_send_partial:
        if (!timeout(now)) return event_again;
        g_error_code = error_send_timeout;
        return event_fail;
    default: return event_fail;
    }
}

bool task_state_response::check_if_total_resp(tas_context_base* ctx) {
    std::uint32_t declared = 0;
    return ctx->recv_buffer().size() >= server_header_len && reply_extent(ctx->recv_buffer(), declared) == 1;
}

int task_state_response::execute(long now, tas_context_base* ctx) {
    if (ctx->recv() != tas_recv_done) return event_fail;
    std::uint32_t declared = 0;
    // A declared length no reply can have fails at once instead of waiting for it.
    if (reply_extent(ctx->recv_buffer(), declared) < 0) {
        g_error_code = error_bad_reply;
        return event_fail;
    }
    if (check_if_total_resp(ctx)) {
        // Parsed from a buffer of its own: a redirect empties the context's buffers.
        std::string reply;
        reply.swap(ctx->recv_buffer());
        switch (_parser.parse(reply.data(), static_cast<int>(reply.size()), ctx)) {
        case tas_reply_done: ctx->notify(false); return event_finished;
        case tas_reply_redirected: return event_redirected;
        case tas_reply_rejected: g_error_code = error_bad_reply; return event_fail;
        default: return event_fail;
        }
    }
    if (timeout(now)) {
        g_error_code = error_no_reply;
        return event_fail;
    }
    return event_again;
}

int task_state_response_udp::check_if_total_resp(tas_context_base* ctx, std::string& msg) {
    auto& queue = ctx->datagrams();
    if (queue.empty()) return 0;
    std::string datagram = std::move(queue.front());
    queue.pop_front();
    std::uint32_t declared = 0;
    _got_reply = true;
    if (datagram.size() < server_header_len || reply_extent(datagram, declared) != 1) return -1;
    datagram.resize(declared);
    msg = std::move(datagram);
    return 1;
}

int task_state_response_udp::execute(long now, tas_context_base* ctx) {
    if (ctx->recv() != tas_recv_done) {
        _got_reply = false;
        return event_fail;
    }
    std::string msg;
    const int taken = check_if_total_resp(ctx, msg);
    if (taken != 0) {
        int event = event_fail;
        if (taken < 0) {
            // A datagram is one message: one shorter than it declares is not waited on.
            g_error_code = error_bad_reply;
        } else {
            switch (_parser.parse(msg.data(), static_cast<int>(msg.size()), ctx)) {
            case tas_reply_rejected: g_error_code = error_bad_reply; break;
            case tas_reply_done:
                ctx->notify(false);
                event = event_again;
                break;
            case tas_reply_redirected: event = event_redirected; break;
            default: break;
            }
        }
        if (event != event_again) _got_reply = false;
        return event;
    }
    if (timeout(now)) {
        const bool got = _got_reply;
        _got_reply = false;
        if (got) return event_finished;
        g_error_code = error_no_reply;
        return event_fail;
    }
    return event_again;
}

task_state_machine::task_state_machine() : task_state_base(fsm_wait, 0) {
    for (int type = 0; type < 5; ++type) _states[type] = task_state_factory::create_task_state(type);
    _current_state = _states[fsm_connect];
    init_state_table();
}

task_state_machine::~task_state_machine() {
    for (auto* s : _states) delete s;
}

void task_state_machine::init_state_table() {
    _state_table = {
        {event_ok | fsm_wait, fsm_connect},
        {event_again | fsm_wait, fsm_wait},
        {event_ok | fsm_connect, fsm_request},
        {event_fail | fsm_connect, fsm_wait},
        {event_ok | fsm_request, fsm_response},
        {event_fail | fsm_request, fsm_wait},
        {event_again | fsm_request, fsm_request},
        {event_ok | fsm_response, fsm_wait},
        {event_fail | fsm_response, fsm_wait},
        {event_finished | fsm_response, fsm_wait},
        {event_redirected | fsm_response, fsm_wait},
        {event_again | fsm_response, fsm_response},
        {event_reconnect | fsm_response, fsm_connect},
    };
}

task_state_base* task_state_machine::next_state(int state, int event, int netio) {
    auto const entry = _state_table.find(state | event);
    if (entry == _state_table.end()) return nullptr;
    int next = entry->second;
    if (next == fsm_response) next = fsm_response + (netio == 1 ? 1 : 0);
    if (_states[next] == nullptr) _states[next] = task_state_factory::create_task_state(next);
    task_state_base* s = _states[next];
    const int real = state == fsm_response ? fsm_response + (netio == 1 ? 1 : 0) : state;
    if (s->get_type() != real) s->set_start_time(tas_now_s());
    return s;
}

int task_state_machine::execute(long now, tas_context_base* ctx) {
    if (_current_state == nullptr) return fsm_no_state;
    const int netio = ctx->get_netio_type();
    if (ctx->get_type() == 0 && _current_state->get_type() == fsm_wait) {
        bool need = false;
        ctx->get_queryer()->query_if_need_track(ctx->get_hash(), need);
        if (need) set_timeout(0);
    }
    const int event = _current_state->execute(now, ctx);
    int state = _current_state->get_type();
    if (state == fsm_response_udp) state = fsm_response;
    _current_state = next_state(state, event, netio);
    if (_current_state == nullptr) return fsm_no_state;
    switch (event) {
    case event_fail: {
        ctx->notify(true);
        if (_first_failure) {
            _first_failure = false;
            _fail_count = 1;
            ctx->change_netio_type(1);
            set_timeout(10);
            return fsm_first_failure;
        }
        bool to_origin = false;
        int wait = 0;
        if (_alternate) {
            ctx->change_netio_type(1);
            _fail_count += 1;
            wait = (1 << std::min(_fail_count, 30)) + 8 * _fail_count + static_cast<int>(utility::randint(4));
            if (_fail_count > 2) {
                wait = 300;
                to_origin = true;
            }
            _alternate = false;
        } else {
            _alternate = true;
            ctx->change_netio_type(netio == 0 ? 1 : 0);
        }
        ctx->reset(to_origin);
        ctx->set_wait_time(wait);
        return fsm_continue;
    }
    case event_finished:
        ctx->answered();
        _fail_count = 0;
        _alternate = false;
        _first_failure = false;
        return fsm_answered;
    case event_redirected:
        ctx->count_redirect();
        _fail_count = 0;
        return fsm_continue;
    default: return fsm_continue;
    }
}

void task_state_machine::set_timeout(int seconds) { _states[fsm_wait]->set_timeout(seconds); }

int task_state_machine::get_type() const { return _current_state ? _current_state->get_type() : -1; }

std::uint32_t task_state_machine::seconds_left_to_wait() {
    return _current_state ? _current_state->seconds_left_to_wait() : 0;
}

task_state_base* task_state_factory::create_task_state(int type) {
    switch (type) {
    case fsm_wait: return new task_state_wait;
    case fsm_connect: return new task_state_connect;
    case fsm_request: return new task_state_request;
    case fsm_response: return new task_state_response;
    case fsm_response_udp: return new task_state_response_udp;
    case -1: return new task_state_machine;
    default: return nullptr;
    }
}

}  // namespace libvelmora::p2p
