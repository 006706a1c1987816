// The "/command" handler: token, message pipe, bounded wait, "resp=" reply.
#include "libvelmora/web_server/web_server_command_handler.hpp"

#include "libvelmora/logger/log.hpp"
#include "libvelmora/msg_pipe/message_pipe.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/url.hpp"
#include "libvelmora/utility/url_scrub.hpp"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timestamp.h>
#include <boost/format.hpp>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace libvelmora::web_server {

namespace {

// Input bytes encoded per piece of the reply body: at most three times as many go out
// per piece, through a buffer below the allocator's large-block size.
constexpr std::size_t reply_piece = 32768;

// Sends all of `size` bytes on the connection's socket; false once the socket fails.
bool send_all(Poco::Net::StreamSocket& socket, char const* data, std::size_t size) {
    try {
        while (size > 0) {
            int const sent = socket.sendBytes(data, static_cast<int>(size));
            if (sent <= 0) return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    } catch (Poco::Exception const& e) {   // the client went away mid-reply
        logger::dump_failure(log_module, "command|send", e);
        return false;
    }
}

// The body "resp=" + url_encode(json) is written a piece at a time rather than built
// whole: a query reply runs to megabytes, and a buffer of that size made for every
// command costs more than encoding it (fresh pages each time). The pieces go straight
// to the connection's socket once the head is out: the response stream would cut them
// into a send call every 4 KiB. Where the socket is not at hand (or for HEAD) they go
// through the stream; the bytes are the same either way.
void send_reply(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                std::string const& json) {
    static constexpr char key[] = "resp=";
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
    response.setContentType("application/x-www-form-urlencoded");
    response.setContentLength64(static_cast<Poco::Int64>(sizeof key - 1 + utility::url_encoded_size(json)));
    std::ostream& out = response.send();
    auto* const direct = request.getMethod() != Poco::Net::HTTPRequest::HTTP_HEAD
                             ? dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request)
                             : nullptr;
    out.write(key, sizeof key - 1);
    if (direct != nullptr) out.flush();   // the head and the key, before the socket is written
    std::string piece;
    piece.reserve(3 * reply_piece);
    std::string_view const text(json);
    bool good = out.good();
    for (std::size_t at = 0; at < text.size() && good; at += reply_piece) {
        piece.clear();
        utility::url_encode_append(piece, text.substr(at, reply_piece));
        if (direct != nullptr) {
            good = send_all(direct->socket(), piece.data(), piece.size());
        } else {
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            good = out.good();
        }
    }
    out.flush();
}

}  // namespace

void web_server_command_handler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                               Poco::Net::HTTPServerResponse& response) {
    // Kept alive as the request asks, where the connection allows it: the command lane
    // serves one request per connection, and an answer must not promise a connection
    // that is closed right after it.
    response.setKeepAlive(response.getKeepAlive() && request.getKeepAlive());
    response.setDate(Poco::Timestamp());

    if (!host_allowed(request) || parse_checked_request(request) != checked_request::ok || !request.has("data")) {
        if (body_refused_) response.setKeepAlive(false);
        send_failure(response);
        return;
    }
    std::string const data = request.get("data");
    if (logger::if_dump(log_module))
        logger::dump(log_module,
                     boost::format("|web_server_command_handler|handleRequest|handler_id=%1%|request=%2%|") %
                         handler_id_ % utility::scrub_url(data));

    auto* msg = new msg_pipe::json_msg();
    msg->handler_id = handler_id_;
    msg->type = msg_pipe::req_json;
    msg->json_text = data;
    msg_pipe::send_msg(msg);

    std::unique_ptr<msg_pipe::resp_msg> const reply = await_reply(handler_id_);

    auto const* json = dynamic_cast<msg_pipe::json_resp const*>(reply.get());
    if (!reply || reply->status != 0 || json == nullptr) {
        send_failure(response);
        return;
    }
    send_reply(request, response, json->json_text);
    if (logger::if_dump(log_module))
        logger::dump(log_module,
                     boost::format("|web_server_command_handler|sendResp|handler_id=%1%|response=%2%|") %
                         handler_id_ % utility::scrub_url(json->json_text));
}

}  // namespace libvelmora::web_server
