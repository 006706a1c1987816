// Deployment endpoints read from the settings store.
#include "libvelmora/logger/deployment.hpp"

#include "libvelmora/logger/profile.hpp"
#include "libvelmora/utility/conversions.hpp"

namespace libvelmora::logger::deployment {

std::string value_of(std::wstring const& name, wchar_t const* def) {
    return utility::wstring2string(profile::profile_instance().svalue_of(section, name, def));
}

std::int64_t positive_value_of(std::wstring const& name, std::int64_t def, std::int64_t max) {
    std::string const v = value_of(name);
    // Empty text counts as 0 and so ends in the default.
    std::int64_t const n = v.empty() ? 0 : utility::string2int64(v);
    // A value out of range is replaced, not clamped: with a maximum of 100 and a default of 50,
    // "200" gives 50.
    return n > 0 && n <= max ? n : def;
}

std::uint64_t media_frame_max_bytes_value() {
    return static_cast<std::uint64_t>(
        positive_value_of(media_frame_max_bytes, static_cast<std::int64_t>(default_media_frame_max_bytes)));
}

// Only the exact text "1" allows them; "true" or "yes" does not.
bool allow_loopback_peers_value() { return value_of(allow_loopback_peers) == "1"; }

}  // namespace libvelmora::logger::deployment
