// The tracker client's diagnostic log module and small helpers for its lines.
// Any thread.
#pragma once

#include "libvelmora/bt_dht/node_id.hpp"
#include "libvelmora/logger/log.hpp"

#include <boost/format.hpp>

namespace libvelmora::bt {

// "[bt tracker component]", switched by setting 167 enable_bt_tracker_dump.
inline constexpr int tracker_log_module = 34;

inline bool tracker_log_on() { return logger::if_dump(tracker_log_module); }

inline void tracker_log(boost::format const& f) { logger::dump(tracker_log_module, f); }

// Endpoints print as the DHT prints them, "address:port" (print_endpoint, node_id.hpp).

}  // namespace libvelmora::bt
