// The "/command" handler: token, message pipe, bounded wait, "resp=" reply.
#include "libvelmora/web_server/web_server_command_handler.hpp"

#include "libvelmora/logger/log.hpp"
#include "libvelmora/msg_pipe/message_pipe.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/url.hpp"
#include "libvelmora/utility/url_scrub.hpp"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Timestamp.h>
#include <boost/format.hpp>

#include <memory>

namespace libvelmora::web_server {

void web_server_command_handler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                               Poco::Net::HTTPServerResponse& response) {
    // Kept alive as the request asks, where the connection allows it: the command lane
    // serves one request per connection, and an answer must not promise a connection
    // that is closed right after it.
    response.setKeepAlive(response.getKeepAlive() && request.getKeepAlive());
    response.setDate(Poco::Timestamp());

    if (!host_allowed(request) || parse_request(request) != 0 || !is_token_valid(request) ||
        !request.has("data")) {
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
    std::string const body = "resp=" + utility::url_encode(json->json_text);
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
    response.setContentType("application/x-www-form-urlencoded");
    response.setContentLength64(static_cast<Poco::Int64>(body.size()));
    response.send() << body;
    if (logger::if_dump(log_module))
        logger::dump(log_module,
                     boost::format("|web_server_command_handler|sendResp|handler_id=%1%|response=%2%|") %
                         handler_id_ % utility::scrub_url(json->json_text));
}

}  // namespace libvelmora::web_server
