// Deployment endpoints read from the settings store.
#include "libvelmora/logger/deployment.hpp"

#include "libvelmora/logger/profile.hpp"
#include "libvelmora/utility/conversions.hpp"

namespace libvelmora::logger::deployment {

std::string value_of(std::wstring const& name, wchar_t const* def) {
    return utility::wstring2string(profile::profile_instance().svalue_of(section, name, def));
}

}  // namespace libvelmora::logger::deployment
