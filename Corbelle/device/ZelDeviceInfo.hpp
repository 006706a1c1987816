// Which machine this is: hardware model and system release, the MAC address of the
// primary network interface, the local IPv4 address, disk and memory figures, and the
// client version and site id for the search interface. Class operations only; each
// call asks the system afresh, through platform::deviceFacts().
//
// On Linux: the platform device's "model" is the DMI product_name and its UUID the
// machine id (/etc/machine-id); the system version is the kernel release; the primary
// interface is the one of the default route (else the first one up, not loopback, with
// a non-zero hardware address); disk figures come from statvfs("/"), free memory from
// sysinfo.
//
// Threads: no state; any thread may call any operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corbelle {

class ZelDeviceInfo {
public:
    // The I/O registry class and property keys that deviceInfoWithMatchAndProperty knows.
    static constexpr const char* kPlatformDevice = "IOPlatformExpertDevice";
    static constexpr const char* kModelProperty = "model";
    static constexpr const char* kUuidProperty = "IOPlatformUUID";

    // PRODUCT_VERSION.
    static std::string getMacVE();
    // JK_DEPLOY_CHANNEL_ID as decimal text.
    static std::string getMacSI();
    // Model (cut at its first NUL), "_" and systemVersion, every "," replaced by ".";
    // a missing part reads "(null)".
    static std::string dev();
    // The kernel release (uname -r); none when it cannot be read.
    static std::optional<std::string> systemVersion();
    // One property of the platform device: "model" gives the DMI product name,
    // "IOPlatformUUID" the machine id. None for any other class or key, or a fact
    // that cannot be read.
    static std::optional<std::string> deviceInfoWithMatchAndProperty(const std::string& matchClass,
                                                                     const std::string& property);
    // The primary interface's hardware address as 12 upper-case hex digits; none, after
    // printing "Error: if_nametoindex error" on standard output, when no interface
    // qualifies.
    static std::optional<std::string> macaddress();
    // The last IPv4 address of the interface list (loopback included), dotted;
    // "127.0.0.1" when there is none.
    static std::string getIPAddress();
    // Free (for an unprivileged user) and total bytes of the file system of "/"; 0 when
    // they cannot be read.
    static std::int64_t getFreeSize();
    static std::int64_t allSize();
    // The real user folder behind a sandbox container's search path. Linux has no such
    // containers, so there is never one to give: none for every id.
    static std::optional<std::string> getUserTempPathWith(unsigned directory);
    // Free physical memory in bytes; 0, after "Failed to get VM statistics." on standard
    // error, when it cannot be read.
    static std::uint64_t freeMemoryCapacity();

    // Diagnostic: writes every readable DMI attribute to the system log, one line
    // "key - value" each, then an empty line.
    void iotest() const;
};

} // namespace corbelle
