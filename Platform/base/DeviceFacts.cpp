// Reading the machine's facts from sysfs, /etc, /proc and the system calls.
#include "base/DeviceFacts.hpp"

#include "base/FileIO.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <sstream>

namespace platform {

namespace {

// The name becomes the last part of a path under the DMI root, so a slash, "." or ".." could lead
// out of that folder, and an embedded NUL would cut the path short at the system call.
bool plainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

void dropLineEnd(std::string& s) {
    // One line end goes, no more: "abc\n\n" becomes "abc\n".
    if (!s.empty() && s.back() == '\n') s.pop_back();
}

// A field of /proc/net/route: hexadecimal digits as the kernel prints them.
std::optional<std::uint32_t> hexField(std::string_view s) {
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    // The whole field must be used up: "0000FFFF" gives 65535, while "12G" stops at the G and is
    // refused. An empty field, a "0x" prefix or a value beyond 32 bits gives nullopt too.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::uint32_t> decField(std::string_view s) {
    std::uint32_t v = 0;
    // Base 10 because the metric column is decimal: "100" must mean 100 here, where hexField would
    // read 256.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

const DeviceFacts& realFacts() {
    // Built at the first call and never deleted, so the reference stays good even while other
    // static objects are destroyed at exit.
    static const DeviceFacts* facts = new DeviceFacts();
    return *facts;
}

// Null stands for the real facts. The pointer owns nothing.
std::atomic<const DeviceFacts*> g_current{nullptr};

} // namespace

bool DeviceFacts::Link::up() const { return (flags & IFF_UP) != 0; }
bool DeviceFacts::Link::loopback() const { return (flags & IFF_LOOPBACK) != 0; }

std::optional<std::string> DeviceFacts::dmiAttribute(std::string_view name) const {
    if (!plainName(name)) return std::nullopt;
    auto text = readRegularFile(roots_.dmi + "/" + std::string(name));
    if (text) dropLineEnd(*text);
    return text;
}

std::vector<std::pair<std::string, std::string>> DeviceFacts::dmiAttributes() const {
    std::vector<std::pair<std::string, std::string>> out;
    DIR* dir = ::opendir(roots_.dmi.c_str());
    if (!dir) return out;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // No test of the entry's type is needed: readRegularFile refuses subfolders and links to
        // folders, so those entries drop out here together with the unreadable ones.
        if (auto value = dmiAttribute(name)) out.emplace_back(name, std::move(*value));
    }
    ::closedir(dir);
    // readdir promises no order; names are unique within a folder, so sorting the pairs sorts by
    // name.
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::string> DeviceFacts::machineId() const {
    auto text = readRegularFile(roots_.etc + "/machine-id");
    if (!text) return std::nullopt;
    const auto eol = text->find('\n');
    // A file without a line end is taken whole; one that starts with a line end becomes empty and
    // counts as having no id.
    if (eol != std::string::npos) text->resize(eol);
    if (text->empty()) return std::nullopt;
    return text;
}

// <proc>/net/route: a header line, then one route a line, fields separated by white
// space: Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT, the
// addresses and flags in hexadecimal. A default route has destination and mask 0 and
// the RTF_UP flag (0x0001).
std::optional<std::string> DeviceFacts::defaultRouteInterface() const {
    const auto text = readRegularFile(roots_.proc + "/net/route");
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string line;
    std::getline(lines, line); // header
    std::optional<std::string> best;
    std::uint32_t bestMetric = std::numeric_limits<std::uint32_t>::max();
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
        // The mask is the eighth column and the last one needed, so later columns are ignored and
        // a line with fewer than eight is skipped.
        if (!(fields >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
        const auto d = hexField(dest), f = hexField(flags), m = hexField(mask);
        const auto met = decField(metric);
        if (!d || !f || !m || !met || *d != 0 || *m != 0 || (*f & 0x0001u) == 0) continue;
        // The strict comparison keeps the first of equals: metrics 600, 100, 100 choose the second
        // route. Testing !best lets a route with the largest possible metric, equal to the
        // starting value, still be chosen.
        if (!best || *met < bestMetric) {
            best = iface;
            bestMetric = *met;
        }
    }
    return best;
}

std::optional<std::string> DeviceFacts::kernelRelease() {
    utsname u {};
    if (::uname(&u) != 0) return std::nullopt;
    return std::string(u.release);
}

std::vector<DeviceFacts::Link> DeviceFacts::links() {
    std::vector<Link> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        // getifaddrs lists an interface once per address, so keeping the AF_PACKET entries avoids
        // repeating a link for its IP addresses. An entry may have no address at all, hence the
        // null test before the family is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || !a->ifa_name) continue;
        Link link;
        link.name = a->ifa_name;
        link.flags = a->ifa_flags;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        // A link whose address has another length stays in the list with hardwareAddress unset.
        // Six zero bytes do count as an address.
        if (ll->sll_halen == 6) {
            MacAddress mac {};
            std::copy(ll->sll_addr, ll->sll_addr + 6, mac.begin());
            link.hardwareAddress = mac;
        }
        out.push_back(std::move(link));
    }
    ::freeifaddrs(list);
    return out;
}

std::vector<std::string> DeviceFacts::ipv4Addresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface with several IPv4 addresses gives several entries, and links that are down
        // are not filtered out.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out.emplace_back(text);
    }
    ::freeifaddrs(list);
    return out;
}

std::optional<DeviceFacts::Space> DeviceFacts::fileSystemSpace(const std::string& path) {
    struct statvfs s {};
    if (::statvfs(path.c_str(), &s) != 0) return std::nullopt;
    Space space;
    // statvfs counts blocks in units of f_frsize, not f_bsize: 1000 blocks of 4096 give 4096000
    // bytes. Widening first keeps the product in 64 bits.
    space.total = static_cast<std::uint64_t>(s.f_blocks) * s.f_frsize;
    // f_bavail leaves out the blocks reserved for root, which f_bfree would include.
    space.available = static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
    return space;
}

std::optional<std::uint64_t> DeviceFacts::freeMemory() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return std::nullopt;
    // freeram is counted in units of mem_unit bytes. Memory holding the page cache is not part of
    // it.
    return static_cast<std::uint64_t>(info.freeram) * static_cast<std::uint64_t>(info.mem_unit);
}

const DeviceFacts& deviceFacts() {
    // Pairs with the release store in setDeviceFacts: a thread that sees the new pointer also sees
    // the finished object behind it.
    const DeviceFacts* f = g_current.load(std::memory_order_acquire);
    return f ? *f : realFacts();
}

void setDeviceFacts(const DeviceFacts* f) { g_current.store(f, std::memory_order_release); }

// previous_ is set before the body installs f, so it holds the facts in force until now; with none
// installed that is the address of the real ones, not null. Nested scopes must therefore end in
// reverse order.
ScopedDeviceFacts::ScopedDeviceFacts(const DeviceFacts& f) : previous_(&deviceFacts()) { setDeviceFacts(&f); }
ScopedDeviceFacts::~ScopedDeviceFacts() { setDeviceFacts(previous_); }

} // namespace platform
