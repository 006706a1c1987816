// Handler choice by path.
#include "libvelmora/web_server/web_server_handler_factory.hpp"

#include "libvelmora/logger/log.hpp"
#include "libvelmora/web_server/web_server_base_handler.hpp"
#include "libvelmora/web_server/web_server_command_handler.hpp"
#include "libvelmora/web_server/web_server_play_handler.hpp"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <boost/format.hpp>

#include <memory>

namespace libvelmora::web_server {

namespace {

// What the HTTP server runs for one request: the handler chosen below, which it owns.
class request_handler final : public Poco::Net::HTTPRequestHandler {
public:
    explicit request_handler(std::unique_ptr<web_server_base_handler> handler)
        : handler_(std::move(handler)) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override {
        // The handler is set here: the factory returns before building this wrapper when no path
        // matched.
        handler_->handleRequest(request, response);
    }

private:
    std::unique_ptr<web_server_base_handler> handler_;
};

}  // namespace

// One counter serves command and play handlers alike, since replies to both are filed in the same
// map by handler id.
std::atomic<std::uint32_t> web_server_handler_factory::next_id_{0};

// Returns the value before the addition, so ids run 0, 1, 2 and two threads never draw the same
// one; after 4294967295 the count wraps to 0.
std::uint32_t web_server_handler_factory::next_handler_id() { return next_id_.fetch_add(1); }

int web_server_handler_factory::get_task_type(std::string const& uri) {
    // Searching backwards from position 0 can match only at the start, so the rest of the URI is
    // not scanned.
    auto starts = [&](char const* prefix) { return uri.rfind(prefix, 0) == 0; };
    if (starts("/command")) return path_command;
    // The question mark is part of the prefix: "/play?infohash=x" matches, while "/play" and
    // "/player" fall through to path_other. "/command" has no such bound, so "/commands" matches
    // it too.
    if (starts("/play?")) return path_play;
    if (starts("/hello")) return path_hello;
    if (starts("/bye")) return path_bye;
    return path_other;
}

Poco::Net::HTTPRequestHandler* web_server_handler_factory::createRequestHandler(
    Poco::Net::HTTPServerRequest const& request) {
    std::string const& uri = request.getURI();
    if (logger::if_dump(log_module))
        logger::dump(log_module, boost::format("|createRequestHandler|request=%1%|") %
                                     web_server_base_handler::loggable(uri));
    std::unique_ptr<web_server_base_handler> handler;
    switch (get_task_type(uri)) {
    case path_command: handler = std::make_unique<web_server_command_handler>(next_handler_id()); break;
    case path_play: handler = std::make_unique<web_server_play_handler>(next_handler_id()); break;
    // These two draw no id from the counter.
    case path_hello:
    case path_bye: handler = std::make_unique<web_server_base_handler>(); break;
    default: return nullptr;    // the server answers 501
    }
    // The server takes ownership of the raw pointer and deletes the wrapper after the request, and
    // the handler goes with it.
    return new request_handler(std::move(handler));
}

}  // namespace libvelmora::web_server
