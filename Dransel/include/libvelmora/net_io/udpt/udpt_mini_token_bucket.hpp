// The token bucket that paces the reliable transport's uploads
// (`utility::mini_token_bucket`): a token_bucket whose depth is 100 ms of its rate,
// never below 28672 tokens. One is transport-wide (the connection set's) and one per
// connection.
//
// Threads: the udpts thread only.
#pragma once

#include "libvelmora/utility/flux.hpp"

namespace libvelmora::utility {

class mini_token_bucket : public token_bucket {
public:
    mini_token_bucket() { m_window = 100; }
};

}  // namespace libvelmora::utility
