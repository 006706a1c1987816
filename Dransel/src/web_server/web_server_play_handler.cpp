// The "/play?" handler: file size, range, content type and the chunked body through
// the message pipe.
#include "libvelmora/web_server/web_server_play_handler.hpp"

#include "libvelmora/logger/deployment.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/msg_pipe/message_pipe.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/web_server/web_server_mgmt.hpp"

#include "base/Clock.hpp"

#include "connection_gate.hpp"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timestamp.h>
#include <boost/format.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <optional>

namespace libvelmora::web_server {

namespace {

// Headers of every answer: the browser must neither guess a type nor give a served
// page or script an origin of its own.
void set_common_headers(Poco::Net::HTTPServerResponse& response) {
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Content-Security-Policy", "sandbox");
}

void send_empty(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                std::string const& content_type = {}) {
    response.setStatusAndReason(status);
    if (!content_type.empty()) response.setContentType(content_type);
    response.setContentLength(0);
    response.send();
}

// How long a player may take no bytes at all while valid players wait for a place to
// stream: its place then goes to one of them.
constexpr std::chrono::milliseconds pressed_stall{500};

// Writes one chunk to the player's socket: false when the socket failed, or the player
// took too long: the whole chunk not taken within the write deadline, or no byte taken
// for `pressed_stall` while a valid player waits for its place.
bool write_to_player(int fd, char const* data, std::size_t size) {
    using steady = std::chrono::steady_clock;
    auto const started = steady::now();
    auto progress = started;
    while (size > 0) {
        ssize_t const n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            progress = steady::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        auto const now = steady::now();
        if (now - started >= std::chrono::milliseconds(connection_gate::play_write_deadline_ms)) return false;
        if (now - progress >= pressed_stall && connection_gate::give_play_place_way()) return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
    return true;
}

}  // namespace

web_server_play_handler::web_server_play_handler(std::uint32_t handler_id)
    : handler_id_(handler_id), buffer_(new char[play_chunk_size]()) {}

web_server_play_handler::~web_server_play_handler() = default;

std::string web_server_play_handler::get_content_type(Poco::Net::HTTPServerRequest& request) const {
    return content_type_of(request.get("file_name", ""));
}

int web_server_play_handler::parse_range(Poco::Net::HTTPServerRequest& request) {
    byte_range r;
    if (parse_range_value(request.has("Range"), request.get("Range", ""), file_size_, r) != 0) return -1;
    range_start_ = r.start;
    range_end_ = r.end;
    send_pos_ = r.start;
    return 0;
}

std::unique_ptr<msg_pipe::resp_msg> web_server_play_handler::exchange(msg_pipe::req_msg* request) {
    msg_pipe::send_msg(request);
    // Given up: a data request still in the pipe keeps the read buffer alive through its
    // own reference.
    return await_reply(handler_id_);
}

int web_server_play_handler::get_file_size(Poco::Net::HTTPServerRequest& request) {
    auto* req = new msg_pipe::file_size_req();
    req->handler_id = handler_id_;
    req->type = msg_pipe::req_file_size;
    req->info_hash = utility::string2id(request.get("infohash", ""));
    req->file_name = utility::UTF8toWSTRING(request.get("file_name", ""));
    auto const reply = exchange(req);
    auto const* size = dynamic_cast<msg_pipe::file_size_resp const*>(reply.get());
    if (size == nullptr || size->type != msg_pipe::resp_file_size || size->status != 0 || size->size < 0)
        return -1;
    file_size_ = size->size;
    return 0;
}

int web_server_play_handler::send_data(Poco::Net::HTTPServerRequest& request, std::ostream& out) {
    std::int64_t const remaining = range_end_ - send_pos_ + 1;
    std::uint32_t const length =
        static_cast<std::uint32_t>(std::min<std::int64_t>(remaining, play_chunk_size));
    std::string const& hash_text = request.get("infohash", "");
    std::string const& name_text = request.get("file_name", "");

    auto* req = new msg_pipe::data_req();
    req->handler_id = handler_id_;
    req->type = msg_pipe::req_data;
    req->info_hash = utility::string2id(hash_text);
    req->file_name = utility::UTF8toWSTRING(name_text);
    req->offset = static_cast<std::uint64_t>(send_pos_);
    req->length = length;
    req->buffer = buffer_;
    if (logger::if_dump(log_module))
        logger::dump(log_module,
                     boost::format("|web_server_play_handler|dataReq|handler_id=%1%|infohash=%2%|"
                                   "file_name=%3%|offset=%4%|len=%5%|") %
                         handler_id_ % hash_text % name_text % send_pos_ % length);

    auto const reply = exchange(req);
    auto const* data = dynamic_cast<msg_pipe::data_resp const*>(reply.get());
    if (data == nullptr || data->type != msg_pipe::resp_data || !out) return -1;
    if (data->status != 0) return data->status;
    // The reply names the bytes now in the buffer; they were asked for at the send
    // position and never exceed the buffer.
    if (data->length > play_chunk_size || data->offset != static_cast<std::uint64_t>(send_pos_)) return -1;
    // Straight to the socket where it is at hand (the head went out with its flush), so
    // the write is bounded; else through the stream.
    auto* const direct = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (direct != nullptr && request.getMethod() != Poco::Net::HTTPRequest::HTTP_HEAD) {
        int const fd = direct->socket().impl()->sockfd();
        if (!write_to_player(fd, buffer_.get(), data->length)) {
            // Closed with a reset: the bytes the player never took are dropped at once
            // rather than kept queued for it.
            linger const drop{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &drop, sizeof drop);
            return -1;
        }
    } else {
        out.write(buffer_.get(), data->length);
        out.flush();
        if (!out) return -1;
    }
    send_pos_ = static_cast<std::int64_t>(data->offset) + data->length;
    if (logger::if_dump(log_module))
        logger::dump(log_module,
                     boost::format("|web_server_play_handler|sendData|handler_id=%1%|infohash=%2%|"
                                   "file_name=%3%|offset=%4%|len=%5%|") %
                         handler_id_ % hash_text % name_text % data->offset % data->length);
    return 0;
}

void web_server_play_handler::set_play_status(std::string const& info_hash, std::wstring const& file_name,
                                              bool playing) {
    if (logger::if_dump(log_module))
        logger::dump(log_module,
                     boost::format("|web_server_play_handler|set_play_status|handler_id=%1%|infohash=%2%|"
                                   "is_playing=%3%|") %
                         handler_id_ % utility::id2string(info_hash) % (playing ? 1 : 0));
    auto* msg = new msg_pipe::set_play_status_msg();
    msg->handler_id = handler_id_;
    msg->type = msg_pipe::req_play_status;
    msg->playing = playing;
    msg->info_hash = info_hash;
    msg->file_name = file_name;
    msg_pipe::send_msg(msg);
}

bool web_server_play_handler::client_gone(Poco::Net::HTTPServerRequest& request) {
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (impl == nullptr) return false;
    int const fd = impl->socket().impl()->sockfd();
    if (fd < 0) return true;
    // A player sends nothing while it receives a body: an orderly end (0) or a reset
    // means it has left; pending bytes (a pipelined request) mean it is still there.
    char c;
    ssize_t const n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    return false;
}

void web_server_play_handler::stream_body(Poco::Net::HTTPServerRequest& request, std::ostream& out) {
    platform::Clock& clock = platform::clock();
    auto const stall_limit =
        std::chrono::milliseconds(logger::deployment::positive_value_of(logger::deployment::play_stall_ms,
                                                                        default_play_stall_ms));
    std::optional<decltype(clock.now())> stalled_since;

    int r = send_data(request, out);
    while ((r == 0 || r == 2) && send_pos_ <= range_end_) {
        if (r == 2) {
            auto const now = clock.now();
            if (!stalled_since) stalled_since = now;
            if (now - *stalled_since >= stall_limit || client_gone(request)) {
                if (logger::if_dump(log_module))
                    logger::dump(log_module,
                                 boost::format("|web_server_play_handler|stall_end|handler_id=%1%|offset=%2%|") %
                                     handler_id_ % send_pos_);
                break;
            }
            // The server's stop ends the stream's wait.
            if (!web_server_mgmt::instance()->pause(std::chrono::milliseconds(10))) break;
        } else {
            stalled_since.reset();
        }
        r = send_data(request, out);
    }
}

void web_server_play_handler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                            Poco::Net::HTTPServerResponse& response) {
    // Kept alive as the request asks, where the connection allows it (the play lane
    // serves one request per connection).
    response.setKeepAlive(response.getKeepAlive() && request.getKeepAlive());
    response.setDate(Poco::Timestamp());
    set_common_headers(response);

    if (!host_allowed(request) || parse_request(request) != 0 || !request.has("infohash") ||
        !request.has("file_name")) {
        if (body_refused_) response.setKeepAlive(false);
        send_empty(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
        return;
    }
    std::string const hash_text = request.get("infohash");
    std::string const name_text = request.get("file_name");
    if (logger::if_dump(log_module))
        logger::dump(log_module,
                     boost::format("|web_server_play_handler|handleRequest|handler_id=%1%|infohash=%2%|"
                                   "file_name=%3%|") %
                         handler_id_ % hash_text % name_text);

    if (get_file_size(request) != 0) {
        send_empty(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
        return;
    }
    if (file_size_ == 0) {
        if (request.has("Range"))
            send_empty(response, Poco::Net::HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE);
        else
            send_empty(response, Poco::Net::HTTPResponse::HTTP_OK, get_content_type(request));
        return;
    }
    if (parse_range(request) != 0) {
        send_empty(response, Poco::Net::HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE);
        return;
    }

    // A stream needs a place of the play lane: while all are taken, this request waits
    // for one, and a stalled stream gives its own up (bad requests, answered above,
    // never cut a stream).
    if (!connection_gate::take_play_place(
            [&request] { return client_gone(request) || web_server_mgmt::stop_.load(); })) {
        response.setKeepAlive(false);
        send_empty(response, Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE);
        return;
    }

    // From here the file counts as played; every way out, an exception included,
    // tells the engine it stopped, so each start is matched by exactly one stop.
    set_play_status(utility::string2id(hash_text), utility::UTF8toWSTRING(name_text), true);
    struct play_guard {
        web_server_play_handler* self;
        std::string const& hash;
        std::string const& name;
        ~play_guard() {
            try {
                self->set_play_status(utility::string2id(hash), utility::UTF8toWSTRING(name), false);
            } catch (...) {
                // A destructor, maybe during unwinding: nothing may leave it.
            }
        }
    } const guard{this, hash_text, name_text};

    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
    response.setContentType(get_content_type(request));
    response.set("Accept-Ranges", "bytes");
    response.setContentLength64(range_end_ - range_start_ + 1);
    if (request.has("Range")) {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT);
        response.set("Content-Range", "bytes " + utility::longlong2string(range_start_) + "-" +
                                          utility::longlong2string(range_end_) + "/" +
                                          utility::longlong2string(file_size_));
    }

    std::ostream& out = response.send();
    // The header goes out now, so a player whose first bytes are still missing sees
    // the answer begin and waits for its body.
    out.flush();
    stream_body(request, out);
    // A body that ends short of its length leaves the connection unusable: close it,
    // so the player sees the end instead of waiting for bytes that never come.
    if (send_pos_ <= range_end_) response.setKeepAlive(false);
}

}  // namespace libvelmora::web_server
