// Chooses the handler of a local web server request by the leading characters of its
// URI: "/command" -> command handler, "/play?" -> play handler, "/hello" and "/bye" ->
// base handler; anything else gets no handler (the server answers 501).
//
// Threads: the HTTP server's connection threads, several at once.
#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace libvelmora::web_server {

enum path_kind : int { path_other = 0, path_command = 1, path_play = 2, path_hello = 3, path_bye = 4 };

class web_server_handler_factory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(
        Poco::Net::HTTPServerRequest const& request) override;

    static int get_task_type(std::string const& uri);

    // The next handler id. Ids come from one process-wide counter, so a new server
    // start never reuses the id of a request that an earlier start left in the pipe.
    static std::uint32_t next_handler_id();

private:
    static std::atomic<std::uint32_t> next_id_;
};

}  // namespace libvelmora::web_server
