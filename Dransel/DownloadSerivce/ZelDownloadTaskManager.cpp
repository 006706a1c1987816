// The download task manager: start-up, the waiting queue of three, the progress and
// free-memory timers, network changes, seed queries, deletion, reordering and the
// player's file lookup.
#include "ZelDownloadTaskManager.hpp"

#include "NetworkManager.hpp"
#include "ZelDownloadService.hpp"

#include "Corbelle/device/ZelDeviceInfo.hpp"
#include "base/Clock.hpp"
#include "base/MainQueue.hpp"
#include "base/NotificationCenter.hpp"
#include "base/SerialQueue.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/utility/memory_units.hpp"

#include <boost/format.hpp>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <unordered_map>

using namespace std::chrono_literals;

namespace {
// The diagnostic log's task manager module ("[taskmgr component]", switched on by the
// engine setting enable_task_dump).
constexpr int kTaskManagerLogModule = 11;

constexpr auto kQueryPeriod = 1s;
constexpr auto kMemoryPeriod = 60s;
constexpr auto kOrderWriteDelay = 8s;
constexpr auto kSeedRetry = 500ms;
constexpr auto kSeedLimit = 120s;

std::string lowered(OptionalText const& type) {
    std::string out = type.value_or(std::string());
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The first reply for this info-hash (letter case ignored).
std::shared_ptr<ZelQueryTaskResp> getQueryTaskRespInfo(ZelDownloadService::Replies const& replies,
                                                       OptionalText const& hashId) {
    for (auto const& reply : replies)
        if (reply && sameHash(reply->hashId(), hashId)) return reply;
    return nullptr;
}

// Whether the replies name the task's files one for one in the same order, each name
// once: then each file's replies are the one in its place. The common case (the engine
// lists a task's files in its own order every tick), checked without copying a name.
// Equal name hashes count as a repeat: a rare collision only takes the general path.
bool repliesMatchInPlace(FileList const& replies, FileList const& files) {
    if (replies.size() != files.size()) return false;
    std::vector<std::size_t> hashes;
    hashes.reserve(replies.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
        if (!replies[i] || !files[i] || !replies[i]->sameFileNameAs(*files[i])) return false;
        hashes.push_back(replies[i]->fileNameHash());
    }
    std::sort(hashes.begin(), hashes.end());
    return std::adjacent_find(hashes.begin(), hashes.end()) == hashes.end();
}

// The task's files, in their order, each replaced by every file reply of the same name.
FileList convertResplistToTasklist(FileList const& replies, FileList const& files) {
    if (repliesMatchInPlace(replies, files)) return replies;
    std::unordered_multimap<std::string, std::shared_ptr<ZelTaskFileResp>> byName;
    byName.reserve(replies.size());
    for (auto const& reply : replies)
        if (reply) byName.emplace(reply->file_name().value_or(std::string()), reply);
    FileList out;
    out.reserve(files.size());
    for (auto const& file : files) {
        auto const name = file ? file->file_name() : std::nullopt;
        if (!name) continue;
        // equal_range gives no order among equal keys; the reply order is kept below.
        auto range = byName.equal_range(*name);
        if (range.first == range.second) continue;
        if (std::next(range.first) == range.second) {
            out.push_back(range.first->second);
            continue;
        }
        for (auto const& reply : replies)
            if (reply && reply->file_name() == name) out.push_back(reply);
    }
    return out;
}

// Whether two file lists store the same FILE_LIST bytes (name, size cut, URL, id).
bool sameStoredFiles(FileList const& a, FileList const& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (!a[i] || !b[i] || !a[i]->storesSameAs(*b[i])) return false;
    }
    return true;
}

ZelQueryTask queryItem(OptionalText const& hash) {
    ZelQueryTask item;
    item.infohash = hash;
    return item;
}

}  // namespace


struct ZelDownloadTaskManager::SeedQuery {
    std::vector<ZelQueryTask> items;
    TaskPtr task;
    EntityCompletion completion;
    platform::Clock::steady_time started;
};

// ---------------------------------------------------------------------------------------

platform::SerialQueue& dispatch_get_task_queue() {
    static platform::SerialQueue* queue = new platform::SerialQueue("task queue");
    return *queue;
}

ZelDownloadTaskManager& ZelDownloadTaskManager::sharedInstance() {
    static ZelDownloadTaskManager* instance = [] {
        Options options;
        options.queue = &dispatch_get_task_queue();
        return new ZelDownloadTaskManager(std::move(options));
    }();
    return *instance;
}

ZelDownloadTaskManager::ZelDownloadTaskManager(Options options)
    : options_(std::move(options)),
      ownQueue_(options_.queue   ? nullptr
                : options_.clock ? std::make_unique<platform::SerialQueue>("task queue", *options_.clock)
                                 : std::make_unique<platform::SerialQueue>("task queue")),
      queue_(options_.queue ? options_.queue : ownQueue_.get()),
      clock_(options_.clock ? *options_.clock : queue_->queueClock()),
      lists_(options_.lists ? options_.lists : &ZelTaskManager::sharedInstance()),
      downloadService_(ZelDownloadService::sharedInstance()) {
    if (!options_.freeMemory) options_.freeMemory = [] { return corbelle::ZelDeviceInfo::freeMemoryCapacity(); };
    if (!options_.ipAddress) options_.ipAddress = [] { return corbelle::ZelDeviceInfo::getIPAddress(); };
    currentIpAddress_ = options_.ipAddress();
    if (options_.listenNetwork) {
        netManager_ = std::make_unique<NetworkManager>();
        netManager_->listenAlter([this](bool reachable) { listenNetwork(reachable); });
    }
}

ZelDownloadTaskManager::~ZelDownloadTaskManager() {
    netManager_.reset();
    {
        // Once cancelled no tick starts; one running now finishes before the sync below.
        std::lock_guard lock(timerMutex_);
        for (platform::Timer* timer : {&queryTimer_, &memoryTimer_, &orderTimer_}) timer->cancel();
        for (auto& timer : seedTimers_) timer.cancel();
        seedTimers_.clear();
    }
    queue_->sync([] {});
    ownQueue_.reset();
}

void ZelDownloadTaskManager::onQueue(std::function<void()> body) {
    if (queue_->isCurrent())
        body();
    else
        queue_->async(std::move(body));
}

// ---- timers ----

// Both periodic timers tick first at once, then every period, on the task queue; each
// starts only when it is not running.
void ZelDownloadTaskManager::startTimers() {
    startQueryTimer();
    std::lock_guard lock(timerMutex_);
    if (!memoryTimer_.isActive())
        memoryTimer_ = queue_->repeat(platform::Clock::duration::zero(), kMemoryPeriod, [this] { sendKernelMacMemory(); });
}

void ZelDownloadTaskManager::startQueryTimer() {
    std::lock_guard lock(timerMutex_);
    if (!queryTimer_.isActive())
        queryTimer_ = queue_->repeat(platform::Clock::duration::zero(), kQueryPeriod, [this] { queryTask(); });
}

void ZelDownloadTaskManager::stopQueryTimer() {
    std::lock_guard lock(timerMutex_);
    queryTimer_.cancel();
}

void ZelDownloadTaskManager::stopTimers() {
    std::lock_guard lock(timerMutex_);
    queryTimer_.cancel();
    memoryTimer_.cancel();
}

std::uint32_t ZelDownloadTaskManager::freeMemoryKiB(std::uint64_t bytes) {
    return libvelmora::utility::free_memory_kib(bytes);
}

std::uint32_t ZelDownloadTaskManager::localIPAddressStringToInt(std::string const& address) {
    in_addr parsed{};
    if (address.empty() || ::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return 0;
    return parsed.s_addr;
}

void ZelDownloadTaskManager::sendKernelMacMemory() {
    downloadService_.setFreeMemeroy(static_cast<int>(freeMemoryKiB(options_.freeMemory())));
}

// ---- start-up ----

void ZelDownloadTaskManager::loadAllTaskStartDownload(bool startUnfinished) {
    queue_->async([this, startUnfinished] {
        lists_->loadAllTasks();
        lists_->queryTaskFromDatabase();
        attached_ = true;
        // Engine tasks the lists do not know (seed adds never followed up) leave the
        // engine; their files stay.
        downloadService_.queryTask({}, [this](ZelDownloadService::Replies replies) {
            for (auto const& reply : replies) {
                if (!reply || !reply->hashId()) continue;
                if (lists_->findTaskWithHashId(*reply->hashId())) continue;
                downloadService_.deleteTaskWithHashID(reply->hashId(), false, reply->file_list());
            }
        });
        ZelTaskManager::notifyAddTasks();
        if (startUnfinished) {
            auto const unfinished = lists_->downloadUnFinishedTasks();
            std::size_t next = 0;
            for (; next < unfinished.size() && !lists_->isOverMaxNumOfDownloadingTask(); ++next)
                prepareDownloadTask(unfinished[next]);
            // Three download now and nothing else changes the lists meanwhile: every
            // further task only becomes waiting, without an engine command. Their rows
            // are written in one store transaction, not with a journal sync each, so a
            // long list reaches its start-up state in a fraction of the time.
            if (next < unfinished.size()) {
                lists_->writeTogether([&] {
                    for (; next < unfinished.size(); ++next) prepareDownloadTask(unfinished[next]);
                });
            }
        } else {
            for (auto const& task : lists_->downloadUnFinishedTasks()) {
                task->setDownloadSpeed(0);
                task->setDownloadState(DownloadTaskStatePaused);
                downloadService_.stopTaskWithHashID(task->infoHash(), task->file_list());
                lists_->stopTask(task);
            }
        }
        // Tasks still downloading from the last run are asked about from the first second.
        if (!lists_->downloadingTasks().empty()) startTimers();
    });
}

// ---- adding, sending, starting ----

void ZelDownloadTaskManager::addTask(TaskPtr const& task) {
    if (!task) return;
    queue_->async([this, task] {
        if (!attached()) return;
        lists_->saveTask(task);
        prepareDownloadTask(task);
        ZelTaskManager::notifyAddTasks();
    });
}

bool ZelDownloadTaskManager::prepareDownloadTask(TaskPtr const& task) {
    if (!task || !attached() || task->downloadState() == DownloadTaskStateDownloading) return true;
    if (lists_->isOverMaxNumOfDownloadingTask()) {
        lists_->waitingTask(task);
        return true;
    }
    lists_->startTask(task);
    return downloadTaskOnQueue(task);
}

void ZelDownloadTaskManager::downloadTask(TaskPtr const& task) {
    if (!task) return;
    onQueue([this, task] { downloadTaskOnQueue(task); });
}

bool ZelDownloadTaskManager::downloadTaskOnQueue(TaskPtr const& task) {
    if (!attached()) return true;
    // Set by the completion, which runs inside the call and only when the engine answered.
    bool answered = false;
    auto const outcome = [this, task, &answered](bool taken) {
        if (taken) {
            answered = runingTask(task);
        } else {
            answered = true;
            failTaskToStart(task);
        }
    };
    std::string const type = lowered(task->type());
    if (type == "bt" || type == "magnet" || type == "local_bt") {
        if (task->downloadState() == DownloadTaskStateNoDiskSpace) {
            lists_->keepDownloading(task);
            return runingTask(task);
        }
        downloadService_.setDownloadTashWithhashId(task->infoHash(), task->save_Path(), task->file_list(), outcome);
    } else if (type == "http" || type == "ftp" || type == "zel") {
        downloadService_.addTaskInfohash(task->infoHash(), task->cacheurl(), task->save_Path(), task->cacheurl(),
                                         task->taskState(), outcome);
    } else {
        return true;   // nothing the engine could be asked
    }
    return answered;
}

void ZelDownloadTaskManager::failTaskToStart(TaskPtr const& task) {
    lists_->downloadTaskFailed(task, DownloadTaskStateFailed);
    ZelTaskManager::notifyUIRefresh(task);
    startWatingTask();
}

bool ZelDownloadTaskManager::runingTask(TaskPtr const& task) {
    if (task->downloadState() == DownloadTaskStateFinished)
        lists_->restartFinishedTask(task);
    else
        lists_->startTask(task);
    bool const taken = downloadService_.startTaskWithHashID(task->infoHash(), false, task->file_list());
    if (taken) task->setLast_error(0);
    startTimers();
    return taken;
}

void ZelDownloadTaskManager::refuseCommand(TaskPtr const& task, std::uint64_t state) {
    if (task->downloadState() != state) {
        switch (state) {
        case DownloadTaskStatePaused: lists_->stopTask(task); break;
        case DownloadTaskStateWaiting: lists_->waitingTask(task); break;
        case DownloadTaskStateNoDiskSpace:
        case DownloadTaskStateFailed: lists_->downloadTaskFailed(task, state); break;
        case DownloadTaskStateDownloading: lists_->startTask(task); break;
        default: task->setDownloadState(state); break;
        }
    }
    task->setCommandRefused(true);
    ZelTaskManager::notifyUIRefresh(task);
}

void ZelDownloadTaskManager::startTask(TaskPtr const& task) {
    if (!task) return;
    queue_->async([this, task] { startTaskOnQueue(task); });
}

void ZelDownloadTaskManager::startTaskOnQueue(TaskPtr const& task) {
    if (!attached() || task->downloadState() == DownloadTaskStateDownloading) return;
    if (lists_->isOverMaxNumOfDownloadingTask()) {
        auto const downloading = lists_->downloadingTasks();
        auto const& earliest = downloading.back();
        if (downloadService_.stopTaskWithHashID(earliest->infoHash(), earliest->file_list())) {
            lists_->waitingTask(earliest);
            ZelTaskManager::notifyUIRefresh(earliest);
        }
    }
    if (startAsked(task)) ZelTaskManager::notifyUIRefresh(task);
}

bool ZelDownloadTaskManager::startAsked(TaskPtr const& task) {
    std::uint64_t const before = task->downloadState();
    if (!prepareDownloadTask(task)) {
        refuseCommand(task, before);
        return false;
    }
    task->setCommandRefused(false);
    return true;
}

void ZelDownloadTaskManager::startTaskWithInfoHash(std::string const& infoHash) {
    if (!attached()) return;
    if (auto task = lists_->findTaskWithHashId(infoHash)) startTask(task);
}

void ZelDownloadTaskManager::startTasks(TaskList tasks, Completion completion) {
    queue_->async([this, tasks = std::move(tasks), completion = std::move(completion)] {
        if (!attached()) return;
        for (auto const& task : tasks)
            if (task) startAsked(task);
        if (completion) completion();
    });
}

void ZelDownloadTaskManager::stopTask(TaskPtr const& task) {
    if (!task) return;
    queue_->async([this, task] {
        if (!attached() || !pauseAsked(task, true)) return;
        ZelTaskManager::notifyUIRefresh(task);
        startWatingTask();
    });
}

bool ZelDownloadTaskManager::pauseAsked(TaskPtr const& task, bool tellEngine) {
    // A task the engine runs pauses only when the engine takes the stop.
    bool const taken = !tellEngine || downloadService_.stopTaskWithHashID(task->infoHash(), task->file_list());
    if (!taken && task->isDownloading()) {
        refuseCommand(task, DownloadTaskStateDownloading);
        return false;
    }
    task->setCommandRefused(false);
    lists_->stopTask(task);
    return true;
}

void ZelDownloadTaskManager::stopTasks(TaskList tasks, Completion completion) {
    queue_->async([this, tasks = std::move(tasks), completion = std::move(completion)] {
        if (!attached()) return;
        for (auto const& task : tasks)
            if (task) pauseAsked(task, task->isDownloading());
        if (completion) completion();
    });
}

void ZelDownloadTaskManager::startWatingTask() {
    if (!attached()) return;
    for (auto const& task : lists_->downloadUnFinishedTasks())
        if (task->downloadState() == DownloadTaskStateWaiting) prepareDownloadTask(task);
}

void ZelDownloadTaskManager::startFailedTask() {
    if (!attached()) return;
    for (auto const& task : lists_->downloadUnFinishedTasks())
        if (task->downloadState() == DownloadTaskStateFailed) prepareDownloadTask(task);
}

void ZelDownloadTaskManager::release_kernel() {
    stopTimers();
    downloadService_.release_kernel();
}

// ---- progress ----

void ZelDownloadTaskManager::queryTask() {
    if (!attached()) return;
    auto const downloading = lists_->downloadingTasks();
    if (downloading.empty()) {
        stopTimers();
        return;
    }
    std::vector<ZelQueryTask> items;
    items.reserve(downloading.size());
    for (auto const& task : downloading) items.push_back(queryItem(task->infoHash()));
    downloadService_.queryTask(std::move(items), [this](ZelDownloadService::Replies replies) {
        // Tasks still under way: their rows are written together after the loop (one
        // store transaction per tick), then the screen is told.
        std::vector<std::pair<TaskPtr, bool>> progressed;
        for (auto const& task : lists_->downloadingTasks()) {
            auto const reply = getQueryTaskRespInfo(replies, task->infoHash());
            // Each task's progress at each tick: a diagnostic line, never the terminal's.
            if (libvelmora::logger::if_dump(kTaskManagerLogModule))
                libvelmora::logger::dump(kTaskManagerLogModule,
                                         boost::format("download_progress -- %1%|") %
                                             (reply ? static_cast<long>(reply->download_progress()) : 0L));
            if (!reply) {
                downloadTaskOnQueue(task);
                continue;
            }
            if (reply->last_error() == kNetworkDownError) {
                // The engine takes the network as down and holds the task: the row says
                // so, as on a network change, and the task goes on when the network does.
                task->setDownloadSpeed(0);
                task->setDownloadState(DownloadTaskStateNetworkLost);
                ZelTaskManager::notifyUIRefresh(task);
                continue;
            }
            if (auto const error = reply->last_error(); error != 0) {
                task->setLast_error(error);
                task->setCommandRefused(false);
                downloadService_.stopTaskWithHashID(task->infoHash(), task->file_list());
                std::uint64_t const state = error == 2 ? DownloadTaskStateNoDiskSpace : DownloadTaskStateFailed;
                if (state == DownloadTaskStateNoDiskSpace)
                    platform::NotificationCenter::defaultCenter().postOnMain(NotEnoughDiskNotification);
                lists_->downloadTaskFailed(task, state);
                ZelTaskManager::notifyUIRefresh(task);
                continue;
            }
            auto const before = task->file_list();
            auto const files = convertResplistToTasklist(reply->file_list(), before);
            bool const filesChanged = !sameStoredFiles(before, files);
            task->setDownloadSpeed(reply->download_speed());
            task->setDownloadProgress(reply->download_progress());
            task->setFile_list(files);
            if (task->downloadProgress() < 1000) {
                progressed.emplace_back(task, filesChanged);
            } else {
                task->setCommandRefused(false);
                lists_->downloadTaskFinished(task);
                ZelTaskManager::notifyUIRefresh(task);
                startWatingTask();
            }
        }
        if (progressed.empty()) return;
        lists_->writeTogether([&] {
            for (auto const& [task, filesChanged] : progressed) {
                lists_->updateDownloadProgress(task);
                if (filesChanged) lists_->updateTaskDownloadFilelistInDataBase(task);
            }
        });
        for (auto const& each : progressed) ZelTaskManager::notifyUIRefresh(each.first);
    });
}

// ---- network ----

void ZelDownloadTaskManager::listenNetwork(bool reachable) {
    onQueue([this, reachable] {
        if (reachable) {
            std::string const address = options_.ipAddress();
            if (address != currentIpAddress_)
                downloadService_.setIpAddress(static_cast<int>(localIPAddressStringToInt(address)));
            downloadService_.setNetType(1);
            if (!attached()) return;
            for (auto const& task : lists_->downloadingTasks()) downloadTaskOnQueue(task);
            startWatingTask();
        } else {
            downloadService_.setNetType(3);
            if (!attached()) return;
            for (auto const& task : lists_->downloadingTasks()) {
                task->setDownloadSpeed(0);
                task->setDownloadState(DownloadTaskStateNetworkLost);
                downloadService_.stopTaskWithHashID(task->infoHash(), task->file_list());
            }
        }
    });
}

// ---- seed queries ----

void ZelDownloadTaskManager::addSeedTask(TaskPtr const& task, EntityCompletion completion) {
    if (!task) return;
    queue_->async([this, task, completion = std::move(completion)] {
        downloadService_.addTaskInfohash(task->infoHash(), task->cacheurl(), task->save_Path(), task->backup_url(),
                                         task->taskState(), [&](bool added) {
                                             if (!added) {
                                                 if (completion) completion(task);
                                                 return;
                                             }
                                             downloadService_.startTaskWithHashID(task->infoHash(), true, std::nullopt);
                                             querySeedInfo({queryItem(task->infoHash())}, task, completion);
                                         });
    });
}

void ZelDownloadTaskManager::addLocalBtTask(TaskPtr const& task, EntityCompletion completion) {
    if (!task) return;
    queue_->async([this, task, completion = std::move(completion)] {
        downloadService_.addLocalBtTaskhash(std::nullopt, task->cacheurl(), std::nullopt, std::nullopt,
                                            TaskStateLocalBt, [&](std::optional<std::string> hash) {
                                                if (!hash) {
                                                    if (completion) completion(nullptr);
                                                    return;
                                                }
                                                querySeedInfo({queryItem(hash)}, task, completion);
                                            });
    });
}

void ZelDownloadTaskManager::querySeedInfo(std::vector<ZelQueryTask> items, TaskPtr const& task,
                                           EntityCompletion completion) {
    if (!task) return;
    auto query = std::make_shared<SeedQuery>();
    query->items = std::move(items);
    query->task = task;
    query->completion = std::move(completion);
    query->started = clock_.now();
    {
        std::lock_guard lock(seedMutex_);
        cancelledSeeds_.erase(task.get());
    }
    onQueue([this, query] { seedAttempt(query); });
}

void ZelDownloadTaskManager::cancelSeedQuery(TaskPtr const& task) {
    if (!task) return;
    std::lock_guard lock(seedMutex_);
    cancelledSeeds_.insert(task.get());
}

void ZelDownloadTaskManager::seedAttempt(std::shared_ptr<SeedQuery> const& query) {
    {
        std::lock_guard lock(seedMutex_);
        if (cancelledSeeds_.erase(query->task.get()) > 0) return;
    }
    auto finish = [query] {
        platform::mainQueue().async([query] {
            if (query->completion) query->completion(query->task);
        });
    };
    downloadService_.querySeedMsg(query->items, [&](std::optional<ZelDownloadService::Replies> replies) {
        if (!replies || replies->empty() || !replies->front()) {
            finish();
            return;
        }
        auto const& first = replies->front();
        if (first->torrent_status() == 1) {
            if (query->task->taskState() == TaskStateLocalBt) query->task->setInfoHash(first->hashId());
            query->task->setSeed_list(first->file_list());
            finish();
        } else if (first->torrent_status() == 0) {
            if (clock_.now() - query->started >= kSeedLimit) {
                finish();
                return;
            }
            std::lock_guard lock(timerMutex_);
            std::erase_if(seedTimers_, [](platform::Timer const& timer) { return !timer.isActive(); });
            seedTimers_.push_back(queue_->after(kSeedRetry, [this, query] { seedAttempt(query); }));
        } else {
            finish();
        }
    });
}

// ---- file lookup ----

// The caller waits for the query on the task queue at most fileQueryWait: behind a
// command the engine is slow to answer (the proxy waits up to a minute) the screen that
// asked goes on as with no answer. The lookup's state is shared with the queued query,
// which may end after the caller left.
void ZelDownloadTaskManager::queryTaskFileId(std::string const& infoHash, FilesCompletion completion) {
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool answered = false;
        std::optional<FileList> found;
    };
    auto const lookup = std::make_shared<Lookup>();
    auto query = [this, lookup, infoHash] {
        std::optional<FileList> found;
        downloadService_.queryTask({queryItem(infoHash)}, [&](ZelDownloadService::Replies replies) {
            if (!replies.empty() && replies.front()) found = replies.front()->file_list();
        });
        {
            std::lock_guard lock(lookup->mutex);
            lookup->found = std::move(found);
            lookup->answered = true;
        }
        lookup->done.notify_all();
    };
    if (queue_->isCurrent())
        query();
    else
        queue_->async(std::move(query));
    std::optional<FileList> found;
    {
        std::unique_lock lock(lookup->mutex);
        auto const deadline = clock_.now() + options_.fileQueryWait;
        while (!lookup->answered && clock_.now() < deadline) clock_.waitUntil(lock, lookup->done, deadline);
        found = std::move(lookup->found);
    }
    if (found && completion) completion(std::move(*found));
}

// ---- deletion ----

void ZelDownloadTaskManager::deleteTask(TaskPtr const& task, bool deleteFiles, Completion completion) {
    deleteTasks(TaskList{task}, deleteFiles, std::move(completion));
}

void ZelDownloadTaskManager::deleteTasks(TaskList tasks, bool deleteFiles, Completion completion) {
    queue_->async([this, tasks = std::move(tasks), deleteFiles, completion = std::move(completion)] {
        deleteTasksOnQueue(tasks, deleteFiles, completion);
    });
}

void ZelDownloadTaskManager::deleteTasksOnQueue(TaskList const& tasks, bool deleteFiles,
                                                Completion const& completion) {
    if (!attached()) return;
    stopQueryTimer();
    for (auto const& task : tasks) {
        if (!task) continue;
        lists_->deleteTask(task);
        downloadService_.deleteTaskWithHashID(task->infoHash(), deleteFiles, task->file_list());
        // The engine has removed the task's files and the folders below its save folder;
        // the folder the task made for itself goes too once nothing else is in it.
        if (deleteFiles) task->removeOwnFileFolderIfEmpty();
    }
    if (completion) completion();
    startQueryTimer();
    startWatingTask();
}

void ZelDownloadTaskManager::deleteSubFileWithTask(TaskPtr const& task, FileList files, Completion completion) {
    if (!task) return;
    queue_->async([this, task, files = std::move(files), completion = std::move(completion)] {
        if (!attached()) return;
        FileList rest = task->file_list();
        for (auto const& file : files) {
            if (!file) continue;
            auto const name = file->file_name();
            if (!name) continue;
            if (auto match = ZelTaskManager::findThisFileRespWithFileName(*name, rest))
                rest.erase(std::find(rest.begin(), rest.end(), match));
        }
        if (rest.empty()) {
            deleteTasksOnQueue({task}, true, completion);
            return;
        }
        auto const hash = task->infoHash();
        downloadService_.setDownloadTashWithhashId(hash, task->save_Path(), rest, [&](bool done) {
            if (done && hash) {
                if (auto const held = lists_->findTaskWithHashId(*hash)) {
                    held->setFile_list(rest);
                    lists_->updateTaskDownloadFilelistInDataBase(held);
                }
            }
            platform::mainQueue().async([completion] {
                if (completion) completion();
            });
        });
    });
}

// ---- reordering ----

void ZelDownloadTaskManager::afterReorder(bool moved, Completion const& completion) {
    if (completion) completion();
    if (moved) updateAllTaskSid();
}

void ZelDownloadTaskManager::goUpOneStep(TaskPtr const& task, Completion completion) {
    afterReorder(attached() && lists_->moveTask(task, -1), completion);
}

void ZelDownloadTaskManager::goDownOneStep(TaskPtr const& task, Completion completion) {
    afterReorder(attached() && lists_->moveTask(task, +1), completion);
}

void ZelDownloadTaskManager::goTop(TaskPtr const& task, Completion completion) {
    afterReorder(attached() && lists_->moveToTop(task), completion);
}

void ZelDownloadTaskManager::updateAllTaskSid() {
    if (isUpdating_.exchange(true)) return;
    std::lock_guard lock(timerMutex_);
    orderTimer_ = queue_->after(kOrderWriteDelay, [this] {
        lists_->updateSubAllTaskSid();
        isUpdating_ = false;
    });
}

// On the caller's thread, without waiting for the task queue: that queue may be busy
// for a long time with engine commands (the start-up's load sends one after another),
// and the caller is the main thread building or switching its screens. The lists hand
// out snapshots under their own lock, each task guards its own fields and the store
// serialises its statements, so a delayed write running on the queue at the same time
// only writes the same values again.
void ZelDownloadTaskManager::rightNowUpdateAllTaskSid() {
    if (!attached()) return;
    lists_->updateSubAllTaskSid();
}
