// Runs one test in a child process whose name lookups read a hosts file of the
// test's own, through libnss-wrapper (LD_PRELOAD), so resolver tests need no DNS
// and change no system file. The pattern:
//
//   TEST(Suite, Case) {
//       if (!support::inHostsFileChild()) {
//           support::TempDir dir;
//           support::writeFile(dir.file("hosts"), "127.0.0.2 a.test\n");
//           EXPECT_EQ(0, support::runCurrentTestWithHostsFile(dir.file("hosts")));
//           return;
//       }
//       ... the real test body, run in the child ...
//   }
//
// A name missing from the hosts file falls through to the system's DNS, so tests
// use names with a label longer than 63 characters (see longHostName): the C
// library refuses to put such a name into a DNS query, so a miss fails at once
// and nothing leaves the machine.
#pragma once

#include <string>

namespace support {

// True inside the child that runCurrentTestWithHostsFile started.
bool inHostsFileChild();

// The hosts file of the child (empty outside it). Replace it with
// replaceHostsFile: the wrapper notices a new file (a new inode), not an edit
// within the same second.
std::string hostsFilePath();
void replaceHostsFile(const std::string& contents);

// Runs the current test again in a child of this test program with libnss-wrapper
// reading `hostsFile` (ASan's link-order check switched off for the preload). The
// child's output goes to this process's output. Returns the child's exit status
// (0 when the test passed), or -1 when it could not be run.
int runCurrentTestWithHostsFile(const std::string& hostsFile);

// "<prefix>-" followed by 64 "x" and ".test": a name whose miss never reaches DNS.
std::string longHostName(const std::string& prefix);

}  // namespace support
