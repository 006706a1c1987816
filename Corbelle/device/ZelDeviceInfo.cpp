// Device facts from the platform layer, shaped as the rest of the system expects them.
#include "Corbelle/device/ZelDeviceInfo.hpp"

#include "Corbelle/common/ProductConstants.hpp"
#include "base/DeviceFacts.hpp"

#include <syslog.h>

#include <algorithm>
#include <cstdio>

namespace corbelle {

namespace {

std::string hexOf(const platform::DeviceFacts::MacAddress& mac) {
    // Twelve digits plus the terminating NUL.
    char text[13];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

bool nonZero(const platform::DeviceFacts::MacAddress& mac) {
    // An address of six zero bytes identifies no hardware, so macaddress() treats it like a
    // missing one.
    return std::any_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b != 0; });
}

} // namespace

std::string ZelDeviceInfo::getMacVE() { return PRODUCT_VERSION; }

std::string ZelDeviceInfo::getMacSI() { return std::to_string(JK_DEPLOY_CHANNEL_ID); }

std::string ZelDeviceInfo::dev() {
    auto model = deviceInfoWithMatchAndProperty(kPlatformDevice, kModelProperty);
    // Without a NUL, find() returns npos, the largest size value, and min() then keeps the full
    // length.
    if (model) model->resize(std::min(model->size(), model->find('\0')));
    const auto version = systemVersion();
    std::string text = (model ? *model : "(null)") + "_" + (version ? *version : "(null)");
    // The replacement runs over the joined text, so commas in the version change as well: model
    // "A,1" with version "6.1" gives "A.1_6.1".
    std::replace(text.begin(), text.end(), ',', '.');
    return text;
}

std::optional<std::string> ZelDeviceInfo::systemVersion() { return platform::DeviceFacts::kernelRelease(); }

std::optional<std::string> ZelDeviceInfo::deviceInfoWithMatchAndProperty(const std::string& matchClass,
                                                                         const std::string& property) {
    // The class is checked before any property, so a known key under another class still yields
    // nothing.
    if (matchClass != kPlatformDevice) return std::nullopt;
    const auto& facts = platform::deviceFacts();
    if (property == kModelProperty) return facts.dmiAttribute("product_name");
    if (property == kUuidProperty) return facts.machineId();
    return std::nullopt;
}

std::optional<std::string> ZelDeviceInfo::macaddress() {
    const auto links = platform::DeviceFacts::links();
    // The default route's interface is preferred and is not tested for being up or loopback. If it
    // is not listed, or has no usable address, control falls through to the general search below.
    if (const auto primary = platform::deviceFacts().defaultRouteInterface()) {
        for (const auto& link : links)
            if (link.name == *primary && link.hardwareAddress && nonZero(*link.hardwareAddress))
                return hexOf(*link.hardwareAddress);
    }
    // The first qualifying link in list order wins, so the result depends on the order in which
    // links() reports them.
    for (const auto& link : links)
        if (link.up() && !link.loopback() && link.hardwareAddress && nonZero(*link.hardwareAddress))
            return hexOf(*link.hardwareAddress);
    std::fputs("Error: if_nametoindex error\n", stdout);
    std::fflush(stdout);
    return std::nullopt;
}

std::string ZelDeviceInfo::getIPAddress() {
    const auto addresses = platform::DeviceFacts::ipv4Addresses();
    // The empty case must be handled first, because back() on an empty list is undefined.
    return addresses.empty() ? std::string("127.0.0.1") : addresses.back();
}

std::int64_t ZelDeviceInfo::getFreeSize() {
    const auto space = platform::DeviceFacts::fileSystemSpace("/");
    // A failed query and a file system with no space left both give 0, so callers cannot tell them
    // apart by the number.
    return space ? static_cast<std::int64_t>(space->available) : 0;
}

std::int64_t ZelDeviceInfo::allSize() {
    const auto space = platform::DeviceFacts::fileSystemSpace("/");
    return space ? static_cast<std::int64_t>(space->total) : 0;
}

std::optional<std::string> ZelDeviceInfo::getUserTempPathWith(unsigned) { return std::nullopt; }

std::uint64_t ZelDeviceInfo::freeMemoryCapacity() {
    const auto free = platform::DeviceFacts::freeMemory();
    // The line on standard error is what separates a failed reading from a real figure of 0.
    if (!free) {
        std::fputs("Failed to get VM statistics.\n", stderr);
        return 0;
    }
    return *free;
}

void ZelDeviceInfo::iotest() const {
    // Keys and values are passed as arguments to a fixed format, so a percent sign in a DMI text
    // is logged as it stands.
    for (const auto& [key, value] : platform::deviceFacts().dmiAttributes())
        ::syslog(LOG_INFO, "%s - %s", key.c_str(), value.c_str());
    ::syslog(LOG_INFO, "%s", "");
}

} // namespace corbelle
