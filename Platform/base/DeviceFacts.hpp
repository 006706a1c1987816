// Facts about this machine, read afresh at every call: hardware model and other DMI
// attributes, the machine id, the kernel release, network links and addresses, the
// default route, file-system space and free memory. Stands in for the I/O registry,
// sysctl, the interface address list and the virtual-memory statistics.
//
// Sources: <dmi>/<attribute> (default /sys/class/dmi/id), <etc>/machine-id (default
// /etc), <proc>/net/route (default /proc), uname(2), getifaddrs(3), statvfs(3) and
// sysinfo(2). The three folder roots are injectable so a test can offer a fake DMI
// folder or route table; the process-wide facts come from deviceFacts(), which a test
// may replace with setDeviceFacts().
//
// Threads: a DeviceFacts holds only its roots; every operation may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class DeviceFacts {
public:
    struct Roots {
        std::string dmi = "/sys/class/dmi/id";
        std::string proc = "/proc";
        std::string etc = "/etc";
    };
    using MacAddress = std::array<std::uint8_t, 6>;

    // One network link as the system lists it.
    struct Link {
        std::string name;
        unsigned flags = 0;                      // IFF_* bits
        std::optional<MacAddress> hardwareAddress; // absent for links without a 6-byte address
        bool up() const;
        bool loopback() const;
    };

    struct Space {
        std::uint64_t total = 0;     // bytes of the file system
        std::uint64_t available = 0; // bytes free for an unprivileged user
    };

    DeviceFacts() = default;
    explicit DeviceFacts(Roots roots) : roots_(std::move(roots)) {}
    const Roots& roots() const { return roots_; }

    // The text of one DMI attribute with one trailing line end removed; nullopt when the
    // name is not a plain file name or the file cannot be read.
    std::optional<std::string> dmiAttribute(std::string_view name) const;
    // Every readable attribute file of the DMI folder (unreadable ones, such as serial
    // numbers that only root may read, are left out), sorted by name.
    std::vector<std::pair<std::string, std::string>> dmiAttributes() const;
    // The first line of <etc>/machine-id; nullopt when missing or empty.
    std::optional<std::string> machineId() const;
    // The interface of the default IPv4 route (the one of lowest metric; the first
    // listed among equals) from <proc>/net/route; nullopt when there is none.
    std::optional<std::string> defaultRouteInterface() const;

    // The running kernel's release (uname -r); nullopt when uname fails.
    static std::optional<std::string> kernelRelease();
    // The links in the system's list order; empty when the list cannot be read.
    static std::vector<Link> links();
    // Every IPv4 address of every interface (loopback included) in the system's list
    // order, as dotted text; empty when the list cannot be read.
    static std::vector<std::string> ipv4Addresses();
    // Space of the file system that holds the path; nullopt when statvfs fails.
    static std::optional<Space> fileSystemSpace(const std::string& path);
    // Free physical memory in bytes (sysinfo); nullopt when it cannot be read.
    static std::optional<std::uint64_t> freeMemory();

private:
    Roots roots_;
};

// The facts every component reads: a DeviceFacts on the real roots unless a test
// installed another.
const DeviceFacts& deviceFacts();
// Installs f (nullptr restores the real one). The caller keeps f alive meanwhile.
void setDeviceFacts(const DeviceFacts* f);

// Installs facts for one scope and restores the previous ones after.
class ScopedDeviceFacts {
public:
    explicit ScopedDeviceFacts(const DeviceFacts& f);
    ~ScopedDeviceFacts();
    ScopedDeviceFacts(const ScopedDeviceFacts&) = delete;
    ScopedDeviceFacts& operator=(const ScopedDeviceFacts&) = delete;

private:
    const DeviceFacts* previous_;
};

} // namespace platform
