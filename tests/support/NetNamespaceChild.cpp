// Child test runs inside a private network namespace.
#include "support/NetNamespaceChild.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace support {

const char* const kDummyInterface = "vm0";

// Where the dummy interface type cannot be created, one end of a veth pair takes the name vm0. Its
// peer vm1 must be up as well, or vm0 would have no carrier.
const char* const kLoopbackAndDummySetup =
    "ip link set lo up multicast on"
    " && ip route add 239.0.0.0/8 dev lo"
    " && { ip link add vm0 type dummy 2>/dev/null"
    "      || { ip link add vm0 type veth peer name vm1 && ip link set vm1 up; }; }"
    " && ip addr add 192.0.2.1/24 broadcast 192.0.2.255 dev vm0"
    " && ip link set vm0 up multicast on";

namespace {

const char* const kChildMarker = "VELMORA_NETNS_CHILD";

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string selfPath() {
    char buf[PATH_MAX + 1] = {};
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

bool inNetNamespaceChild() {
    const char* v = std::getenv(kChildMarker);
    return v && std::string(v) == "1";
}

// Runs the current test again in a child and reports the child's result as its own. The assertion
// and skip macros return only from this function, so the calling test goes on after it unless it
// returns too.
void runCurrentTestInNetNamespace(const std::string& setup) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ASSERT_NE(info, nullptr);

    // Root makes the namespace directly; others need a user namespace around it.
    int rc = -1;
    std::string unshare = "unshare -n";
    std::string why = runCommand("unshare -n true 2>&1", &rc);
    if (rc != 0) {
        unshare = "unshare -rn";
        why += runCommand("unshare -rn true 2>&1", &rc);
    }
    if (rc != 0) GTEST_SKIP() << "network namespaces are refused here, so this test cannot run: " << why;

    const std::string self = selfPath();
    ASSERT_FALSE(self.empty());
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    // The program and filter reach the inner shell as $0 and $1, which spares them a second level
    // of quoting. With exec the exit status is that of the test program.
    const std::string command = std::string(kChildMarker) + "=1 " + unshare + " sh -c " +
                                quote("set -e; " + setup + "; exec \"$0\" \"$1\"") + " " + quote(self) + " " +
                                quote(filter) + " 2>&1";
    const std::string output = runCommand(command, &rc);
    std::cout << "---- child in a private network namespace ----\n" << output << "---- end of child ----\n";
    if (rc == 0 && output.find("[  SKIPPED ]") != std::string::npos)
        GTEST_SKIP() << "the child skipped the test";
    EXPECT_EQ(rc, 0) << "the child failed (output above)";
    // GoogleTest also exits with 0 when the filter matches nothing, so the status alone does not
    // prove that the test ran.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << "the child ran no test";
}

}  // namespace support
