// The udpt layers' diagnostic lines: log module 1, "[udpt component]" (setting 134
// `enable_udpt_dump`). A line is formatted only when the module is on.
#pragma once

#include "libvelmora/logger/log.hpp"
#include "libvelmora/utility/address.hpp"

#include <boost/format.hpp>

#include <cstdint>
#include <string>

namespace libvelmora::net_io::udpt_log {

inline constexpr int module = 1;

inline bool on() { return logger::if_dump(module); }
inline void line(boost::format const& f) { logger::dump(module, f); }
// An address stored in network byte order as dotted text.
inline std::string ip(std::uint32_t net_order) { return utility::ip2string(net_order); }

}  // namespace libvelmora::net_io::udpt_log
