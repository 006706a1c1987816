// Device information: the model and release text from a fake DMI folder, the real
// machine against ip(8), stat(1) and /proc/meminfo, and private network namespaces
// with only loopback or with two links of our own.
#include "Corbelle/device/ZelDeviceInfo.hpp"

#include "base/DeviceFacts.hpp"
#include "base/JsonValue.hpp"
#include "support/NetNamespaceChild.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using corbelle::ZelDeviceInfo;
using platform::JsonValue;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

// A missing tool, a failing command, text that does not parse and a top value other than an array
// all give an empty array, so callers simply see no links.
JsonValue::Array ipJson(const std::string& args) {
    int rc = 0;
    const std::string out = support::runCommand("ip -j " + args + " 2>/dev/null", &rc);
    auto parsed = JsonValue::parse(out);
    if (rc != 0 || !parsed || !parsed->arrayValue()) return {};
    return *parsed->arrayValue();
}

// Gives an empty string for anything but a string under the key, so callers can compare directly
// without checking the shape first.
std::string member(const JsonValue& v, const std::string& key) {
    const auto* o = v.objectValue();
    if (!o) return {};
    const auto it = o->find(key);
    return it != o->end() && it->second.stringValue() ? *it->second.stringValue() : std::string();
}

bool hasFlag(const JsonValue& link, const std::string& flag) {
    const auto* o = link.objectValue();
    // The default iterator only fills the variable when the value is no object. The next line
    // tests the pointer first, so that iterator is not compared with anything.
    const auto it = o ? o->find("flags") : JsonValue::Object::const_iterator();
    if (!o || it == o->end() || !it->second.arrayValue()) return false;
    for (const auto& f : *it->second.arrayValue())
        if (f.stringValue() && *f.stringValue() == flag) return true;
    return false;
}

// "aa:bb:..." as ZelDeviceInfo writes it: upper case, no separators.
std::string compactMac(std::string mac) {
    // For example 02:00:00:00:00:a0 becomes 0200000000A0. The cast to unsigned char is needed
    // because toupper is undefined for negative values.
    std::string out;
    for (char c : mac)
        if (c != ':') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The address macaddress() should give, by ip's view: the default route's link, else
// the first up non-loopback link with a non-zero address.
std::optional<std::string> expectedMac() {
    const auto links = ipJson("link");
    for (const auto& route : ipJson("-4 route show default")) {
        const std::string dev = member(route, "dev");
        for (const auto& link : links)
            if (member(link, "ifname") == dev && member(link, "link_type") == "ether") return compactMac(member(link, "address"));
        // Only the first default route counts. If its link is not listed or is not Ethernet, the
        // search goes on with the loop below, not with the next route.
        break;
    }
    for (const auto& link : links) {
        const std::string mac = compactMac(member(link, "address"));
        // Twelve digits are six bytes, so links without an address or with a longer one are passed
        // over, as is the all-zero address.
        if (hasFlag(link, "UP") && !hasFlag(link, "LOOPBACK") && mac.size() == 12 && mac != "000000000000") return mac;
    }
    return std::nullopt;
}

// Each address overwrites the one before, so the last address of the last link that has one
// remains. With none at all the loopback address stands.
std::string lastIpv4() {
    std::string last = "127.0.0.1";
    for (const auto& link : ipJson("-4 addr")) {
        const auto* o = link.objectValue();
        const auto it = o ? o->find("addr_info") : JsonValue::Object::const_iterator();
        if (o && it != o->end() && it->second.arrayValue())
            for (const auto& a : *it->second.arrayValue()) last = member(a, "local");
    }
    return last;
}

// Takes the line feed off the output of uname and turns commas into dots, the form in which the
// tested class gives the release.
std::string release() {
    std::string r = support::runCommand("uname -r");
    if (!r.empty() && r.back() == '\n') r.pop_back();
    for (char& c : r)
        if (c == ',') c = '.';
    return r;
}

} // namespace

TEST(ZelDeviceInfo, VersionAndSiteComeFromTheProductConstants) {
    EXPECT_EQ(ZelDeviceInfo::getMacVE(), "1.0.1.1");
    EXPECT_EQ(ZelDeviceInfo::getMacSI(), "0");
    EXPECT_FALSE(ZelDeviceInfo::getUserTempPathWith(15));
    EXPECT_FALSE(ZelDeviceInfo::getUserTempPathWith(0));
}

TEST(ZelDeviceInfo, DevJoinsModelAndReleaseWithoutCommas) {
    support::TempDir root;
    std::filesystem::create_directories(root.file("dmi"));
    std::filesystem::create_directories(root.file("etc"));
    // The fake replaces the folders for DMI, proc and etc. The release is still that of the
    // running kernel, so the expected text comes from uname.
    platform::DeviceFacts fake({root.file("dmi"), root.file("proc"), root.file("etc")});
    platform::ScopedDeviceFacts scoped(fake);

    // No product_name exists yet, and the missing model shows as the text (null). This check has
    // to come before the cases below write that file.
    EXPECT_EQ(ZelDeviceInfo::dev(), "(null)_" + release());
    EXPECT_FALSE(ZelDeviceInfo::deviceInfoWithMatchAndProperty("IOPlatformExpertDevice", "model"));

    struct Case {
        std::string file;
        std::string model;
    };
    // Length 11 keeps the NUL inside the third text, and the model ends there. The last row shows
    // that an empty model differs from a missing one: the result starts with the underscore.
    const std::vector<Case> cases = {
        {"Box11,1\n", "Box11.1"},
        {"A,B,C", "A.B.C"},
        {std::string("Cut\0here,1\n", 11), "Cut"},
        {"\n", ""},
    };
    // One fake serves all rounds while the file changes under it, so a model remembered from the
    // first round would fail the second.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        support::writeFile(root.file("dmi/product_name"), c.file);
        const std::string dev = ZelDeviceInfo::dev();
        EXPECT_EQ(dev, c.model + "_" + release());
        EXPECT_EQ(dev.find(','), std::string::npos);
    }

    support::writeFile(root.file("etc/machine-id"), "0123456789abcdef0123456789abcdef\n");
    EXPECT_EQ(ZelDeviceInfo::deviceInfoWithMatchAndProperty("IOPlatformExpertDevice", "IOPlatformUUID"),
              "0123456789abcdef0123456789abcdef");
    EXPECT_FALSE(ZelDeviceInfo::deviceInfoWithMatchAndProperty("IOPlatformExpertDevice", "serial-number"));
    // The product name file exists by now, so the refusal comes from the unknown device class and
    // not from missing data.
    EXPECT_FALSE(ZelDeviceInfo::deviceInfoWithMatchAndProperty("IOUSBDevice", "model"));
    ZelDeviceInfo().iotest(); // writes to the system log; must not fail without one
}

TEST(ZelDeviceInfo, TheRealMachineAgreesWithIpStatAndMeminfo) {
    EXPECT_EQ(ZelDeviceInfo::systemVersion(), release());
    EXPECT_EQ(ZelDeviceInfo::getIPAddress(), lastIpv4());

    const auto want = expectedMac();
    // Only this call is captured, so the text compared below holds nothing but what macaddress()
    // prints.
    CaptureStdout();
    const auto mac = ZelDeviceInfo::macaddress();
    const std::string said = GetCapturedStdout();
    EXPECT_EQ(mac, want);
    // The message belongs to the case without an address; a found address must leave standard
    // output empty.
    EXPECT_EQ(said, want ? "" : "Error: if_nametoindex error\n");

    int rc = 0;
    // The three numbers are the block size, all blocks and the blocks open to ordinary users. 1000
    // blocks of 4096 bytes make 4096000. The total must match exactly, but free space may move by
    // 256 MiB because other programs write meanwhile.
    std::istringstream fields(support::runCommand("stat -f -c '%S %b %a' /", &rc));
    std::int64_t blockSize = 0, blocks = 0, available = 0;
    fields >> blockSize >> blocks >> available;
    EXPECT_EQ(ZelDeviceInfo::allSize(), blocks * blockSize);
    EXPECT_NEAR(static_cast<double>(ZelDeviceInfo::getFreeSize()), static_cast<double>(available * blockSize),
                256.0 * (1 << 20));

    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    double memFree = 0;
    // MemFree: has eight characters and is followed by a count in units of 1024 bytes.
    while (std::getline(meminfo, line))
        if (line.rfind("MemFree:", 0) == 0) memFree = std::stod(line.substr(8)) * 1024.0;
    const double ours = static_cast<double>(ZelDeviceInfo::freeMemoryCapacity());
    // The bound is the larger of 256 MiB and a tenth of the free memory, as memory shifts between
    // the two readings. With 8 GiB free it is about 819 MiB.
    EXPECT_NEAR(ours, memFree, std::max(256.0 * (1 << 20), memFree * 0.1));
}

TEST(ZelDeviceInfoNamespace, LoopbackOnlyGivesTheLoopbackAddressAndNoMac) {
    // The first pass only starts this test again inside a private network namespace and returns.
    // The checks below run in that child, after the given command has brought loopback up.
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    EXPECT_EQ(ZelDeviceInfo::getIPAddress(), "127.0.0.1");
    CaptureStdout();
    EXPECT_FALSE(ZelDeviceInfo::macaddress());
    EXPECT_EQ(GetCapturedStdout(), "Error: if_nametoindex error\n");
}

TEST(ZelDeviceInfoNamespace, LoopbackDownHasNoAddressAndFallsBack) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("true");
    EXPECT_TRUE(platform::DeviceFacts::ipv4Addresses().empty());
    EXPECT_EQ(ZelDeviceInfo::getIPAddress(), "127.0.0.1");
}

// Two links with addresses: dummy links where the kernel has them, else a veth pair.
static const char* const kTwoLinks =
    "ip link set lo up"
    " && { { ip link add vd0 type dummy && ip link add vd1 type dummy; } 2>/dev/null"
    "      || ip link add vd0 type veth peer name vd1; }"
    " && ip link set vd0 address 02:00:00:00:00:a0 && ip link set vd1 address 02:00:00:00:00:a1"
    " && ip addr add 10.77.0.1/24 dev vd0 && ip addr add 10.77.1.1/24 dev vd1"
    " && ip link set vd0 up && ip link set vd1 up";

TEST(ZelDeviceInfoNamespace, TwoLinksGiveTheLastAddressAndTheRoutedMac) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace(kTwoLinks);
    // The system lists the links in its own order (a veth pair lists the peer first).
    const std::string last = lastIpv4();
    // Which link comes last depends on the kind of links made, so either address is accepted here
    // and the exact one is compared on the next line.
    ASSERT_TRUE(last == "10.77.0.1" || last == "10.77.1.1") << last;
    EXPECT_EQ(ZelDeviceInfo::getIPAddress(), last);

    // No default route: the first link that is up, not loopback, with an address.
    const auto first = ZelDeviceInfo::macaddress();
    ASSERT_TRUE(first == "0200000000A0" || first == "0200000000A1");
    EXPECT_EQ(first, expectedMac());
    // A default route through the other link makes that one the primary one.
    const bool firstIsVd0 = first == "0200000000A0";
    const std::string route = firstIsVd0 ? "ip route add default via 10.77.1.2 dev vd1"
                                         : "ip route add default via 10.77.0.2 dev vd0";
    ASSERT_EQ(std::system(route.c_str()), 0);
    const std::string other = firstIsVd0 ? "0200000000A1" : "0200000000A0";
    EXPECT_EQ(ZelDeviceInfo::macaddress(), other);
    EXPECT_EQ(ZelDeviceInfo::macaddress(), expectedMac());
    // Without the route, a link that is down no longer counts: the other one answers.
    const std::string down = std::string("ip route del default && ip link set ") + (firstIsVd0 ? "vd0" : "vd1") + " down";
    // The link that answered first goes down, so the same answer as with the route now has another
    // reason: the other link is the only one left that is up and not loopback.
    ASSERT_EQ(std::system(down.c_str()), 0);
    EXPECT_EQ(ZelDeviceInfo::macaddress(), other);
}
