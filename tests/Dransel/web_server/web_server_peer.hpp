// The local web server's tests' hand on the request handlers' shared state: the last
// accepted access token, forgotten between cases so a token one case sent is not a
// replay in the next.
#pragma once

#include "libvelmora/web_server/web_server_base_handler.hpp"

namespace libvelmora::web_server {

struct web_server_peer {
    static void reset_last_token() { web_server_base_handler::reset_last_token(); }
};

}  // namespace libvelmora::web_server
