// The remote settings merge of the settings thread: revision check, copy of the
// "common" and platform-and-version sections of "temp_config.ini" into
// "participation", and the section name.
#include "libvelmora/logger/config_imp.hpp"

#include "libvelmora/logger/config_names.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"

#include "own_log.hpp"

#include <Poco/AutoPtr.h>
#include <Poco/String.h>
#include <Poco/Util/IniFileConfiguration.h>

namespace libvelmora::logger {

namespace {

using Poco::AutoPtr;
using Poco::Util::IniFileConfiguration;
using utility::string2wstring;
using utility::wstring2string;

// The remote file, read by the same ini rules as the store. Throws when it cannot be
// opened.
AutoPtr<IniFileConfiguration> read_remote(std::wstring const& path) {
    return AutoPtr<IniFileConfiguration>(new IniFileConfiguration(wstring2string(path)));
}

}  // namespace

std::wstring config_imp::merge_name(std::string const& name) {
    if (Poco::icompare(name, std::string("revision")) == 0) return L"revision";
    for (int id = 0; id < config::config_count; ++id) {
        if (id == config::force_check_web_token) continue;
        // The forced-peer test aid (addresses, ports, switch, source) is local only: a
        // remote file must not aim the engine at peers of its choosing.
        if (id == config::just_peer_ip || id == config::just_peer_udp_port || id == config::enable_force_peer ||
            id == config::enable_force_peer_type)
            continue;
        if (Poco::icompare(name, wstring2string(config::config_name[id])) == 0)
            return config::config_name[id];
    }
    return std::wstring();
}

int config_imp::update_arg() {
    if (!check_if_need_update()) return 0;
    std::wstring const path = get_temp_ini_file_path();
    update_profile_keys(L"common", path);
    update_profile_keys(get_platform_and_version_section_name(), path);
    refresh_watched();
    return 0;
}

bool config_imp::check_if_need_update() {
    try {
        AutoPtr<IniFileConfiguration> const remote = read_remote(get_temp_ini_file_path());
        int const remote_revision = remote->getInt("common.revision", 0);
        int const local_revision = profile::lvalue_of(L"revision", 1);
        return remote_revision > local_revision;
    } catch (std::exception const& e) {   // an unreadable downloaded file
        dump_failure(own_log_module, "settings_merge|check_if_need_update", e);
        return false;
    }
}

int config_imp::update_profile_keys(std::wstring const& section, std::wstring const& path) {
    try {
        AutoPtr<IniFileConfiguration> const remote = read_remote(path);
        std::string const prefix = wstring2string(section);
        Poco::Util::AbstractConfiguration::Keys names;
        remote->keys(prefix, names);
        for (std::string const& name : names) {
            std::wstring const key = merge_name(name);
            if (key.empty()) continue;
            svalue(key, string2wstring(remote->getString(prefix + "." + name)));
        }
    } catch (std::exception const& e) {
        // The names copied so far stay; the merge goes on with the next section.
        dump_failure(own_log_module, "settings_merge|update_profile_keys", e);
    }
    return 0;
}

std::wstring config_imp::get_platform_and_version_section_name() {
    std::wstring platform;
    std::wstring version;
    profile::svalue_of(config::config_name[config::record_platform_name], platform, L"");
    profile::svalue_of(config::config_name[config::record_ui_version], version, L"");
    return platform + L"_" + version;
}

std::wstring config_imp::get_temp_ini_file_path() {
    return utility::user_profile_pathw() + L"/temp_config.ini";
}

}  // namespace libvelmora::logger
