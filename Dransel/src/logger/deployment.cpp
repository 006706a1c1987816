// Deployment endpoints read from the settings store.
#include "libvelmora/logger/deployment.hpp"

#include "libvelmora/logger/profile.hpp"
#include "libvelmora/utility/conversions.hpp"

namespace libvelmora::logger::deployment {

std::string value_of(std::wstring const& name, wchar_t const* def) {
    return utility::wstring2string(profile::profile_instance().svalue_of(section, name, def));
}

std::uint64_t media_frame_max_bytes_value() {
    std::string const v = value_of(media_frame_max_bytes);
    std::int64_t const cap = v.empty() ? 0 : utility::string2int64(v);
    return cap > 0 ? static_cast<std::uint64_t>(cap) : default_media_frame_max_bytes;
}

bool allow_loopback_peers_value() { return value_of(allow_loopback_peers) == "1"; }

}  // namespace libvelmora::logger::deployment
