// One diagnostic line of the peer-network client code: the module is asked first, then
// the message is formatted with its arguments bound in order.
#pragma once

#include "libvelmora/logger/log.hpp"

#include <boost/format.hpp>

namespace libvelmora::p2p {

template <class... Args>
void log_line(int module, char const* text, Args const&... args) {
    if (!logger::if_dump(module)) return;
    boost::format f(text);
    ((void)(f % args), ...);
    logger::dump(module, f);
}

}  // namespace libvelmora::p2p
