// Device facts: fake DMI, /etc and /proc folders for the parsing, and the real machine
// against ip(8), stat(1) and /proc/meminfo.
#include "base/DeviceFacts.hpp"

#include "base/JsonValue.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using platform::DeviceFacts;
using platform::JsonValue;

namespace {

// Runs an ip(8) command with -j and parses its JSON answer; an empty array when ip is
// missing or says nothing.
JsonValue::Array ipJson(const std::string& args) {
    int rc = 0;
    const std::string out = support::runCommand("ip -j " + args + " 2>/dev/null", &rc);
    auto parsed = JsonValue::parse(out);
    // The exit code counts as well as the text, so JSON printed by a failing command is not used.
    // An answer that parses but is not an array also gives the empty result.
    if (rc != 0 || !parsed || !parsed->arrayValue()) return {};
    return *parsed->arrayValue();
}

// Gives an empty string when the value is not an object, the key is absent or its value is not a
// string, so callers can compare without checking first.
std::string member(const JsonValue& v, const std::string& key) {
    const auto* o = v.objectValue();
    if (!o) return {};
    const auto it = o->find(key);
    return it != o->end() && it->second.stringValue() ? *it->second.stringValue() : std::string();
}

std::string macText(const DeviceFacts::MacAddress& mac) {
    // Six pairs of digits and five colons make 17 characters, plus the closing null.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

std::uint64_t meminfoKiB(const std::string& field) {
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        // The colon keeps a field from matching a longer name that starts the same way. stoull
        // skips the padding and stops at the unit, so "MemFree:   1234 kB" gives 1234.
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
    }
    return 0;
}

// Goes on top of the table in each route case, so empty rows still make a file with a header and
// no routes.
const char* const kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT           \n";

} // namespace

TEST(DeviceFacts, DmiAttributesComeFromTheDmiFolder) {
    support::TempDir root;
    const std::string dmi = root.file("dmi");
    // A folder among the attribute files, which must neither read as an attribute nor show up in
    // the full list.
    std::filesystem::create_directories(dmi + "/power");
    support::writeFile(dmi + "/product_name", "Box11,1\n");
    support::writeFile(dmi + "/sys_vendor", "Maker Inc.\n");
    support::writeFile(dmi + "/bios_version", "no line end");
    support::writeFile(dmi + "/modalias", "two\nlines\n");
    DeviceFacts facts({dmi, root.file("proc"), root.file("etc")});

    EXPECT_EQ(facts.dmiAttribute("product_name"), "Box11,1");
    EXPECT_EQ(facts.dmiAttribute("bios_version"), "no line end");
    EXPECT_EQ(facts.dmiAttribute("modalias"), "two\nlines"); // only one line end goes
    EXPECT_FALSE(facts.dmiAttribute("product_serial"));
    EXPECT_FALSE(facts.dmiAttribute("power"));     // a folder
    // This path leads to a file that exists, so the empty answer shows that the name itself is
    // refused.
    EXPECT_FALSE(facts.dmiAttribute("../dmi/sys_vendor"));
    // Sorted by name, although product_name was written first, and without the power folder.
    const std::vector<std::pair<std::string, std::string>> all = {
        {"bios_version", "no line end"}, {"modalias", "two\nlines"}, {"product_name", "Box11,1"},
        {"sys_vendor", "Maker Inc."}};
    EXPECT_EQ(facts.dmiAttributes(), all);

    DeviceFacts none({root.file("missing"), root.file("proc"), root.file("etc")});
    EXPECT_FALSE(none.dmiAttribute("product_name"));
    EXPECT_TRUE(none.dmiAttributes().empty());
}

TEST(DeviceFacts, MachineIdIsTheFirstLineOfItsFile) {
    support::TempDir root;
    std::filesystem::create_directories(root.file("etc"));
    DeviceFacts facts({root.file("dmi"), root.file("proc"), root.file("etc")});
    // The same object is asked before and after the file changes, so the answer must be read
    // afresh on each call. A missing file and an empty one both give no value.
    EXPECT_FALSE(facts.machineId());
    support::writeFile(root.file("etc/machine-id"), "");
    EXPECT_FALSE(facts.machineId());
    support::writeFile(root.file("etc/machine-id"), "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    EXPECT_EQ(facts.machineId(), "3d1219c7c4c5404aaa1f6d2a48adfda4");
}

TEST(DeviceFacts, DefaultRouteIsTheUpDefaultOfLowestMetric) {
    support::TempDir root;
    std::filesystem::create_directories(root.file("proc/net"));
    DeviceFacts facts({root.file("dmi"), root.file("proc"), root.file("etc")});
    EXPECT_FALSE(facts.defaultRouteInterface()); // no table

    struct Case {
        const char* name;
        std::string rows;
        std::optional<std::string> expected;
    };
    // A default route has zero destination and mask, and the lowest bit of the hexadecimal flags
    // says it is up: 0003 has it, 0002 does not. The down route has metric 0, so it would win if
    // the flags were ignored.
    const std::vector<Case> cases = {
        {"header only", "", std::nullopt},
        {"one default", "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", "eth0"},
        {"lowest metric wins",
         "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "eth1\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "eth1"},
        {"first among equals",
         "a0\t00000000\t0102A8C0\t0003\t0\t0\t5\t00000000\t0\t0\t0\n"
         "b0\t00000000\t0101A8C0\t0003\t0\t0\t5\t00000000\t0\t0\t0\n",
         "a0"},
        {"down route and subnet routes are not defaults",
         "down0\t00000000\t0102A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
         "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
         std::nullopt},
        {"malformed lines are skipped",
         "short line\n"
         "x0\tZZZZZZZZ\t0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
         "eth2\t00000000\t0102A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         "eth2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One DeviceFacts serves all the cases, so a table remembered from an earlier case would
        // fail the next.
        support::writeFile(root.file("proc/net/route"), std::string(kRouteHeader) + c.rows);
        EXPECT_EQ(facts.defaultRouteInterface(), c.expected);
    }
}

TEST(DeviceFacts, InstalledFactsAreWhatComponentsRead) {
    support::TempDir root;
    DeviceFacts fake({root.file("dmi"), root.file("proc"), root.file("etc")});
    const DeviceFacts* real = &platform::deviceFacts();
    EXPECT_EQ(real->roots().dmi, "/sys/class/dmi/id");
    {
        // Components reach the facts through platform::deviceFacts(), so the swap is checked by
        // address: the fake inside this block, the very same earlier object after it.
        platform::ScopedDeviceFacts scoped(fake);
        EXPECT_EQ(&platform::deviceFacts(), &fake);
    }
    EXPECT_EQ(&platform::deviceFacts(), real);
}

TEST(DeviceFacts, RealMachineAgreesWithIp) {
    const auto links = ipJson("link");
    if (links.empty()) GTEST_SKIP() << "ip -j link gives nothing here";

    // Links: the same names, and the same hardware addresses for Ethernet-like links.
    const auto ours = DeviceFacts::links();
    // Has to stop the test on a mismatch, because the loop below indexes ours by the size of
    // links.
    ASSERT_EQ(ours.size(), links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
        SCOPED_TRACE(member(links[i], "ifname"));
        EXPECT_EQ(ours[i].name, member(links[i], "ifname"));
        // Other link types, such as tunnels, may have no address or one that is not six bytes
        // long, so only their names are compared.
        if (member(links[i], "link_type") == "ether" || member(links[i], "link_type") == "loopback") {
            ASSERT_TRUE(ours[i].hardwareAddress);
            EXPECT_EQ(macText(*ours[i].hardwareAddress), member(links[i], "address"));
        }
    }

    // IPv4 addresses in the system's order.
    std::vector<std::string> expected;
    // ip gives one object per link with its addresses in an addr_info array. Flattening them link
    // by link keeps the order, which the comparison below includes.
    for (const auto& link : ipJson("-4 addr")) {
        const auto* object = link.objectValue();
        // With no object the iterator stays default-made, and the test of object below comes first
        // so that it is never compared.
        const auto it = object ? object->find("addr_info") : JsonValue::Object::const_iterator();
        if (object && it != object->end() && it->second.arrayValue())
            for (const auto& a : *it->second.arrayValue()) expected.push_back(member(a, "local"));
    }
    EXPECT_EQ(DeviceFacts::ipv4Addresses(), expected);

    // The default route's interface.
    std::optional<std::string> defaultDev;
    // Only the first default route that ip prints is compared. A machine without one leaves
    // defaultDev empty and skips the check.
    for (const auto& route : ipJson("-4 route show default")) {
        defaultDev = member(route, "dev");
        break;
    }
    if (defaultDev) {
        EXPECT_EQ(platform::deviceFacts().defaultRouteInterface(), defaultDev);
    }
}

TEST(DeviceFacts, SpaceAndMemoryAgreeWithStatAndMeminfo) {
    int rc = 0;
    // The format prints the block size, the total blocks and the blocks open to ordinary users.
    // Sizes are in blocks, so 1000 blocks of 4096 bytes make 4096000 bytes.
    std::istringstream fields(support::runCommand("stat -f -c '%S %b %a' /", &rc));
    ASSERT_EQ(rc, 0);
    std::uint64_t blockSize = 0, blocks = 0, available = 0;
    fields >> blockSize >> blocks >> available;
    const auto space = DeviceFacts::fileSystemSpace("/");
    ASSERT_TRUE(space);
    // Compared exactly, since writing files changes the available space but not the total.
    EXPECT_EQ(space->total, blocks * blockSize);
    // Other programs write meanwhile: allow 256 MiB of drift.
    EXPECT_NEAR(static_cast<double>(space->available), static_cast<double>(available * blockSize), 256.0 * (1 << 20));
    EXPECT_FALSE(DeviceFacts::fileSystemSpace("/no/such/folder/here"));

    const auto free = DeviceFacts::freeMemory();
    ASSERT_TRUE(free);
    const double memFree = static_cast<double>(meminfoKiB("MemFree")) * 1024.0;
    // The two readings are taken at different moments, so they may differ by 256 MiB or a tenth of
    // the free memory, whichever is larger. The tenth takes over above 2.5 GiB free: at 8 GiB it
    // allows about 819 MiB.
    EXPECT_NEAR(static_cast<double>(*free), memFree, std::max(256.0 * (1 << 20), memFree * 0.1));

    const auto release = DeviceFacts::kernelRelease();
    ASSERT_TRUE(release);
    // uname ends its output with a line end, which kernelRelease() leaves out, so it is added for
    // the comparison.
    EXPECT_EQ(*release + "\n", support::runCommand("uname -r"));
}
