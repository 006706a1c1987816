// The handler of "/command": checks the token, hands the JSON text of "data" to the
// engine over the message pipe and answers "resp=" with the URL-encoded JSON reply,
// or 400 with no body on any failure (the wait for the reply is bounded by the
// deployment key "web_reply_wait_ms").
//
// Threads: one of the HTTP server's worker threads, which it blocks while it waits.
#pragma once

#include "libvelmora/web_server/web_server_base_handler.hpp"

#include <cstdint>

namespace libvelmora::web_server {

class web_server_command_handler : public web_server_base_handler {
public:
    explicit web_server_command_handler(std::uint32_t handler_id) : handler_id_(handler_id) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

private:
    std::uint32_t handler_id_;
};

}  // namespace libvelmora::web_server
