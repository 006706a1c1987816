// Runs one test in a child process inside a private network namespace of its own
// (unshare -n; unshare -rn when not root), so tests may bring interfaces up, add
// addresses and routes, join multicast groups and send broadcasts without touching
// the machine's own network. The pattern:
//
//   TEST(Suite, Case) {
//       if (!support::inNetNamespaceChild())
//           return support::runCurrentTestInNetNamespace(support::kLoopbackAndDummySetup);
//       ... the real test body, run in the child inside the namespace ...
//   }
//
// Where the system refuses namespaces, the test is skipped with the reason.
#pragma once

#include <string>

namespace support {

// Shell commands that give a fresh namespace "lo" up with multicast and a route for
// 239.0.0.0/8, and a second interface 192.0.2.1/24 (a dummy interface, or one end of
// a veth pair where dummy interfaces are unavailable), up with multicast.
extern const char* const kLoopbackAndDummySetup;
// The name of that second interface.
extern const char* const kDummyInterface;

// True inside the child that runCurrentTestInNetNamespace started.
bool inNetNamespaceChild();

// Runs the current test again in a child of this test program inside a new network
// namespace, after the shell commands `setup` ran there. Prints the child's output,
// fails the current test when the child failed, and skips it when the child skipped
// or namespaces are refused.
void runCurrentTestInNetNamespace(const std::string& setup);

}  // namespace support
