// The installation's identifier ("qudid"): made once, kept in two places that survive
// in different ways, healed from each other, and handed out from a process-wide cache.
//
// Holders, each a one-entry dictionary {key: identifier}:
//   user defaults, key "VelmoraUDID"      {"VelmoraUDID": id}       (current)
//   user defaults, key "VelmoraUDID26"    {"VelmoraUDID26": id}     (second key)
//   private store, type "org.VelmoraUDID"   JSON text {"VelmoraUDID": id}    (current)
//   private store, type "org.VelmoraUDID26" JSON text {"VelmoraUDID26": id}  (second type)
// The private store (platform::PrivateStore) stands in for the general pasteboard. A
// stored value counts only when it is exactly 64 upper-case hexadecimal digits (it
// becomes part of file names and URLs); anything else there (a plain string instead of
// a dictionary, text that is not JSON, another shape) reads as absent.
//
// Threads: udid() may be called from any thread: the first computation runs under the
// class's lock, later calls read the cache without locking. The other operations take
// no lock; within the system they run inside that locked section.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/JsonValue.hpp"

namespace platform {
class PrivateStore;
class UserDefaults;
} // namespace platform

namespace corbelle {

class KXUtility_UDID {
public:
    KXUtility_UDID() = delete;

    static constexpr const char* kCurrentKey = "VelmoraUDID";
    static constexpr const char* kSecondKey = "VelmoraUDID26";
    static constexpr const char* kCurrentType = "org.VelmoraUDID";
    static constexpr const char* kSecondType = "org.VelmoraUDID26";

    // The identifier: valueWithError with no error holder.
    static std::string udid();
    // The identifier, from the cache or made and healed as the holders say. `error` is
    // never written.
    static std::string valueWithError(std::error_code* error);
    // A new identifier: 64 upper-case hexadecimal digits of a fresh record.
    static std::string generateFreshDeviceId();

    // The user-defaults identifier; a second-key value that differs from the current
    // one wins and is written as the current one.
    static std::optional<std::string> getLocalDeviceId();
    static std::optional<std::string> getLocalDeviceIdOnDefault(bool current);
    static void setLocalDeviceId(const std::string& identifier);
    static void removeLocalDeviceIdForKey(const std::string& key);

    // The private-store identifier, by the same rule.
    static std::optional<std::string> getSysDeviceId();
    static std::optional<std::string> getSysDeviceIdOnDefault(bool current);
    static void setSysDeviceId(const std::string& identifier, platform::PrivateStore& pasteboard);
    // Copies the user-defaults identifier to the general private store.
    static void resetSysUdid();
    // The dictionary stored under the type; empty when absent or not a JSON object.
    static platform::JsonValue::Object getDictFromPasteboard(platform::PrivateStore& pasteboard,
                                                             std::string_view type);
    static platform::JsonValue::Object _getDictFromPasteboard(platform::PrivateStore& pasteboard);
    static void _setDict(const platform::JsonValue::Object& dictionary, platform::PrivateStore& pasteboard);

    // Whether a text may serve as the identifier: 64 upper-case hexadecimal digits.
    static bool isWellFormed(std::string_view identifier);

private:
    friend struct KXUtility_UDID_peer;

    // The holders to use (nullptr: the standard user defaults and the general private
    // store), and forgetting the cached identifier. Neither may run while another
    // thread asks for the identifier.
    static void useStores(platform::UserDefaults* defaults, platform::PrivateStore* pasteboard);
    static void resetSessionCache();
};

} // namespace corbelle
