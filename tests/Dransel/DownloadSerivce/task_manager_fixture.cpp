// The task manager tests' fixtures (see task_manager_fixture.hpp).
#include "task_manager_fixture.hpp"

#include "support/ZelDownloadTaskManager_peer.hpp"

#include "libvelmora/msg_pipe/message_pipe.hpp"

#include "base/MainQueue.hpp"

#include <Poco/JSON/Parser.h>

#include <cstdio>

namespace task_test {

namespace msg_pipe = libvelmora::msg_pipe;

namespace {

std::vector<std::string> namesOf(Poco::JSON::Array::Ptr const& files) {
    std::vector<std::string> out;
    // Poco's getArray gives a null pointer when the key is absent, which here counts as no files.
    if (!files) return out;
    for (std::size_t i = 0; i < files->size(); ++i) out.push_back(files->getElement<std::string>(i));
    return out;
}

// Nothing is escaped, so the text must not hold quotes or backslashes if the JSON built from it is
// to parse.
std::string quoted(std::string const& s) { return "\"" + s + "\""; }

}  // namespace

ScriptedEngine::ScriptedEngine() {
    msg_pipe::message_pipe::instance()->set_json_command_runner([this](msg_pipe::json_msg const& request) {
        auto* resp = new msg_pipe::json_resp();
        resp->handler_id = request.handler_id;
        // This must run before the lock below is taken, because reply() locks mutex_ itself and a
        // std::mutex cannot be locked twice by one thread.
        resp->json_text = reply(request.json_text);
        {
            std::lock_guard lock(mutex_);
            // The kind comes from the command that reply() recorded last. The empty check matters
            // because text that fails to parse is not recorded, and back() on an empty vector is
            // undefined.
            if (!commands_.empty() && held_.count(commands_.back().cmd)) {
                heldReplies_.push_back(resp);
                heldChanged_.notify_all();
                // The sender still gets 0, as for an answered command; only the response is
                // missing until releaseHeld().
                return 0;
            }
        }
        msg_pipe::message_pipe::instance()->recv_resp(resp);
        return 0;
    });
}

ScriptedEngine::~ScriptedEngine() {
    // Kept-back responses are delivered first, since the destructor is the last chance to hand
    // over the pointers in heldReplies_.
    releaseHeld();
    msg_pipe::message_pipe::instance()->set_json_command_runner({});
}

void ScriptedEngine::holdReplies(std::set<int> cmds) {
    std::lock_guard lock(mutex_);
    // This replaces the set of kinds but leaves replies already kept back where they are, until
    // releaseHeld().
    held_ = std::move(cmds);
}
void ScriptedEngine::waitForHeld(std::size_t n) {
    std::unique_lock lock(mutex_);
    // There is no time limit, so a test that waits for more replies than will be held blocks
    // forever. It returns at once if n are already there.
    heldChanged_.wait(lock, [&] { return heldReplies_.size() >= n; });
}
void ScriptedEngine::releaseHeld() {
    std::vector<msg_pipe::resp_msg*> replies;
    {
        std::lock_guard lock(mutex_);
        held_.clear();
        // The list is swapped out under the lock and delivered after it, so a receiver that sends
        // a new command can enter the runner without deadlock. With held_ cleared first, that
        // command's reply is not kept back.
        replies.swap(heldReplies_);
    }
    for (auto* resp : replies) msg_pipe::message_pipe::instance()->recv_resp(resp);
}

std::string ScriptedEngine::reply(std::string const& text) {
    Command command;
    command.text = text;
    Poco::JSON::Object::Ptr param;
    try {
        auto const object = Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
        command.cmd = object->getValue<int>("cmd");
        param = object->getObject("param");
    } catch (...) {
        // Text that does not parse, or has no integer "cmd", is answered here and never reaches
        // commands_.
        return R"({"status": 3})";
    }
    std::lock_guard lock(mutex_);
    std::vector<std::string> asked;
    if (command.cmd == 1) {
        auto const task = param->getArray("task_list")->getObject(0);
        // Only the first task of an add is recorded, and for adds key holds the task type rather
        // than a "key_id".
        command.infohash = task->optValue<std::string>("infohash", "");
        command.key = task->getValue<int>("task_type");
    } else if (command.cmd == 2) {
        auto const list = param->getArray("infohash_list");
        for (std::size_t i = 0; i < list->size(); ++i)
            asked.push_back(list->getObject(i)->optValue<std::string>("infohash", ""));
        // The record keeps just the first hash asked for, while the answer below covers the whole
        // list.
        if (!asked.empty()) command.infohash = asked.front();
    } else if (command.cmd == 3) {
        command.infohash = param->optValue<std::string>("infohash", "");
        command.key = param->getValue<int>("key_id");
        command.files = namesOf(param->getArray("file_list"));
    } else if (command.cmd == 4) {
        auto const global = param->getArray("global_params")->getObject(0);
        command.key = global->getValue<int>("key_id");
        command.value = global->getValue<std::int64_t>("value");
    }
    commands_.push_back(command);
    // The check comes after the recording, so tests can still count the commands that get no
    // answer.
    if (silent_.count(command.cmd)) return R"({"status": 2})";
    switch (command.cmd) {
    case 1: {
        // Type 10 answers with the hash set by setLocalHash(), but the error code is still looked
        // up by the hash the command carried, which is empty if it had none.
        std::string const hash = command.key == 10 ? localHash_ : command.infohash;
        auto const it = addErrors_.find(command.infohash);
        int const code = it == addErrors_.end() ? 0 : it->second;
        return R"({"cmd":101,"status":0,"data":{"task_list":[{"infohash":)" + quoted(hash) +
               R"(,"error_code":)" + std::to_string(code) + "}]}}";
    }
    case 2: {
        // Once seed replies are set they answer every query, whatever hashes it names, and the
        // progress table is not consulted.
        if (!seedReplies_.empty()) {
            // With two replies, the indices used are 0, 1, 1, 1 and so on, because the growing
            // seedIndex_ is capped at size minus one.
            std::string const r = seedReplies_[std::min(seedIndex_, seedReplies_.size() - 1)];
            ++seedIndex_;
            return r;
        }
        std::string list;
        auto add = [&](std::string const& e) { list += (list.empty() ? "" : ",") + e; };
        // A query without hashes gets every entry, in hash order. One with hashes gets them in the
        // order asked, and unknown hashes are left out, so the list can be shorter than the
        // request.
        if (asked.empty()) {
            for (auto const& [hash, e] : progress_) add(e);
        } else {
            for (auto const& hash : asked) {
                auto const it = progress_.find(hash);
                if (it != progress_.end()) add(it->second);
            }
        }
        return R"({"cmd":102,"status":0,"data":{"mode":65535,"file_mode":511,"task_info_list":[)" + list + "]}}";
    }
    case 3: {
        auto const it = manageErrors_.find(command.key);
        return R"({"cmd":103,"status":0,"data":{"error_code":)" +
               std::to_string(it == manageErrors_.end() ? 0 : it->second) + "}}";
    }
    // Global parameter commands and any other kind end here with an empty success.
    default:
        return R"({"cmd":104,"status":0,"data":{}})";
    }
}

void ScriptedEngine::setAddError(std::string const& hash, int code) {
    std::lock_guard lock(mutex_);
    addErrors_[hash] = code;
}
void ScriptedEngine::setLocalHash(std::string hash) {
    std::lock_guard lock(mutex_);
    localHash_ = std::move(hash);
}
void ScriptedEngine::setSetFilesError(int code) { setManageError(8, code); }
void ScriptedEngine::setManageError(int key, int code) {
    std::lock_guard lock(mutex_);
    manageErrors_[key] = code;
}
void ScriptedEngine::setProgress(std::string const& hash, std::optional<std::string> e) {
    std::lock_guard lock(mutex_);
    if (e)
        progress_[hash] = *e;
    else
        progress_.erase(hash);
}
void ScriptedEngine::setSeedReplies(std::vector<std::string> replies) {
    std::lock_guard lock(mutex_);
    seedReplies_ = std::move(replies);
    // The index restarts so that a new script is played from its first reply.
    seedIndex_ = 0;
}
void ScriptedEngine::setSilent(std::set<int> cmds) {
    std::lock_guard lock(mutex_);
    silent_ = std::move(cmds);
}
std::vector<Command> ScriptedEngine::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}
void ScriptedEngine::clear() {
    std::lock_guard lock(mutex_);
    commands_.clear();
}
std::vector<Command> ScriptedEngine::of(int cmd, int key) const {
    std::vector<Command> out;
    // commands() returns a copy made under the lock, so the filter runs without holding it. A
    // negative key matches every key.
    for (auto const& c : commands())
        if (c.cmd == cmd && (key < 0 || c.key == key)) out.push_back(c);
    return out;
}

void RecordingStore::updateIntDownloadTask(std::string_view hash, std::string_view key, std::int64_t value) {
    {
        // The write is noted before it is passed on, so it is listed even if the real store
        // throws, and the lock is not held during the database call.
        std::lock_guard lock(mutex_);
        writes_.push_back({std::string(hash), std::string(key), value});
    }
    corbelle::KXDataBase::updateIntDownloadTask(hash, key, value);
}
void RecordingStore::updateBlobDownloadTask(std::string_view hash, std::string_view key,
                                            const corbelle::FileList& value) {
    {
        std::lock_guard lock(mutex_);
        ++blobWrites_;
    }
    corbelle::KXDataBase::updateBlobDownloadTask(hash, key, value);
}
std::vector<RecordingStore::Write> RecordingStore::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}
std::vector<RecordingStore::Write> RecordingStore::writesOf(std::string const& key) const {
    std::vector<Write> out;
    // writes() takes the lock itself, so locking here as well would deadlock.
    for (auto const& w : writes())
        if (w.key == key) out.push_back(w);
    return out;
}
int RecordingStore::blobWrites() const {
    std::lock_guard lock(mutex_);
    return blobWrites_;
}
void RecordingStore::clear() {
    std::lock_guard lock(mutex_);
    writes_.clear();
    blobWrites_ = 0;
}

std::string hashOf(int n) {
    char buffer[41];
    // For n = 255 this prints 38 zeros and "FF", and the first digit then becomes 'A'. An int
    // needs at most eight hex digits, so that overwrite never loses part of n and different
    // numbers give different hashes.
    std::snprintf(buffer, sizeof buffer, "%040X", n);
    std::string out(buffer);
    out[0] = 'A';   // never all digits
    return out;
}

TaskPtr makeTask(int n, std::string const& type, std::vector<std::string> files) {
    auto task = std::make_shared<ZelTaskEntity>();
    task->setInfoHash(hashOf(n));
    task->setType(type);
    task->setName("task" + std::to_string(n));
    task->setCacheurl("http://127.0.0.1:1/" + std::to_string(n));
    task->setSave_Path("/save");
    // The task's size is fixed and is not the sum of its files, which are 10 bytes each.
    task->setSize(1000);
    FileList list;
    for (auto const& name : files) {
        auto file = std::make_shared<ZelTaskFileResp>();
        file->setFile_name(name);
        file->setFile_size(10);
        list.push_back(file);
    }
    task->setFile_list(list);
    task->taskState();
    return task;
}

std::string entry(std::string const& hash, int progress, std::uint64_t lastError, std::vector<std::string> files,
                  int fileSize) {
    std::string list;
    // Every file gets the task's own progress and the same size, so an entry cannot describe files
    // at different stages.
    for (auto const& name : files)
        list += (list.empty() ? "" : ",") + std::string(R"({"file_name":)") + quoted(name) +
                R"(,"file_size":)" + std::to_string(fileSize) + R"(,"file_progress":)" + std::to_string(progress) + "}";
    return R"({"infohash":)" + quoted(hash) + R"(,"download_progress":)" + std::to_string(progress) +
           R"(,"download_speed":100,"last_error":)" + std::to_string(lastError) + R"(,"file_list":[)" + list + "]}";
}

Harness::Harness(bool listenNetwork) : store(dir.file("kestrel.sqlite")), lists(store) {
    bridge_test::setStatisticsHost(0);
    // The observers are registered before the manager is built, so notifications posted during its
    // construction are caught too.
    for (char const* name : {AddTasksNotification, RefreshUINotification, NotEnoughDiskNotification})
        tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            name, [this](platform::Notification const& n) {
                std::lock_guard lock(mutex_);
                names_.push_back(n.name);
            }));
    ZelDownloadTaskManager::Options options;
    // The manager gets plain pointers to the harness's clock and lists, so both must outlive it.
    options.clock = &clock;
    options.lists = &lists;
    // Both lambdas read the harness's fields at each call, so a test can change freeBytes or
    // ipAddress while the manager is running.
    options.freeMemory = [this] { return freeBytes; };
    options.ipAddress = [this] { return ipAddress; };
    options.listenNetwork = listenNetwork;
    manager = std::make_unique<ZelDownloadTaskManager>(std::move(options));
}

Harness::~Harness() {
    // The manager goes first, while the clock, lists and store it uses still exist. The observers,
    // which capture this, are removed next, and the main queue is drained last so that no leftover
    // work reaches the next test.
    manager.reset();
    for (auto token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    platform::mainQueue().runUntilIdle();
}

void Harness::settle() {
    // The manager's work runs first because it can post to the main queue, which is then emptied.
    ZelDownloadTaskManager_peer::settle(*manager);
    platform::mainQueue().runUntilIdle();
}

void Harness::advance(platform::Clock::duration d) {
    clock.advance(d);
    settle();
}

void Harness::start(bool startUnfinished) {
    manager->loadAllTaskStartDownload(startUnfinished);
    settle();
}

std::vector<std::string> Harness::notifications() const {
    std::lock_guard lock(mutex_);
    return names_;
}

void Harness::clearNotifications() {
    std::lock_guard lock(mutex_);
    names_.clear();
}

std::optional<Harness::Row> Harness::row(std::string const& hash) {
    std::optional<Row> out;
    // The whole table is scanned and filtered here. A null column reads as -1, which keeps it
    // apart from a stored 0, while a missing row gives an empty optional.
    store.queryDownloadTaskTable([&](corbelle::ResultSet& rows) {
        while (rows.next())
            if (rows.text("HASH_ID") == hash)
                out = Row{rows.int64("DLD_STATUS").value_or(-1), rows.int64("DLD_PROGRESS").value_or(-1),
                          rows.int64("TASK_S_ID").value_or(-1)};
    });
    return out;
}

}  // namespace task_test
