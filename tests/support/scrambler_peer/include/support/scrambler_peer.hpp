// The view of the scrambler's key table that the utilities' tests, the engine's and the
// local web server's tests share: forgetting it, so that the next use loads or creates
// the key file again under the current $HOME (each test has a home of its own). Not
// while other threads scramble.
#pragma once

#include "libvelmora/utility/scrambler.hpp"

#include <cstring>
#include <mutex>

namespace libvelmora::utility {

struct scrambler_peer {
    static void forget_keys() {
        std::lock_guard<std::mutex> hold(scrambler_keys::lock_);
        std::memset(scrambler_keys::bytes_, 0, sizeof scrambler_keys::bytes_);
        scrambler_keys::shared_.store(false);
        scrambler_keys::created_.store(false, std::memory_order_release);
    }
};

}  // namespace libvelmora::utility
