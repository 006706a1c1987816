// The peer tracker handlers and the worker's UDP subject (see peer_tracker_handler.hpp).
#include "libvelmora/p2p/peer_tracker_handler.hpp"

#include "libvelmora/p2p/peer_tracker_worker.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/clock.hpp"
#include "log_line.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace libvelmora::p2p {

namespace {

constexpr int ptv_log = 25;  // "[ptv component]"

std::string dotted(sockaddr_in const& a) { return utility::ip2string(a.sin_addr.s_addr); }

// Whether the descriptor is ready for `events` now (zero time-out); an error counts as
// not ready.
bool ptv_ready(int fd, short events) {
    pollfd p{fd, events, 0};
    // With a zero time-out this never blocks, so one idle tracker cannot hold up the pass.
    const int n = ::poll(&p, 1, 0);
    // poll also reports errors and hang-ups nobody asked for, so a positive count alone is not
    // enough and the wanted bits are tested.
    return n > 0 && (p.revents & events) != 0;
}

// Results are ignored: if the kernel refuses a size, the socket keeps working with the one it had.
void set_buffers(int fd, int send, int recv) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &recv, sizeof recv);
}

// Reads the flags first and adds one bit, so that flags already set survive.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

}  // namespace

// ---- shared logic ---------------------------------------------------------------------

std::uint32_t peer_tracker_handler::now_ms() { return static_cast<std::uint32_t>(utility::run_time()); }

peer_tracker_handler::peer_tracker_handler(server_info const& server) {
    // Each clock starts at the present; left at zero, the intervals would look long expired on the
    // first pass.
    const std::uint32_t now = now_ms();
    heartbeat_sent_s_ = heartbeat_reply_s_ = now / 1000;
    attempt_start_ms_ = report_sent_ms_ = remove_sent_ms_ = login_sent_ms_ = now;
    report_sent_at_ms_ = heartbeat_sent_at_ms_ = remove_sent_at_ms_ = login_sent_at_ms_ = now;
    server_addr_.sin_family = AF_INET;
    // The port is kept in host order although the field is a sockaddr_in, and the address in
    // network order. Code that hands this address to the kernel must swap the port in a copy.
    server_addr_.sin_port = server.port;
    server_addr_.sin_addr.s_addr = server.ip;
}

peer_tracker_handler::~peer_tracker_handler() {
    log_line(ptv_log, "|deconstruct|ip=%1%|port=%2%|", dotted(server_addr_), server_addr_.sin_port);
}

server_info peer_tracker_handler::get_server_info() const {
    return server_info(server_addr_.sin_addr.s_addr, server_addr_.sin_port);
}

// Only sets the state: the next execute moves it to st_login and the one after that can send the
// login.
void peer_tracker_handler::connect() { status_ = st_connect; }

// Starts a fresh attempt after a delay. With 5 seconds the wait is 5000 ms, and handle_login sends
// once more than 5000 ms have passed since this call. Pending reports and removals stay queued.
void peer_tracker_handler::retry_login(unsigned seconds) {
    const std::uint32_t now = now_ms();
    retry_wait_ms_ = seconds * 1000;
    attempt_start_ms_ = report_sent_ms_ = remove_sent_ms_ = now;
    heartbeat_sent_s_ = heartbeat_reply_s_ = now / 1000;
    // Commands of the abandoned attempt are forgotten here; otherwise the next send of each kind
    // would report them as unanswered.
    report_outstanding_ = remove_outstanding_ = heartbeat_outstanding_ = login_outstanding_ = answered;
    status_ = st_connect;
    log_line(ptv_log, "|retry login|ip=%1%|port=%2%|wait time=%3%|type=%4%|", dotted(server_addr_),
             server_addr_.sin_port, retry_wait_ms_, handle_type());
}

// Skips st_connect and logs in on the next pass, with the sequence restarted at 0. The pending
// lists are untouched.
void peer_tracker_handler::on_client_info_change() {
    status_ = st_login;
    sequence_ = 0;
    // At once: also a tracker that waits for a delayed retry.
    retry_wait_ms_ = 0;
    log_line(ptv_log, "|need relogin|ip=%1%|port=%2%|", dotted(server_addr_), server_addr_.sin_port);
}

// Only marks the wish; handle_logout sends the command on a later pass.
void peer_tracker_handler::log_out() { status_ = st_logout; }

// Keeps the newest entry for a task: pending A, B merged with a newer A gives B, A. Duplicates
// inside the incoming list itself are not removed.
void peer_tracker_handler::merge_reports(std::list<task_info> const& tasks) {
    for (task_info const& t : tasks)
        report_list_.remove_if([&](task_info const& p) { return p.info_hash == t.info_hash; });
    report_list_.insert(report_list_.end(), tasks.begin(), tasks.end());
}

// Nothing is sent from here. The entries wait until the handler is logged in and handle_report
// finds its interval over.
void peer_tracker_handler::report(std::list<task_info> const& tasks) {
    merge_reports(tasks);
    log_line(ptv_log, "|handler report|ip=%1%|port=%2%|report=%3%|", dotted(server_addr_), server_addr_.sin_port,
             report_list_.size());
}

void peer_tracker_handler::remove(std::list<std::string> const& info_hashes) {
    // An info hash that is already pending moves to the end instead of being sent twice.
    for (std::string const& h : info_hashes) remove_list_.remove(h);
    remove_list_.insert(remove_list_.end(), info_hashes.begin(), info_hashes.end());
    log_line(ptv_log, "|handler remove|ip=%1%|port=%2%|remove=%3%|", dotted(server_addr_), server_addr_.sin_port,
             remove_list_.size());
}

// One pass of the state machine. Replies go first, so a heartbeat answer that has already arrived
// renews the clock before the time-out check, and a login reply lets this same pass work as logged
// in.
void peer_tracker_handler::execute() {
    while (!reply_queue_.empty()) {
        // The entry is popped only after handling, since the handler works on a reference to it.
        handle_resp_data(reply_queue_.front());
        reply_queue_.pop_front();
    }
    run_status();
    check_server_timeout();
}

// Takes at most one state step per pass. st_login_sent and st_stopped fall to the default: they
// are left through a reply, a time-out or a call such as retry_login.
void peer_tracker_handler::run_status() {
    switch (status_) {
    case st_connect: status_ = st_login; break;
    case st_login: handle_login(); break;
    case st_logout: handle_logout(); break;
    case st_logged_in:
        handle_heartbeat();
        handle_report();
        handle_remove();
        break;
    default: break;
    }
}

void peer_tracker_handler::check_server_timeout() {
    connect_timeout();
    // Both sides are in seconds and the test is strict: with a reply_timeout of 30, the 31st
    // second of silence stops the handler.
    if (status_ == st_logged_in && now_s() - heartbeat_reply_s_ > heartbeat_info_.reply_timeout) {
        // The state is set before the worker is told, so a state chosen during that call is not
        // overwritten afterwards.
        status_ = st_stopped;
        heartbeat_reply_s_ = now_s();
        if (worker_ != nullptr) worker_->on_heartbeat_timeout(get_server_info());
    }
}

void peer_tracker_handler::connect_timeout() {
    // Unsigned subtraction keeps the elapsed time right when the 32-bit millisecond clock wraps:
    // sent at 4294967196 and read at 200 gives 300.
    if (status_ != st_login_sent || now_ms() - login_sent_ms_ <= login_timeout_ms) return;
    status_ = st_stopped;
    attempt_start_ms_ = now_ms();
    if (worker_ != nullptr) worker_->on_server_act_timeout(get_server_info());
}

// Sends the login once any retry wait is over, then waits in st_login_sent for a reply or for
// connect_timeout. Without a worker the state stays st_login and the next pass tries again.
void peer_tracker_handler::handle_login() {
    const std::uint32_t now = now_ms();
    // Without a retry wait the login goes at once, even in the millisecond the attempt
    // was scheduled.
    if (retry_wait_ms_ != 0 && retry_wait_ms_ >= now - attempt_start_ms_) return;
    if (worker_ == nullptr) return;
    local_client_info const& local = worker_->get_local_info();
    // The command takes the current sequence number; send_cmd_data raises it afterwards for the
    // next command.
    ptv_command_data cmd(ptv::cmd_login, sequence_, local.peer_id);
    cmd.body.client = local.client;
    status_ = st_login_sent;
    send_cmd_data(cmd);
    login_sent_at_ms_ = now;
    // An earlier login still marked unanswered is reported with -1, which is 4294967295 in the
    // unsigned field, before the mark is set for the new one.
    if (login_outstanding_ == unanswered) handle_packet_report(report_entry::login, static_cast<std::uint32_t>(-1));
    login_outstanding_ = unanswered;
    // This stamp drives the login time-out, while login_sent_at_ms_ measures the round trip.
    login_sent_ms_ = now;
    // The front's list joins what is pending: a login never drops reports that wait.
    merge_reports(worker_->pull_out_task_info());
    log_line(ptv_log, "|login|ip=%1%|port=%2%|task=%3%|", dotted(server_addr_), server_addr_.sin_port,
             report_list_.size());
}

void peer_tracker_handler::handle_logout() {
    if (handle_type() != udp_kind || worker_ == nullptr) return;  // a TCP handler stays in 19
    ptv_command_data cmd(ptv::cmd_logout, sequence_, worker_->get_local_info().peer_id);
    // The handler stops without waiting for the tracker's answer; the reported value is the time
    // since the attempt began, not a round trip.
    status_ = st_stopped;
    handle_packet_report(report_entry::logout, now_ms() - attempt_start_ms_);
    send_cmd_data(cmd);
}

void peer_tracker_handler::handle_heartbeat() {
    // Strictly more than the period must pass: with a period of 60 seconds the next heartbeat goes
    // at 61.
    if (now_s() - heartbeat_sent_s_ <= heartbeat_info_.heartbeat_period || worker_ == nullptr) return;
    log_line(ptv_log, "|heartbeat|ip=%1%|port=%2%|", dotted(server_addr_), server_addr_.sin_port);
    ptv_command_data cmd(ptv::cmd_heartbeat, sequence_, worker_->get_local_info().peer_id);
    send_cmd_data(cmd);
    heartbeat_sent_s_ = now_s();
    heartbeat_sent_at_ms_ = now_ms();
    // The previous heartbeat got no reply before this one was sent, so it is reported with the
    // marker -2 in place of a time.
    if (heartbeat_outstanding_ == unanswered)
        handle_packet_report(report_entry::heartbeat, static_cast<std::uint32_t>(-2));
    heartbeat_outstanding_ = unanswered;
}

// Sends the front of the pending list but removes nothing. Entries leave only when
// handle_report_resp counts them as accepted, so a lost batch goes again after the interval.
void peer_tracker_handler::handle_report() {
    const std::uint32_t now = now_ms();
    if (report_list_.empty() || now - report_sent_ms_ <= batch_interval_ms || worker_ == nullptr) return;
    report_sent_ms_ = now;
    ptv_command_data cmd(ptv::cmd_report, sequence_, worker_->get_local_info().peer_id);
    // A UDP batch has to fit one datagram and is capped; over TCP the whole list goes in one
    // command.
    const std::size_t limit = handle_type() == udp_kind ? udp_batch : report_list_.size();
    std::uint32_t count = 0;
    for (auto it = report_list_.begin(); it != report_list_.end() && count < limit; ++it, ++count)
        cmd.payload += it->toString();
    // The count must match the entries in the payload, which ends early when the list is shorter
    // than the limit.
    cmd.body.count = count;
    // Must run before the mark is set again below, or the first batch would itself count as
    // unanswered.
    if (report_outstanding_ == unanswered) handle_packet_report(report_entry::report, static_cast<std::uint32_t>(-4));
    report_sent_at_ms_ = now;
    report_outstanding_ = unanswered;
    send_cmd_data(cmd);
}

// Works like handle_report: a batch from the front, kept in the list until handle_remove_resp
// confirms it.
void peer_tracker_handler::handle_remove() {
    const std::uint32_t now = now_ms();
    if (remove_list_.empty() || now - remove_sent_ms_ <= batch_interval_ms || worker_ == nullptr) return;
    remove_sent_ms_ = now;
    ptv_command_data cmd(ptv::cmd_remove, sequence_, worker_->get_local_info().peer_id);
    const std::size_t limit = handle_type() == udp_kind ? udp_batch : remove_list_.size();
    std::uint32_t count = 0;
    for (auto it = remove_list_.begin(); it != remove_list_.end() && count < limit; ++it, ++count) {
        // Each entry has a fixed width. If that were 4, "abcdef" would go as "abcd", and "ab"
        // would be filled with two zero bytes.
        std::string entry = it->substr(0, ptv::remove_entry_len);
        entry.resize(ptv::remove_entry_len, '\0');
        cmd.payload += entry;
    }
    cmd.body.count = count;
    if (remove_outstanding_ == unanswered) handle_packet_report(report_entry::remove, static_cast<std::uint32_t>(-3));
    remove_sent_at_ms_ = now;
    remove_outstanding_ = unanswered;
    send_cmd_data(cmd);
}

// Applies one decoded reply to the state. It runs from execute, not at the moment of reception, so
// the states change inside the pass.
void peer_tracker_handler::handle_resp_data(ptv_command_data const& reply) {
    const std::uint32_t now = now_ms();
    switch (reply.type) {
    case ptv::resp_redirect: {
        server_info target(reply.body.ip, reply.body.port);
        log_line(ptv_log, "|recv redirect|ip=%1%|port=%2%|", utility::ip2string(target.ip), target.port);
        // A redirect also answers the login, so its round trip is reported as a login time.
        handle_packet_report(report_entry::login, now - login_sent_at_ms_);
        // Copied before the worker is called, so the old address passed along does not hang on
        // this handler's own field.
        const sockaddr_in old = server_addr_;
        status_ = st_stopped;
        if (worker_ != nullptr) worker_->on_notify_redirect(target, old);
        break;
    }
    case ptv::resp_login:
        heartbeat_info_ = reply.body.heartbeat;
        // Tasks the front collected while the login was under way join the list before the first
        // report goes out.
        if (worker_ != nullptr) merge_reports(worker_->pull_out_task_info());
        // Both heartbeat clocks restart at login, so the first heartbeat waits a full period and
        // the silence allowed is counted from now.
        heartbeat_sent_s_ = heartbeat_reply_s_ = now / 1000;
        log_line(ptv_log, "|login success|ip=%1%|port=%2%|timeout=%3%|interval=%4%|", dotted(server_addr_),
                 server_addr_.sin_port, heartbeat_info_.heartbeat_period, heartbeat_info_.reply_timeout);
        status_ = st_logged_in;
        break;
    case ptv::resp_heartbeat:
        log_line(ptv_log, "|heartbeat resp|ip=%1%|port=%2%|", dotted(server_addr_), server_addr_.sin_port);
        heartbeat_reply_s_ = now / 1000;
        heartbeat_outstanding_ = answered;
        // The value is the round trip in milliseconds since the last heartbeat was sent.
        handle_packet_report(report_entry::heartbeat, now - heartbeat_sent_at_ms_);
        break;
    case ptv::resp_logout: status_ = st_stopped; break;
    case ptv::resp_report: handle_report_resp(reply.body.count); break;
    case ptv::resp_remove: handle_remove_resp(reply.body.count); break;
    default: break;
    }
}

// The reply carries a count, not hashes, so entries are matched by position from the front. With 3
// pending, a count of 2 pops the first two, while 5 pops none.
void peer_tracker_handler::handle_report_resp(std::uint32_t accepted) {
    // A count above what is pending cannot be matched to entries: nothing is popped.
    if (accepted >= 1 && accepted <= report_list_.size()) {
        for (std::uint32_t i = 0; i < accepted; ++i) {
            if (worker_ != nullptr && worker_->get_notifier() != nullptr)
                worker_->get_notifier()->notify_peer_tracker_log(server_addr_, report_list_.front().info_hash,
                                                                 report_entry::report);
            report_list_.pop_front();
            report_outstanding_ = answered;
            handle_packet_report(report_entry::report, now_ms() - report_sent_at_ms_);
        }
    }
    // Runs for a refused count too, so the next batch waits a full interval after the reply rather
    // than after the send.
    report_sent_ms_ = now_ms();
}

void peer_tracker_handler::handle_remove_resp(std::uint32_t accepted) {
    // Unlike reports, a count above the pending entries is cut to what is there: with 3 pending, a
    // count of 5 pops all 3.
    for (std::uint32_t i = 0; i < accepted && !remove_list_.empty(); ++i) {
        if (worker_ != nullptr && worker_->get_notifier() != nullptr)
            worker_->get_notifier()->notify_peer_tracker_log(server_addr_, remove_list_.front(), report_entry::remove);
        remove_list_.pop_front();
        remove_outstanding_ = answered;
        handle_packet_report(report_entry::remove, now_ms() - remove_sent_at_ms_);
    }
}

// The value is either a time in milliseconds or one of the negative markers cast to unsigned, so a
// reader must tell very large values apart. Without a worker or notifier nothing is recorded.
void peer_tracker_handler::handle_packet_report(std::uint32_t kind, std::uint32_t value) {
    if (worker_ == nullptr || worker_->get_notifier() == nullptr) return;
    report_entry entry;
    entry.kind = kind;
    entry.value = value;
    entry.handler_type = handle_type();
    entry.server_addr = server_addr_;
    entry.host = worker_->get_addr_host(server_addr_);
    worker_->get_notifier()->notify_peer_tracker_report(server_addr_, entry, 0);
}

// ---- TCP ------------------------------------------------------------------------------

peer_tracker_tcp_handler::peer_tracker_tcp_handler(server_info const& server) : peer_tracker_handler(server) {}

peer_tracker_tcp_handler::~peer_tracker_tcp_handler() { close_socket(); }

void peer_tracker_tcp_handler::close_socket() {
    if (socket_ >= 0) ::close(socket_);
    // Set to -1 so a second call does not close a descriptor number that may have been reused
    // meanwhile.
    socket_ = -1;
}

// Each command opens a new connection, and commands still queued from the old one go out over it
// in order. The bytes are written later, by send_data.
void peer_tracker_tcp_handler::send_cmd_data(ptv_command_data& cmd) {
    ++sequence_;
    build_connect();
    send_queue_.push_back(cmd);
}

void peer_tracker_tcp_handler::build_connect() {
    close_socket();
    // What the old connection took of a command never reaches the tracker whole: the
    // command goes again from its start, and bytes of a reply cut off with the old
    // connection would only spoil the new stream.
    sending_.clear();
    sent_ = 0;
    recv_buffer_.clear();
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The queued commands stay; they wait until a later command builds another connection.
    if (socket_ < 0) return;
    set_buffers(socket_, 1500, 1500);
    sockaddr_in to = server_addr_;
    // Swapped in the copy only: host-order port 8080 (0x1F90) goes out as the bytes 1F 90.
    to.sin_port = htons(server_addr_.sin_port);
    // In progress or failed: a failure shows as an error on the socket later.
    (void)::connect(socket_, reinterpret_cast<sockaddr const*>(&to), sizeof to);
}

// The base pass comes first, so commands it queues can leave in this pass. Replies read at the end
// are handled by the next pass.
void peer_tracker_tcp_handler::execute() {
    peer_tracker_handler::execute();
    send_data();
    recv_data();
}

void peer_tracker_tcp_handler::send_data() {
    if (socket_ < 0 || send_queue_.empty() || !ptv_ready(socket_, POLLOUT)) return;
    while (!send_queue_.empty() && socket_ >= 0) {
        // An empty buffer means no command is half sent, so the front one is encoded from its
        // start.
        if (sending_.empty()) {
            peer_tracker_visitor_proto::ptv_protocol_encode(send_queue_.front(), sending_);
            sent_ = 0;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that could end the process.
        const ssize_t n = ::send(socket_, sending_.data() + sent_, sending_.size() - sent_, MSG_NOSIGNAL);
        if (n < 0) return;  // the command stays queued for the next pass
        sent_ += static_cast<std::size_t>(n);
        // If 60 of 100 bytes were taken, sent_ is 60 and the next pass goes on from there.
        if (sent_ < sending_.size()) return;  // the socket took part: the rest goes next pass
        sending_.clear();
        sent_ = 0;
        send_queue_.pop_front();
    }
}

// Reads at most once per pass; what is left stays in the kernel's buffer for the next one.
void peer_tracker_tcp_handler::recv_data() {
    if (socket_ < 0 || !ptv_ready(socket_, POLLIN)) return;
    unsigned char buffer[max_message] = {};
    const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
    if (n > 0) {
        handle_tcp_recv_data(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // Only real errors end the connection; a socket with nothing to read or an interrupted
        // call is tried again next pass.
        close_socket();
    }
}

// TCP has no message borders, so bytes are gathered until a whole message is there. One receive
// may yield several replies or only a part of one.
void peer_tracker_tcp_handler::handle_tcp_recv_data(unsigned char const* data, std::size_t count) {
    recv_buffer_.append(reinterpret_cast<char const*>(data), count);
    while (recv_buffer_.size() >= 8) {
        const std::uint32_t total = peer_tracker_visitor_proto::get_ptv_protocol_head_len(
            reinterpret_cast<unsigned char const*>(recv_buffer_.data()), recv_buffer_.size());
        // A length no message can have: the stream cannot be followed any further.
        if (total < ptv::header_len || total > max_message) {
            recv_buffer_.clear();
            return;
        }
        if (recv_buffer_.size() < total) return;  // the rest comes with a later receive
        ptv_command_data reply;
        if (peer_tracker_visitor_proto::ptv_protocol_decode(reply, recv_buffer_) > 0)
            reply_queue_.push_back(std::move(reply));
        // Drops the message whether or not it decoded, so a bad body does not block those behind
        // it. With 70 bytes held and a total of 50, 20 remain for the next round.
        recv_buffer_.erase(0, total);
    }
}

// ---- UDP ------------------------------------------------------------------------------

peer_tracker_udp_handler::peer_tracker_udp_handler(server_info const& server, peer_tracker_udp_subject* subject)
    : peer_tracker_handler(server), subject_(subject) {}

// Encodes and sends at once without keeping a copy. A lost report or removal is made good by the
// pending lists, which resend it.
void peer_tracker_udp_handler::send_cmd_data(ptv_command_data& cmd) {
    ++sequence_;
    ptv_udp_data datagram;
    datagram.addr = server_addr_;
    peer_tracker_visitor_proto::ptv_protocol_encode(cmd, datagram.data);
    if (subject_ != nullptr) subject_->send_data(datagram);
}

// Only queues the decoded reply, leaving state changes to execute; a datagram that does not decode
// is dropped.
void peer_tracker_udp_handler::on_recv_data(unsigned char* data, std::size_t length) {
    ptv_command_data reply;
    if (peer_tracker_visitor_proto::ptv_protocol_decode(reply, data, length) > 0) reply_queue_.push_back(std::move(reply));
}

// ---- UDP subject ----------------------------------------------------------------------

peer_tracker_udp_subject::peer_tracker_udp_subject() = default;

peer_tracker_udp_subject::~peer_tracker_udp_subject() {
    if (socket_ >= 0) ::close(socket_);
}

int peer_tracker_udp_subject::open_socket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    // The zeroed address binds to all interfaces with port 0, so the kernel picks a free port;
    // local_port tells which.
    if (::bind(fd, reinterpret_cast<sockaddr const*>(&any), sizeof any) != 0) {
        ::close(fd);
        return -1;
    }
    set_buffers(fd, 524288, 1500);
    // Non-blocking, so neither a read nor a send can stall the pass.
    set_nonblocking(fd);
    return fd;
}

// Can be called again at any time: it creates only what is still lacking, and allocates the
// receive buffer once a socket exists.
bool peer_tracker_udp_subject::ensure_socket() {
    if (socket_ < 0) socket_ = open_socket();
    if (socket_ >= 0 && !recv_buffer_) recv_buffer_ = std::make_unique<unsigned char[]>(datagram_max);
    return socket_ >= 0;
}

void peer_tracker_udp_subject::initial(peer_tracker_worker_imp* worker) {
    worker_ = worker;
    ensure_socket();
}

// Returns the port in host order, or 0 when there is no socket or the query fails.
std::uint16_t peer_tracker_udp_subject::local_port() const {
    if (socket_ < 0) return 0;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

void peer_tracker_udp_subject::do_run() {
    // A socket that could not be set up is tried again each pass; until then nothing
    // is read or sent.
    if (!ensure_socket() || worker_ == nullptr) return;
    // Bounds the datagrams read in one pass, so a busy socket cannot keep the worker from its
    // other work.
    const std::size_t limit = worker_->get_handle_num();
    for (std::size_t i = 0; i < limit && ptv_ready(socket_, POLLIN); ++i)
        if (!read_data()) break;
}

bool peer_tracker_udp_subject::read_data() {
    if (socket_ < 0 || !recv_buffer_) return false;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(socket_, recv_buffer_.get(), datagram_max, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // Only a negative result ends the reading; an empty datagram is valid in UDP and is passed on
    // with length 0.
    if (n < 0) return false;
    // Brought to host order, the form server_addr_ uses, so a sender's address can be compared
    // with a handler's.
    from.sin_port = ntohs(from.sin_port);
    on_recv_data(recv_buffer_.get(), static_cast<std::size_t>(n), from);
    return true;
}

void peer_tracker_udp_subject::on_recv_data(unsigned char const* data, std::size_t length, sockaddr_in const& from) {
    if (worker_ == nullptr) return;
    ptv_udp_data datagram;
    datagram.addr = from;
    // Copied with its explicit length, so zero bytes inside the datagram are kept and the receive
    // buffer is free for the next read.
    datagram.data.assign(reinterpret_cast<char const*>(data), length);
    worker_->on_recv_udp_data(datagram);
}

void peer_tracker_udp_subject::send_data(ptv_udp_data const& datagram) {
    if (socket_ < 0) return;
    sockaddr_in to = datagram.addr;
    // The counterpart of the swap in read_data, made on a copy so the caller's datagram keeps its
    // host-order port.
    to.sin_port = htons(datagram.addr.sin_port);
    (void)::sendto(socket_, datagram.data.data(), datagram.data.size(), MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr const*>(&to), sizeof to);
}

}  // namespace libvelmora::p2p
