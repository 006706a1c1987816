// The DHT's diagnostic log module. Any thread.
#pragma once

#include "libvelmora/logger/log.hpp"

#include <boost/format.hpp>

namespace libvelmora::bt::dht_detail {

// "[dht component]", switched by setting 165 enable_dht_dump.
inline constexpr int dht_log_module = 32;

inline bool dht_log_on() { return logger::if_dump(dht_log_module); }
inline void dht_log(boost::format const& f) { logger::dump(dht_log_module, f); }

}  // namespace libvelmora::bt::dht_detail
