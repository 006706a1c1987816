// Fixtures of the task manager's tests: a scripted engine on the message pipe that
// answers each JSON command by its kind (adds, manage commands, queries from a
// per-task progress table, global parameters) and records every command; a store that
// records its column writes; and a harness that builds a download task manager on a
// virtual clock, its own lists and store, and a recorder of the main queue's
// notifications.
#pragma once

#include "DownloadSerivce/ZelDownloadTaskManager.hpp"

#include "Corbelle/store/KXDataBase.hpp"
#include "base/Clock.hpp"
#include "base/NotificationCenter.hpp"
#include "support/TempDir.hpp"

#include "bridge_fixture.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace libvelmora::msg_pipe {
struct resp_msg;
}

namespace task_test {

// One recorded command: its "cmd", "key_id" (manage) or the global parameter's id and
// value, its info-hash and file names where it has them.
struct Command {
    int cmd = 0;
    int key = 0;
    std::int64_t value = 0;
    std::string infohash;
    std::vector<std::string> files;
    std::string text;
};

class ScriptedEngine {
public:
    ScriptedEngine();
    ~ScriptedEngine();

    // Add replies: error_code per info-hash (0 by default); the hash a local-torrent add
    // answers with.
    void setAddError(std::string const& hash, int code);
    void setLocalHash(std::string hash);
    // error_code of manage 8 (0 by default).
    void setSetFilesError(int code);
    // error_code of this manage key (0 by default).
    void setManageError(int key, int code);
    // The task's entry in the full query reply (a JSON object text); none: no entry.
    void setProgress(std::string const& hash, std::optional<std::string> entry);
    // Seed query replies, used in order (the last one repeats).
    void setSeedReplies(std::vector<std::string> replies);
    // Commands of these kinds get no answer (status 2) while set.
    void setSilent(std::set<int> cmds);
    // Replies to commands of these kinds are kept back (the engine is slow to answer)
    // until releaseHeld(), which sends them and holds nothing more; waitForHeld blocks
    // until n replies are kept back.
    void holdReplies(std::set<int> cmds);
    void waitForHeld(std::size_t n);
    void releaseHeld();

    std::vector<Command> commands() const;
    void clear();
    // Only the commands of this kind (and manage key, when given).
    std::vector<Command> of(int cmd, int key = -1) const;

private:
    std::string reply(std::string const& text);

    mutable std::mutex mutex_;
    std::vector<Command> commands_;
    std::map<std::string, int> addErrors_;
    std::string localHash_;
    std::map<int, int> manageErrors_;   // by key_id
    std::map<std::string, std::string> progress_;
    std::vector<std::string> seedReplies_;
    std::size_t seedIndex_ = 0;
    std::set<int> silent_;
    std::set<int> held_;
    std::vector<libvelmora::msg_pipe::resp_msg*> heldReplies_;
    std::condition_variable heldChanged_;
};

// A store that records its integer and blob column writes.
class RecordingStore : public corbelle::KXDataBase {
public:
    using corbelle::KXDataBase::KXDataBase;
    struct Write {
        std::string hash, key;
        std::int64_t value;
    };
    void updateIntDownloadTask(std::string_view hash, std::string_view key, std::int64_t value) override;
    void updateBlobDownloadTask(std::string_view hash, std::string_view key, const corbelle::FileList& value) override;
    std::vector<Write> writes() const;
    std::vector<Write> writesOf(std::string const& key) const;
    int blobWrites() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Write> writes_;
    int blobWrites_ = 0;
};

// A task of this type and hash (40 hex digits made from `n`), state 0.
TaskPtr makeTask(int n, std::string const& type = "http", std::vector<std::string> files = {});
std::string hashOf(int n);
// A query entry for a task.
std::string entry(std::string const& hash, int progress, std::uint64_t lastError = 0,
                  std::vector<std::string> files = {}, int fileSize = 10);

struct Harness {
    // `listenNetwork`: the manager installs its own reachability listener (the
    // machine's, or the test's network namespace's), as the application's does.
    explicit Harness(bool listenNetwork = false);
    ~Harness();
    // Runs the queue and the timers due now, then the main queue's notifications.
    void settle();
    // Moves the virtual clock and settles.
    void advance(platform::Clock::duration d);
    // Notification names delivered so far on the main queue, in order.
    std::vector<std::string> notifications() const;
    void clearNotifications();
    // A stored row read back: DLD_STATUS, DLD_PROGRESS, TASK_S_ID; none without a row.
    struct Row {
        std::int64_t status, progress, sid;
    };
    std::optional<Row> row(std::string const& hash);
    void start(bool startUnfinished = true);

    bridge_test::BridgeGuard guard;
    support::TempDir dir;
    platform::VirtualClock clock;
    ScriptedEngine engine;
    RecordingStore store;
    ZelTaskManager lists;
    std::string ipAddress = "10.0.0.100";
    std::uint64_t freeBytes = 5ull << 40;
    std::unique_ptr<ZelDownloadTaskManager> manager;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    std::vector<platform::NotificationCenter::ObserverToken> tokens_;
};

}  // namespace task_test
