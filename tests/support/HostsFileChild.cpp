// Child test runs under libnss-wrapper with a hosts file of the test's own.
#include "support/HostsFileChild.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <vector>

extern char** environ;

namespace support {

namespace {
const char* const kChildMarker = "VELMORA_HOSTS_FILE_CHILD";
}

bool inHostsFileChild() {
    const char* v = std::getenv(kChildMarker);
    return v && std::string(v) == "1";
}

std::string hostsFilePath() {
    if (!inHostsFileChild()) return {};
    const char* v = std::getenv("NSS_WRAPPER_HOSTS");
    return v ? v : "";
}

void replaceHostsFile(const std::string& contents) {
    const std::string path = hostsFilePath();
    if (path.empty()) return;
    writeFile(path + ".new", contents);
    std::rename((path + ".new").c_str(), path.c_str());
}

int runCurrentTestWithHostsFile(const std::string& hostsFile) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info) return -1;
    const std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();

    // The environment of the child: ours, with the wrapper added.
    std::vector<std::string> env;
    std::string preload = "libnss_wrapper.so";
    std::string asan = "verify_asan_link_order=0";
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("LD_PRELOAD=", 0) == 0) preload += ":" + entry.substr(11);
        else if (entry.rfind("ASAN_OPTIONS=", 0) == 0) asan = entry.substr(13) + ":" + asan;
        else if (entry.rfind("NSS_WRAPPER_", 0) == 0 || entry.rfind(kChildMarker, 0) == 0) continue;
        else env.push_back(entry);
    }
    env.push_back("LD_PRELOAD=" + preload);
    env.push_back("ASAN_OPTIONS=" + asan);
    env.push_back("NSS_WRAPPER_HOSTS=" + hostsFile);
    // A miss is handed to the C library, which the wrapper would open with
    // RTLD_DEEPBIND; the sanitizer runtime refuses that.
    env.push_back("NSS_WRAPPER_DISABLE_DEEPBIND=1");
    // The wrapper reads at most 100 host entries unless told otherwise.
    env.push_back("NSS_WRAPPER_MAX_HOSTENTS=4096");
    env.push_back(std::string(kChildMarker) + "=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string self = "/proc/self/exe";
    std::vector<char*> argv = {self.data(), const_cast<char*>(filter.c_str()), nullptr};
    std::fflush(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string longHostName(const std::string& prefix) {
    return prefix + "-" + std::string(64, 'x') + ".test";
}

}  // namespace support
