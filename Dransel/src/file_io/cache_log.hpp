// An info-hash as log lines and upload-log records of the piece cache print it: 40
// upper-case hex characters, made only when a line is actually formatted.
#pragma once

#include "libvelmora/utility/conversions.hpp"

#include <ostream>
#include <string>

namespace libvelmora::file_io::detail {

struct hex_id {
    std::string const& ihi;
};

inline std::ostream& operator<<(std::ostream& out, hex_id const& id) { return out << utility::id2string(id.ihi); }

}  // namespace libvelmora::file_io::detail
