// The HTTP client's tests' view of its transfer thread: how often it has gone to sleep
// for want of work, so a test sees that an idle client sleeps instead of polling.
#pragma once

#include "Corbelle/remote/HttpClient.hpp"

#include <cstdint>

namespace corbelle {

struct HttpClient_peer {
    static std::uint64_t idleSleeps(const HttpClient& client) { return client.idleSleeps(); }
};

}  // namespace corbelle
