// One instance per user over a Unix socket: a second instance's files reach the running
// one's handler on the main queue, only existing regular files named by absolute paths;
// the socket is private; a stale socket is replaced; oversized and unterminated
// messages are dropped; an empty message only reactivates. A second brivano whose
// hand-over is not taken, or whose engine does not start, starts nothing and says why.
#include "Brivano/classes/main/SingleInstance.hpp"

#include "base/MainQueue.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <fcntl.h>
#include <functional>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

extern char** environ;

namespace {
struct Received {
    std::vector<std::vector<std::string>> messages;
    SingleInstance::Handler handler() {
        return [this](std::vector<std::string> paths) { messages.push_back(std::move(paths)); };
    }
    // Drives the main queue until `count` messages arrived (bounded only as a safety net).
    bool waitFor(std::size_t count) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (messages.size() < count && std::chrono::steady_clock::now() < end) platform::mainQueue().runFor(20ms);
        return messages.size() >= count;
    }
};



// Sends raw bytes as a client would, then ends the stream.
void sendRaw(const std::string& socketPath, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break; // the listener may stop reading an oversized message
        done += std::size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    char reply[8];
    while (::read(fd, reply, sizeof reply) > 0) {
    }
    ::close(fd);
}

// How many threads of this process carry `name` (/proc/self/task/*/comm).
int threadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}
} // namespace

// The listener is a named thread of its own while the instance is primary, and is
// stopped and joined with the object.
TEST(SingleInstance, TheListenerIsANamedThreadEndedWithTheObject) {
    const support::TempDir scratch;
    ASSERT_EQ(threadsNamed("single-instance"), 0);
    {
        Received got;
        SingleInstance first(scratch.path());
        EXPECT_EQ(threadsNamed("single-instance"), 0) << "no listener before becomePrimary";
        ASSERT_TRUE(first.becomePrimary(got.handler()));
        // The thread names itself as it starts.
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (threadsNamed("single-instance") == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(threadsNamed("single-instance"), 1);
    }
    EXPECT_EQ(threadsNamed("single-instance"), 0);
}

TEST(SingleInstance, ASecondInstanceHandsOverExistingRegularFilesOnly) {
    const support::TempDir scratch;
    const std::filesystem::path dir = scratch.path();
    std::ofstream(dir / "a.mp4") << "x";
    std::ofstream(dir / "b.mkv") << "x";
    std::filesystem::create_directories(dir / "folder.mp4");
    Received got;
    SingleInstance first(dir.string());
    ASSERT_TRUE(first.becomePrimary(got.handler()));
    struct stat st {};
    ASSERT_EQ(::stat(first.socketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    SingleInstance second(dir.string());
    EXPECT_FALSE(second.becomePrimary(got.handler())); // the first holds the lock
    const std::vector<std::string> given = {(dir / "a.mp4").string(), (dir / "missing.mp4").string(),
                                            (dir / "folder.mp4").string(), (dir / "b.mkv").string()};
    ASSERT_TRUE(second.handOver(given, 10s));
    ASSERT_TRUE(second.handOver({}, 10s)); // a reactivation only
    ASSERT_TRUE(got.waitFor(2));
    EXPECT_EQ(got.messages[0], (std::vector<std::string>{(dir / "a.mp4").string(), (dir / "b.mkv").string()}));
    EXPECT_TRUE(got.messages[1].empty());
}

// Only files the user can read, as the open panel would offer them: not a file the user
// may not read, not the kernel's view files (/proc/self/mem names the receiving
// process's own memory, /proc/self/environ its environment), whatever their mode.
TEST(SingleInstance, OnlyFilesTheUserCanReadAreTaken) {
    const support::TempDir scratch;
    const std::filesystem::path dir = scratch.path();
    std::ofstream(dir / "a.mp4") << "x";
    std::ofstream(dir / "empty.mp4");
    std::ofstream(dir / "locked.mp4") << "x";
    std::filesystem::permissions(dir / "locked.mp4", std::filesystem::perms::none);
    Received got;
    SingleInstance first(dir.string());
    ASSERT_TRUE(first.becomePrimary(got.handler()));
    std::vector<std::string> given = {(dir / "a.mp4").string(), (dir / "locked.mp4").string(), "/proc/self/mem",
                                      "/proc/self/environ", (dir / "empty.mp4").string()};
    if (std::filesystem::exists("/sys/class/net/lo/mtu")) given.push_back("/sys/class/net/lo/mtu");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(first.handOver(given, 10s));
    ASSERT_TRUE(got.waitFor(1));
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The superuser reads a file of mode 000; anyone else does not.
    std::vector<std::string> expected = {(dir / "a.mp4").string()};
    if (::geteuid() == 0) expected.push_back((dir / "locked.mp4").string());
    expected.push_back((dir / "empty.mp4").string());
    EXPECT_EQ(got.messages[0], expected);
    EXPECT_NE(log.find("dropped a handed-over path that is not a file the user can read"), std::string::npos) << log;
}

// A running instance that takes no hand-over (here a silent process of the same user
// holding the lock and the socket): a second brivano says so and ends without starting
// anything, above all not a second engine on the same HOME.
TEST(SingleInstance, ASecondBrivanoWhoseHandOverIsNotTakenStartsNothing) {
    const support::TempDir scratch;
    const std::filesystem::path runtime = scratch.path();
    support::TempDir home;
    SingleInstance names(runtime.string());
    const int lock = ::open(names.lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, names.socketPath().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 8), 0); // connections wait in the queue; none is taken

    int exitCode = -1;
    const std::string output = support::runCommand("HOME='" + home.path() + "' XDG_RUNTIME_DIR='" + runtime.string() +
                                                       "' QT_QPA_PLATFORM=offscreen timeout 90 '" BRIVANO_PROGRAM "' 2>&1",
                                                   &exitCode);
    ::close(silent);
    ::close(lock);
    EXPECT_NE(exitCode, 0) << output;
    EXPECT_NE(exitCode, 124) << "still running after 90 s:\n" << output;
    EXPECT_NE(output.find("brivano: another brivano is running but did not answer; not starting a second one"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("VelmoraService Start"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/Documents/kxkernel")) << "an engine started";
}

// Starts `argv` with this process's environment, `env` ("NAME=value" each) set over it,
// its output dropped; its process id.
pid_t spawnQuiet(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<std::string> envText = env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const bool overridden = std::any_of(env.begin(), env.end(), [&entry](const std::string& set) {
            return entry.compare(0, set.find('=') + 1, set, 0, set.find('=') + 1) == 0;
        });
        if (!overridden) envText.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()), 0) << argv[0];
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// What holds (or spoils) the engine folder of a HOME when a brivano starts from another
// session (its own runtime folder, so no hand-over socket to find).
struct EngineFolderCase {
    const char* name;
    // Makes the case for `home`: a process that holds the folder (its id), or -1.
    std::function<pid_t(const std::string& home)> make;
    // The line the brivano must write, given the HOME's engine folder and the holder.
    std::function<std::string(const std::string& folder, pid_t holder)> line;
};

// A brivano whose engine does not start says why, names the program that holds the
// HOME (another brivano, from another session; a dransel-host) or why the engine folder
// cannot be used, and exits 1 before any window or engine of its own.
TEST(SingleInstance, ABrivanoWhoseEngineDoesNotStartNamesTheCause) {
    const auto heldBy = [](const std::string& home, pid_t pid) {
        // Running once its engine holds the folder and has named itself there.
        const std::string folder = home + "/Documents/kxkernel";
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream note(folder + "/kxkernel.lock");
            std::string written;
            std::getline(note, written);
            if (written == std::to_string(pid)) return pid;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "process " << pid << " did not take " << folder;
        return pid;
    };
    int lockHeld = -1;
    const std::vector<EngineFolderCase> cases = {
        {"another brivano, from another session",
         [&](const std::string& home) {
             const std::string runtime = home + "/first-session";
             std::filesystem::create_directories(runtime);
             ::chmod(runtime.c_str(), 0700);
             return heldBy(home, spawnQuiet({BRIVANO_PROGRAM}, {"HOME=" + home, "XDG_RUNTIME_DIR=" + runtime,
                                                                 "QT_QPA_PLATFORM=offscreen"}));
         },
         [](const std::string&, pid_t holder) {
             return "brivano: another brivano is already running with this home folder (process " +
                    std::to_string(holder) + ", from another session); not starting a second one";
         }},
        {"a dransel-host",
         [&](const std::string& home) { return heldBy(home, spawnQuiet({DRANSEL_HOST_PROGRAM}, {"HOME=" + home})); },
         [](const std::string&, pid_t holder) {
             return "brivano: a dransel-host (process " + std::to_string(holder) +
                    ") runs the engine of this home folder; not starting a second engine beside it";
         }},
        {"a process that names no holder",
         [&](const std::string& home) {
             const std::string folder = home + "/Documents/kxkernel";
             std::filesystem::create_directories(folder);
             lockHeld = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             EXPECT_EQ(::flock(lockHeld, LOCK_EX | LOCK_NB), 0);
             return pid_t(-1);
         },
         [](const std::string& folder, pid_t) {
             return "brivano: not started: another engine runs on " + folder +
                    "; two engines on one folder would spoil each other's downloads";
         }},
        {"a file in the engine folder's place",
         [](const std::string& home) {
             std::ofstream(home + "/Documents/kxkernel") << "not a folder";
             return pid_t(-1);
         },
         [](const std::string& folder, pid_t) {
             return "brivano: not started: cannot open the engine folder " + folder + ": Not a directory";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const support::TempDir runtime;
        support::TempDir home;
        support::engineHomeWithoutUpnp(home.path());
        const pid_t holder = c.make(home.path());
        int exitCode = -1;
        const std::string output = support::runCommand("HOME='" + home.path() + "' XDG_RUNTIME_DIR='" +
                                                           runtime.path() + "' QT_QPA_PLATFORM=offscreen timeout 90 '" +
                                                           BRIVANO_PROGRAM "' 2>&1",
                                                       &exitCode);
        if (holder > 0) {
            ::kill(holder, SIGTERM);
            ::waitpid(holder, nullptr, 0);
        }
        if (lockHeld >= 0) ::close(lockHeld);
        lockHeld = -1;
        EXPECT_EQ(exitCode, 1) << output;
        EXPECT_NE(output.find(c.line(home.path() + "/Documents/kxkernel", holder) + "\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("VelmoraService Start"), std::string::npos) << output;
        EXPECT_EQ(output.find("listening http://"), std::string::npos) << output;
    }
}

TEST(SingleInstance, BadMessagesAreDroppedAndTheListenerGoesOn) {
    const support::TempDir scratch;
    const std::filesystem::path dir = scratch.path();
    std::ofstream(dir / "a.mp4") << "x";
    const std::string a = (dir / "a.mp4").string();
    Received got;
    SingleInstance first(dir.string());
    ASSERT_TRUE(first.becomePrimary(got.handler()));

    sendRaw(first.socketPath(), std::string(SingleInstance::kMaxMessage + 1, 'x')); // too long: nothing
    std::string many;
    for (std::size_t i = 0; i < SingleInstance::kMaxPaths + 5; ++i) many += a + std::string(1, '\0');
    sendRaw(first.socketPath(), many);                                          // beyond the count: cut
    sendRaw(first.socketPath(), a + std::string(1, '\0') + "relative.mp4" + std::string(1, '\0') + a); // unterminated tail
    ASSERT_TRUE(got.waitFor(2));
    EXPECT_EQ(got.messages[0].size(), SingleInstance::kMaxPaths);
    EXPECT_EQ(got.messages[1], (std::vector<std::string>{a}));
    ASSERT_TRUE(first.handOver({a}, 10s)); // still listening
    ASSERT_TRUE(got.waitFor(3));
    EXPECT_EQ(got.messages[2], (std::vector<std::string>{a}));
}

TEST(SingleInstance, AStaleSocketIsReplacedAndNoneAnswersWithoutARunningInstance) {
    const support::TempDir scratch;
    const std::filesystem::path dir = scratch.path();
    SingleInstance probe(dir.string());
    EXPECT_FALSE(probe.handOver({}, 0ms)); // nobody runs
    {
        // A socket left by an instance that died: bound, nobody listening or locking.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, probe.socketPath().c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    EXPECT_FALSE(probe.handOver({}, 0ms));
    Received got;
    {
        SingleInstance first(dir.string());
        ASSERT_TRUE(first.becomePrimary(got.handler()));
        ASSERT_TRUE(probe.handOver({}, 10s));
        ASSERT_TRUE(got.waitFor(1));
    }
    // The instance ended: its socket is gone and the lock is free again.
    EXPECT_FALSE(std::filesystem::exists(probe.socketPath()));
    SingleInstance next(dir.string());
    EXPECT_TRUE(next.becomePrimary(got.handler()));
}
