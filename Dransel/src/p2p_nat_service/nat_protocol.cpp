// The NAT detector's encoders, decoder, reply check, state rules and reports (see
// nat_protocol.hpp).
#include "libvelmora/p2p_nat_service/nat_protocol.hpp"

#include "libvelmora/logger/log.hpp"
#include "libvelmora/p2p_nat_detector/server_message.hpp"
#include "libvelmora/p2p_nat_service/nat_analysis.hpp"
#include "libvelmora/reporter/report.hpp"

#include <cstring>
#include <mutex>

namespace libvelmora::p2p {

namespace {
// 16 bytes of header, then 4 of local address, 2 of local port and 2 of command. The random tail
// isn't included.
constexpr int request_len = 24;
constexpr char keep_alive_text[] = "keep alive message";
// sizeof counts the terminating zero, which isn't sent: 19-1=18.
constexpr int keep_alive_len = sizeof keep_alive_text - 1;
static_assert(keep_alive_len == 18);
// Used for each wait after a send. The first wait uses the constant of the same name in
// nat_detector.cpp, so the two have to be changed together.
constexpr std::uint32_t keep_alive_wait_ms = 500;

std::mutex g_statistics_mutex;
nat_detector_statistics* g_statistics = nullptr;
}  // namespace

// Callers test this before they build a log line, which saves the formatting when the module's log
// is off.
bool nat_log_on() { return logger::if_dump(nat_log_module); }
void nat_log(boost::format const& line) { logger::dump(nat_log_module, line); }

std::uint32_t stored_as_le(std::uint32_t stored) {
    unsigned char b[4];
    std::memcpy(b, &stored, 4);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

// Port 8000 is stored in network order as 0x1F 0x40 and gives 0x401F, or 16415.
std::uint32_t stored_as_le(std::uint16_t stored) {
    unsigned char b[2];
    std::memcpy(b, &stored, 2);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8;
}

// ---- encoders and decoder ----------------------------------------------------------

int nat_detector_encoder::encode(std::string& out, unsigned short session_id) {
    out.clear();
    unsigned char work[256] = {};
    sockaddr_in local{};
    // The manager stores the host address under key 1, in reset_local_addr and again when the
    // address changes.
    g_nat_detector_info.get_content_by_key(1, local);
    std::memcpy(work + 16, &local.sin_addr.s_addr, 4);
    std::memcpy(work + 20, &local.sin_port, 2);
    // High byte first, unlike the two fields before it, which are copied just as they are stored.
    work[22] = static_cast<unsigned char>(get_type() >> 8);
    work[23] = static_cast<unsigned char>(get_type());
    // The tail has to fit into the 232 bytes left in work. It is made before the header because
    // encode_header needs its length.
    const int tail = create_random_tail(work + request_len);
    encode_header(work, request_len, tail, get_type(), session_id);
    out.assign(reinterpret_cast<char const*>(work), static_cast<std::size_t>(request_len + tail));
    return 0;
}

int nat_keep_alive_encoder::encode(std::string& out, unsigned short session_id) {
    out.clear();
    unsigned char work[keep_alive_len];
    std::memcpy(work, keep_alive_text, keep_alive_len);
    encode_header(work, keep_alive_len, 0, get_type(), session_id);
    out.assign(reinterpret_cast<char const*>(work), keep_alive_len);
    return 0;
}

// Takes the first 6 bytes of the reply, a 4-byte address and a 2-byte port, without changing their
// byte order. The answer is filed under the endpoint the task asked.
int nat_detector_decoder::decode(std::string*, std::string* body) {
    if (body == nullptr || body->size() < 6 || task_ == nullptr) return -1;
    nat_resp answer;
    std::memcpy(&answer.address, body->data(), 4);
    std::memcpy(&answer.port, body->data() + 4, 2);
    // Assumed until an open answer arrives and the manager calls set_restrict(false).
    answer.restricted = true;
    answer.received = true;
    nat_analysis::instance()->save_response(task_->get_destination(), answer);
    return 0;
}

// Accepts only the two answer commands, read from bytes 6 and 7 with the high byte first. A body
// shorter than 8 bytes leaves command untouched, so the caller has to initialize it.
bool nat_protocol_adapter::validate_msg(char const* body, std::uint16_t& command, int len) {
    if (body == nullptr || len < 8) return false;
    command = static_cast<std::uint16_t>(static_cast<unsigned char>(body[6]) << 8 | static_cast<unsigned char>(body[7]));
    return command == nat_cmd_answer || command == nat_cmd_answer_open;
}

// ---- states ----------------------------------------------------------------------------

namespace {
void log_failure(char const* state, int type, int code) {
    if (nat_log_on()) nat_log(boost::format("Task %1% state failed|type=%2%|reason=%3%|") % state % type % code);
}
}  // namespace

// Returns 0 to carry on, 1 for finished and 2 for failed, as do the other states. Lookup, logout
// and wait tasks do all their work in init and so finish here.
int nat_init_state::post_handle(int code) {
    const int type = task_->get_task_type();
    if (code != step_done) {
        log_failure("init", type, code);
        return 2;
    }
    if (type != nat_task_detector && type != nat_task_keep_alive) return 1;
    change_state(state_send, new nat_send_state(task_));
    return 0;
}

int nat_send_state::post_handle(int code) {
    const int type = task_->get_task_type();
    if (code != step_done) {
        log_failure("send", type, code);
        return 2;
    }
    // A keep-alive expects no reply and goes straight back to waiting; a detector request goes on
    // to the receive state.
    if (type == nat_task_keep_alive)
        change_state(state_wait, new nat_wait_state(task_, keep_alive_wait_ms));
    else
        change_state(state_recv, new nat_recv_state(task_));
    return 0;
}

// A detector task that got no valid reply starts again from init. The loop ends through
// nat_detector_task::post_init, which refuses once a fail count is above its limit.
int nat_recv_state::post_handle(int code) {
    if (code == step_done) return 1;
    const int type = task_->get_task_type();
    log_failure("recv", type, code);
    if (type != nat_task_detector) return 1;
    change_state(state_init, new nat_init_state(task_));
    return 0;
}

// The code is ignored: however the wait ends, the task goes back to init. That keeps the
// keep-alive loop running and lets the wait task finish.
int nat_wait_state::post_handle(int) {
    change_state(state_init, new nat_init_state(task_));
    return 0;
}

// ---- reports -----------------------------------------------------------------------------

nat_detector_statistics* nat_detector_statistics::instance() {
    std::lock_guard lock(g_statistics_mutex);
    if (g_statistics == nullptr) g_statistics = new nat_detector_statistics;
    return g_statistics;
}

void nat_detector_statistics::finalize() {
    std::lock_guard lock(g_statistics_mutex);
    delete g_statistics;
    g_statistics = nullptr;
}

// Builds ten fields separated by bars, with 0 in second place, where detector_err_value puts its
// error number. Addresses and ports go through stored_as_le so that the text doesn't depend on the
// host's byte order.
std::string nat_info_value(nataddr const& record, int kind, std::uint32_t first, std::uint32_t second) {
    sockaddr_in const& pub = record.public_addr();
    sockaddr_in const& local = record.local();
    return (boost::format("%1%|0|%2%|%3%|%4%|%5%|%6%|%7%|%8%|%9%") % static_cast<int>(reporter::report_version_common) %
            record.type() % kind % stored_as_le(pub.sin_addr.s_addr) % stored_as_le(pub.sin_port) %
            stored_as_le(local.sin_addr.s_addr) % stored_as_le(local.sin_port) % stored_as_le(first) %
            stored_as_le(second))
        .str();
}

// Has the same ten fields as nat_info_value, with 1 as the kind and zeros for the addresses and
// ports. Error 3 gives version|3|type|1|0|0|0|0|0|0.
std::string detector_err_value(int error, int type) {
    return (boost::format("%1%|%2%|%3%|1|0|0|0|0|0|0") % static_cast<int>(reporter::report_version_common) % error %
            type)
        .str();
}

void nat_detector_statistics::reporter_natinfo(nataddr const& record, int kind, std::uint32_t first,
                                               std::uint32_t second) {
    std::string const value = nat_info_value(record, kind, first, second);
    reporter::report(reporter::report_query("nat_info", value, reporter::report_buffer_medium).c_str());
}

// Sent under the same nat_info name as a normal record, so the two differ only in their fields.
void nat_detector_statistics::reporter_detector_err(int error, int type) {
    std::string const value = detector_err_value(error, type);
    reporter::report(reporter::report_query("nat_info", value, reporter::report_buffer_medium).c_str());
}

}  // namespace libvelmora::p2p
