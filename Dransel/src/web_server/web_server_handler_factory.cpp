// Handler choice by path.
#include "libvelmora/web_server/web_server_handler_factory.hpp"

#include "libvelmora/logger/log.hpp"
#include "libvelmora/web_server/web_server_base_handler.hpp"
#include "libvelmora/web_server/web_server_command_handler.hpp"
#include "libvelmora/web_server/web_server_play_handler.hpp"

#include <Poco/Net/HTTPServerRequest.h>
#include <boost/format.hpp>

namespace libvelmora::web_server {

std::atomic<std::uint32_t> web_server_handler_factory::next_id_{0};

std::uint32_t web_server_handler_factory::next_handler_id() { return next_id_.fetch_add(1); }

int web_server_handler_factory::get_task_type(std::string const& uri) {
    auto starts = [&](char const* prefix) { return uri.rfind(prefix, 0) == 0; };
    if (starts("/command")) return path_command;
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
    switch (get_task_type(uri)) {
    case path_command: return new web_server_command_handler(next_handler_id());
    case path_play: return new web_server_play_handler(next_handler_id());
    case path_hello:
    case path_bye: return new web_server_base_handler();
    default: return nullptr;    // the server answers 501
    }
}

}  // namespace libvelmora::web_server
