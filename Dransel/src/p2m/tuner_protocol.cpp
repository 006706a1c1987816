/*
 * Asks a tuner server over TCP for the media servers of an info hash and collects their addresses
 * and ports. One run opens a non-blocking connection, sends a single encrypted request and gathers
 * bytes until the decoder sees a whole reply. The list then waits in the object until get_ms_list
 * moves it out. Waits are cut into slices so that a stop is noticed, and it shows up as a timeout.
 * Results are 0 for success, -2 for a timeout or stop, -3 for a socket failure, -4 for an empty
 * list and -6 for a bad message.
 */
#include "libvelmora/p2m/tuner_protocol.hpp"

#include "libvelmora/p2p/krovs_tas.hpp"
#include "libvelmora/utility/clock.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace libvelmora::p2m {

namespace {

// Big-endian, and bits above the low 16 are dropped; tuner_put32 relies on that when it passes the
// whole v for the low half. 0x01020304 becomes 01 02 03 04.
void tuner_put16(unsigned char* at, std::uint32_t v) {
    at[0] = static_cast<unsigned char>(v >> 8);
    at[1] = static_cast<unsigned char>(v);
}

void tuner_put32(unsigned char* at, std::uint32_t v) {
    tuner_put16(at, v >> 16);
    tuner_put16(at + 2, v);
}

std::uint32_t tuner_get16(unsigned char const* at) { return std::uint32_t(at[0]) << 8 | at[1]; }

std::uint32_t tuner_get32(unsigned char const* at) { return tuner_get16(at) << 16 | tuner_get16(at + 2); }

}  // namespace

std::atomic<std::uint16_t> tuner_protocol::session_id{0};

// A hash shorter than 20 bytes is padded with zeros by the cleared msg; a longer one is refused,
// as it would overrun its field.
int tuner_protocol::encode(std::string const& info_hash, std::uint32_t local_ip, std::string& out) {
    if (info_hash.size() > 20) return -1;
    // fetch_add returns the old value, so the first request carries 1 and concurrent callers get
    // different numbers. After 65535 the number wraps to 0.
    const std::uint16_t session = static_cast<std::uint16_t>(session_id.fetch_add(1) + 1);
    unsigned char msg[request_len] = {};
    tuner_put32(msg + 4, request_len);
    tuner_put16(msg + 8, request_command);
    tuner_put16(msg + 10, 1);
    tuner_put16(msg + 12, session);
    tuner_put32(msg + 16, local_ip);
    std::memcpy(msg + 20, info_hash.data(), info_hash.size());
    // Must come after every field is written, since it changes msg in place.
    p2p::krovs_tas::encrypt(msg, request_len, scrambled_len);
    out.assign(reinterpret_cast<char const*>(msg), request_len);
    return 0;
}

// Returns 0 while more bytes are needed, -1 for a bad reply, or the reply's length once its
// entries are appended to list. Decryption overwrites buffer, so a completed or rejected buffer
// cannot be decoded again.
int tuner_protocol::decode(std::string& buffer, std::vector<tuner_ip_port>& list) {
    if (buffer.size() < static_cast<std::size_t>(reply_head_len)) return 0;
    auto* msg = reinterpret_cast<unsigned char*>(buffer.data());
    // The length is read before decryption, because it decides whether the whole reply has
    // arrived.
    const std::uint32_t len = p2p::krovs_tas::getlen(msg);
    // Bytes past the declared length, a length no well-formed reply has, or one too
    // short for the reply head: rejected before anything else is read.
    if (len < buffer.size() || len > max_reply_len || len < static_cast<std::uint32_t>(reply_head_len)) return -1;
    if (len > buffer.size()) return 0;
    const int n = p2p::krovs_tas::decrypt(msg, static_cast<int>(len));
    if (n <= 0 || static_cast<std::uint32_t>(n) > len) return -1;
    if (tuner_get16(msg + 8) != reply_command) return -1;
    const std::uint32_t count = tuner_get16(msg + 16);
    // Checked in 64 bits before the loop, so a count claiming more entries than the reply holds is
    // rejected before any entry is read.
    if (reply_head_len + std::uint64_t(entry_len) * count > len) return -1;
    list.reserve(list.size() + count);
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char const* e = msg + reply_head_len + entry_len * i;
        list.push_back({tuner_get32(e), static_cast<std::uint16_t>(tuner_get16(e + 4))});
    }
    return static_cast<int>(len);
}

tuner_net_tcp::~tuner_net_tcp() { close_socket(); }

void tuner_net_tcp::close_socket() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

// Returns 1 when ready, 0 on deadline or stop, -1 when poll fails. Ready also covers error and
// hang-up events, so callers must still check the socket. Each poll lasts at most poll_slice_ms,
// which bounds how late a stop is seen.
int tuner_net_tcp::wait_socket(short events, std::int64_t deadline_ms) {
    for (;;) {
        if (stopped()) return 0;
        const std::int64_t left = deadline_ms - utility::run_time();
        if (left <= 0) return 0;
        pollfd p{socket_, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, poll_slice_ms)));
        if (r > 0) return 1;
        if (r < 0 && errno != EINTR) return -1;
    }
}

// Closes any earlier socket first, so one object can serve several runs. A socket that fails to
// connect stays open until the next run or the destructor.
int tuner_net_tcp::create_session(sockaddr_in const& address) {
    close_socket();
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (socket_ < 0) return -3;
    int size = socket_buffer;
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (::connect(socket_, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0) return 0;
    if (errno != EINPROGRESS) return -3;
    const int ready = wait_socket(POLLOUT, utility::run_time() + connect_time_out_ms);
    if (ready == 0) return -2;
    if (ready < 0) return -3;
    // A refused connection also makes the socket writable; only SO_ERROR tells it from a completed
    // one.
    int error = 0;
    socklen_t n = sizeof error;
    if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &n) != 0 || error != 0) return -3;
    return 0;
}

int tuner_net_tcp::send_request(std::string const& request) {
    // 40 bytes into an empty send buffer of a fresh connection: one call takes them.
    const ssize_t n = ::send(socket_, request.data(), request.size(), MSG_NOSIGNAL);
    // A partial send counts as a failure, because nothing sends the rest.
    return n < 0 || static_cast<std::size_t>(n) != request.size() ? -3 : 0;
}

// Decoding restarts from the first byte received each time, so a reply split over several reads
// works without further state.
int tuner_net_tcp::handle_recv_data(char const* data, int count) {
    recv_buffer_.append(data, static_cast<std::size_t>(count));
    ms_list_.clear();
    const int r = tuner_protocol::decode(recv_buffer_, ms_list_);
    if (r < 0) ms_list_.clear();
    return r;
}

int tuner_net_tcp::recv_data() {
    int result = -2;
    std::vector<char> chunk(recv_chunk);
    for (;;) {
        // The deadline is renewed for each wait, so the limit applies to the gap between reads,
        // not the whole reply.
        const int ready = wait_socket(POLLIN, utility::run_time() + recv_time_out_ms);
        if (ready == 0) {
            result = -2;
            break;
        }
        if (ready < 0) {
            result = -3;
            break;
        }
        std::fill(chunk.begin(), chunk.end(), 0);
        const ssize_t n = ::recv(socket_, chunk.data(), chunk.size(), 0);
        // Readiness can prove false on a non-blocking socket; waiting again is right here, not
        // failing.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) {
            // A socket error, or the server closed before a whole reply.
            result = -3;
            break;
        }
        const int r = handle_recv_data(chunk.data(), static_cast<int>(n));
        if (r == 0) continue;
        result = r < 0 ? -6 : 0;
        break;
    }
    // Emptied on every outcome, so leftovers never mix into the next run's reply.
    recv_buffer_.clear();
    return result;
}

int tuner_net_tcp::run(std::string const& info_hash, sockaddr_in const& address, std::uint32_t local_ip) {
    ms_list_.clear();
    int r = create_session(address);
    if (r != 0) return r;
    std::string request;
    if (tuner_protocol::encode(info_hash, local_ip, request) != 0) return -6;
    r = send_request(request);
    if (r != 0) return r;
    return recv_data();
}

// Appends to out and empties the stored list, so a second call gives -4, as does a valid reply
// with no entries.
int tuner_net_tcp::get_ms_list(std::vector<tuner_ip_port>& out) {
    if (ms_list_.empty()) return -4;
    std::move(ms_list_.begin(), ms_list_.end(), std::back_inserter(out));
    ms_list_.clear();
    return 0;
}

}  // namespace libvelmora::p2m
