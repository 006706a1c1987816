// The tracker client's diagnostic log module and small helpers for its lines.
// Any thread.
#pragma once

#include "libvelmora/logger/log.hpp"

#include <boost/asio/ip/udp.hpp>
#include <boost/format.hpp>

#include <string>

namespace libvelmora::bt {

// "[bt tracker component]", switched by setting 167 enable_bt_tracker_dump.
inline constexpr int tracker_log_module = 34;

inline bool tracker_log_on() { return logger::if_dump(tracker_log_module); }

inline void tracker_log(boost::format const& f) { logger::dump(tracker_log_module, f); }

// "address:port" of a UDP endpoint (IPv6 without brackets).
inline std::string print_endpoint(boost::asio::ip::udp::endpoint const& ep) {
    boost::system::error_code ec;
    return ep.address().to_string(ec) + ":" + std::to_string(ep.port());
}

}  // namespace libvelmora::bt
