// The task lists and their rows in the store's Download table.
#include "ZelTaskManager.hpp"

#include "Corbelle/store/KXDataBase.hpp"
#include "base/NotificationCenter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Changes only the bytes A to Z, whatever the locale, so bytes of multi-byte characters pass
// through unchanged.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// An absent text and an empty one come out the same, so a value passed through here no longer
// tells them apart.
std::string text(OptionalText const& value) { return value.value_or(std::string()); }

// A number of a stored file entry, as the entry holds it.
double numberOf(std::optional<corbelle::FileListValue> const& value) {
    // An absent value is 0. Whatever is neither integer nor real is read as text, where strtod
    // takes the leading number: "12.5" gives 12.5 and a text without a number gives 0.
    if (!value) return 0;
    if (auto const* i = std::get_if<std::int64_t>(&*value)) return static_cast<double>(*i);
    if (auto const* d = std::get_if<double>(&*value)) return *d;
    return std::strtod(std::get<std::string>(*value).c_str(), nullptr);
}

// Only a string counts as a text; a number stored in a text field reads as absent and is not
// converted.
OptionalText textOf(std::optional<corbelle::FileListValue> const& value) {
    if (!value) return std::nullopt;
    if (auto const* s = std::get_if<std::string>(&*value)) return *s;
    return std::nullopt;
}

// The stored form of a file list: name, size, URL, id; absent texts as "". The first
// save stores sizes as reals, later updates as integers (the fraction cut off).
corbelle::FileList storedFiles(FileList const& files, bool integerSizes) {
    corbelle::FileList out;
    out.reserve(files.size());
    for (auto const& file : files) {
        // Null entries are left out, so the stored list can be shorter than the one passed in.
        if (!file) continue;
        corbelle::FileListEntry entry;
        entry.file_name = text(file->file_name());
        double const size = file->file_size();
        if (integerSizes) {
            double const cut = std::trunc(size);
            std::int64_t value = 0;
            // The bounds lie just inside the 64-bit range (about 9.22e18), because casting a
            // double outside that range is undefined. A size of 3.9 is stored as 3; an infinite,
            // NaN or too large one as 0.
            if (std::isfinite(cut) && cut >= -9.2e18 && cut <= 9.2e18) value = static_cast<std::int64_t>(cut);
            entry.file_size = value;
        } else {
            entry.file_size = size;
        }
        entry.play_url = text(file->play_url());
        entry.file_id = text(file->file_id());
        out.push_back(std::move(entry));
    }
    return out;
}

// An absent list gives an empty one. Only the four stored fields are set; speed, progress, status
// and error keep their initial 0 until something else fills them.
FileList loadedFiles(std::optional<corbelle::FileList> const& stored) {
    FileList out;
    if (!stored) return out;
    for (auto const& entry : *stored) {
        auto file = std::make_shared<ZelTaskFileResp>();
        file->setFile_name(textOf(entry.file_name));
        file->setFile_size(numberOf(entry.file_size));
        file->setPlay_url(textOf(entry.play_url));
        file->setFile_id(textOf(entry.file_id));
        out.push_back(std::move(file));
    }
    return out;
}

// A stored real cut to an integer; out-of-range and non-finite values give 0.
std::int64_t cutToInteger(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return 0;
    double const cut = std::trunc(*value);
    if (cut < -9.2e18 || cut > 9.2e18) return 0;
    return static_cast<std::int64_t>(cut);
}

// downloadedSize: size × progress / 1000 in integers, without overflow.
float downloadedOf(std::int64_t size, std::int64_t progress) {
    // Progress counts in thousandths: size 999 at progress 500 gives 499500 / 1000 = 499, the
    // remainder dropped. Any product of two 64-bit numbers fits in 128 bits; the final float keeps
    // about seven significant digits.
    __int128 const product = static_cast<__int128>(size) * progress / 1000;
    return static_cast<float>(static_cast<long double>(product));
}

}  // namespace

// Compares hashes without regard to ASCII case. An absent hash equals nothing, not even another
// absent one, so a task without a hash can only be recognised by its pointer; two empty texts do
// count as equal.
bool sameHash(OptionalText const& a, OptionalText const& b) {
    if (!a || !b || a->size() != b->size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i)
        if (lowerAscii((*a)[i]) != lowerAscii((*b)[i])) return false;
    return true;
}

ZelTaskManager& ZelTaskManager::sharedInstance() {
    // Created on first use, with initialisation guarded by the language against concurrent first
    // calls. It is never deleted, so the reference stays valid even while other static objects are
    // being destroyed.
    static ZelTaskManager* instance = new ZelTaskManager(corbelle::KXDataBase::shareInstance());
    return *instance;
}

ZelTaskManager::ZelTaskManager(corbelle::KXDataBase& store) : store_(store) {}

// Starts five empty lists and drops whatever lists were held before. It must run before
// queryTaskFromDatabase: until lists_ is set, loaded rows are discarded, the adding and moving
// methods do nothing and the snapshots are empty.
void ZelTaskManager::loadAllTasks() {
    std::lock_guard lock(mutex_);
    lists_.emplace();
}

bool ZelTaskManager::isLoaded() const {
    std::lock_guard lock(mutex_);
    return lists_.has_value();
}

// Reads the rows into a local list first and takes the lock only to install them, so the lists
// stay usable during the query. The callback fills locals by reference, which are read straight
// after the call, so the query has to be finished when it returns.
void ZelTaskManager::queryTaskFromDatabase(std::function<void()> completion) {
    TaskList loading;
    bool failed = false;
    store_.queryDownloadTaskTable([&](corbelle::ResultSet& rows) {
        while (rows.next()) {
            auto task = std::make_shared<ZelTaskEntity>();
            task->setCode(rows.text("CODE"));
            task->setInfoHash(rows.text("HASH_ID"));
            task->setType(rows.text("TYPE"));
            task->setName(rows.text("NAME"));
            task->setSave_Path(rows.text("FILE_PATH"));
            task->setReferurl(rows.text("TASK_REFERURL"));
            task->setCacheurl(rows.text("TASK_CACHEURL"));
            task->setBackup_url(rows.text("TASK_BACKUP_URL"));
            task->setRtype(rows.text("TASK_RTYPE"));
            std::optional<corbelle::FileList> files;
            if (auto bytes = rows.bytes("FILE_LIST")) files = corbelle::FileListCodec::decode(*bytes);
            task->setFile_list(loadedFiles(files));
            std::int64_t const size = cutToInteger(rows.doubleValue("SIZE"));
            std::int64_t progress = cutToInteger(rows.doubleValue("DLD_PROGRESS"));
            // The clamp keeps the narrowing to 32 bits below from changing the value;
            // downloadedSize is computed from the same clamped progress.
            progress = std::clamp<std::int64_t>(progress, std::numeric_limits<std::int32_t>::min(),
                                                std::numeric_limits<std::int32_t>::max());
            task->setSize(size);
            task->setDownloadProgress(static_cast<std::int32_t>(progress));
            task->setDownloadedSize(downloadedOf(size, progress));
            task->setDownloadState(static_cast<std::uint64_t>(rows.int64("DLD_STATUS").value_or(0)));
            task->setSid(rows.int64("TASK_S_ID").value_or(0));
            loading.push_back(std::move(task));
        }
        failed = rows.failed();
        rows.close();
    });
    // TASK_S_ID carries the user's order from one run to the next. The stable sort keeps rows with
    // equal numbers in the order the query gave them.
    std::stable_sort(loading.begin(), loading.end(),
                     [](TaskPtr const& a, TaskPtr const& b) { return a->sid() < b->sid(); });
    {
        std::lock_guard lock(mutex_);
        if (lists_ && !loading.empty()) {
            // Rows are distinct tasks (HASH_ID is the table's key): into empty lists they
            // go without the duplicate scan, which costs a hash comparison per listed task.
            bool const unique = lists_->all.empty() && lists_->downloading.empty() && lists_->paused.empty() &&
                                lists_->finished.empty() && lists_->unfinished.empty();
            // allTasks takes the sorted order as it is, while placeLocked puts each task at the
            // front of its other lists, so those run in reverse: unfinished tasks with sids 0, 1,
            // 2 end up as 2, 1, 0. When more than three rows are marked downloading, the lowest
            // sids keep the places and the rest turn to waiting in memory.
            lists_->all = loading;
            for (auto const& task : loading) placeLocked(task, unique);
        }
    }
    // A failed read is only logged; the rows read before it are already installed.
    if (failed) std::fprintf(stderr, "queryTaskFromDatabase - %s\n", "the rows could not be read to the end");
    // Called without the lock held, so it may call back into the manager. It runs after a failed
    // read too, and when no lists were there to fill.
    if (completion) completion();
}

// Returns true only when the list changed. `unique` skips the scan for duplicates, so the caller
// must already know that no task with this hash is in the list.
bool ZelTaskManager::insertFront(TaskPtr const& task, TaskList& list, bool unique) {
    if (!task || (!unique && isContainTaskEntity(task, list))) return false;
    list.insert(list.begin(), task);
    return true;
}

bool ZelTaskManager::removeFrom(TaskPtr const& task, TaskList& list) {
    // Matches by pointer, not by hash as insertFront does. Callers must pass the very entity that
    // is listed, such as the one findTaskWithHashId returns; another entity with the same hash
    // removes nothing.
    auto const it = std::find(list.begin(), list.end(), task);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

// Files a task under the lists its state calls for. The caller holds mutex_ and has checked
// lists_. The result says whether the task was new to allTasks; the other lists are filled either
// way.
bool ZelTaskManager::placeLocked(TaskPtr const& task, bool unique) {
    // A unique task is already in allTasks (the load sets it whole).
    bool const inserted = !unique && insertFront(task, lists_->all);
    if (task->downloadState() == DownloadTaskStateDownloading) {
        // With three tasks already downloading, the next one is turned to waiting instead of being
        // listed there.
        if (lists_->downloading.size() > 2)
            task->setDownloadState(DownloadTaskStateWaiting);
        else
            insertFront(task, lists_->downloading, unique);
    }
    // Read again because the step above may just have changed it to waiting. Unfinished takes
    // every state except finished, so a paused task stands in both paused and unfinished, and a
    // waiting or failed one in unfinished alone.
    auto const state = task->downloadState();
    if (state == DownloadTaskStateFinished) {
        insertFront(task, lists_->finished, unique);
    } else {
        if (state == DownloadTaskStatePaused) insertFront(task, lists_->paused, unique);
        insertFront(task, lists_->unfinished, unique);
    }
    return inserted;
}

// Changes only the lists; no row is written. Returns false for a task already in allTasks and
// while no lists are loaded.
bool ZelTaskManager::addTask(TaskPtr const& task) {
    if (!task) return false;
    std::lock_guard lock(mutex_);
    if (!lists_) return false;
    return placeLocked(task);
}

void ZelTaskManager::saveTask(TaskPtr const& task) {
    if (!task) return;
    {
        std::lock_guard lock(mutex_);
        // A task already listed ends here, so neither its row nor any sid is written again.
        if (!lists_ || !placeLocked(task)) return;
        std::int64_t index = 0;
        // The new task went in at the front, which shifts all others down, so every sid is set to
        // its position: with A 0 and B 1, saving C gives C 0, A 1, B 2. The flag makes
        // updateSubAllTaskSid write each of them.
        for (auto const& each : lists_->all) {
            each->setSid(index++);
            each->setIsChanaged(true);
        }
    }
    // The store is called after the lock is released. The new row is added first, with its own
    // sid; the numbers of the tasks it shifted follow.
    saveTaskToDatabase(task);
    updateSubAllTaskSid();
}

void ZelTaskManager::deleteTask(TaskPtr const& task) {
    if (!task) return;
    {
        std::lock_guard lock(mutex_);
        if (!lists_) return;
        for (auto* list : {&lists_->all, &lists_->downloading, &lists_->paused, &lists_->finished,
                           &lists_->unfinished})
            removeFrom(task, *list);
    }
    // The row is deleted even when the task was in no list. The remaining sids are not renumbered;
    // a gap does no harm, since loading only sorts by them.
    deleteTaskFromDatabase(task);
}

// The shared path of the state changes. `change` edits the lists and the entity's state under one
// lock, so no snapshot sees a half-made move. It must set the new state itself, because the row is
// then written from the entity, after the lock is released. False means nothing was changed or
// written, and callers skip their follow-up steps.
bool ZelTaskManager::moveLists(TaskPtr const& task, std::function<void(Lists&)> const& change) {
    if (!task) return false;
    {
        std::lock_guard lock(mutex_);
        if (!lists_) return false;
        change(*lists_);
    }
    updateTaskDownloadStateInDatabase(task);
    return true;
}

// Applies no limit of its own; a caller that must keep to three downloads asks
// isOverMaxNumOfDownloadingTask first. The unfinished list is left alone, so a finished task has
// to go through restartFinishedTask instead.
void ZelTaskManager::startTask(TaskPtr const& task) {
    moveLists(task, [&](Lists& l) {
        insertFront(task, l.downloading);
        removeFrom(task, l.paused);
        task->setDownloadState(DownloadTaskStateDownloading);
    });
}

// The task stays in unfinished and is added to paused.
void ZelTaskManager::stopTask(TaskPtr const& task) {
    moveLists(task, [&](Lists& l) {
        removeFrom(task, l.downloading);
        insertFront(task, l.paused);
        task->setDownloadSpeed(0);
        task->setDownloadState(DownloadTaskStatePaused);
    });
}

// Waiting tasks have no list of their own: afterwards the task is found in unfinished, by its
// state.
void ZelTaskManager::waitingTask(TaskPtr const& task) {
    moveLists(task, [&](Lists& l) {
        removeFrom(task, l.downloading);
        removeFrom(task, l.paused);
        task->setDownloadSpeed(0);
        task->setDownloadState(DownloadTaskStateWaiting);
    });
}

void ZelTaskManager::downloadTaskFinished(TaskPtr const& task) {
    bool const moved = moveLists(task, [&](Lists& l) {
        removeFrom(task, l.downloading);
        removeFrom(task, l.paused);
        removeFrom(task, l.unfinished);
        insertFront(task, l.finished);
        task->setDownloadSpeed(0);
        task->setDownloadState(DownloadTaskStateFinished);
    });
    // moveLists writes only the state, so the progress is written separately. It is taken from the
    // entity as it stands and is not raised to full here.
    if (moved) updateTaskDownloadProgressInDatabase(task);
}

// `downloadState` says which failure it is. The task stays in unfinished, so it can be started
// again from there.
void ZelTaskManager::downloadTaskFailed(TaskPtr const& task, std::uint64_t downloadState) {
    bool const moved = moveLists(task, [&](Lists& l) {
        removeFrom(task, l.downloading);
        removeFrom(task, l.paused);
        task->setDownloadSpeed(0);
        task->setDownloadState(downloadState);
    });
    if (moved) setErrorText(task);
}

// The reverse of downloadTaskFinished: the task leaves finished and returns to both downloading
// and unfinished. The notification goes out only if the lists were really changed.
void ZelTaskManager::restartFinishedTask(TaskPtr const& task) {
    bool const moved = moveLists(task, [&](Lists& l) {
        removeFrom(task, l.finished);
        insertFront(task, l.downloading);
        insertFront(task, l.unfinished);
        task->setDownloadState(DownloadTaskStateDownloading);
    });
    if (moved) notifyAddTasks();
}

// Only makes sure the task holds a downloading place; its state, the paused list and its row stay
// as they are.
void ZelTaskManager::keepDownloading(TaskPtr const& task) {
    if (!task) return;
    std::lock_guard lock(mutex_);
    if (!lists_) return;
    insertFront(task, lists_->downloading);
}

void ZelTaskManager::updateDownloadProgress(TaskPtr const& task) {
    if (!task) return;
    // At progress 0 the downloaded size keeps its earlier value, but the progress is written to
    // the row all the same.
    if (task->downloadProgress() > 0) task->setDownloadedSize(downloadedOf(task->size(), task->downloadProgress()));
    updateTaskDownloadProgressInDatabase(task);
}

// Sets a text for states 5 and 7 only; in any other state, such as network lost, the earlier text
// remains.
void ZelTaskManager::setErrorText(TaskPtr const& task) {
    if (!task) return;
    if (task->downloadState() == DownloadTaskStateFailed) task->setErrorCodeText(std::string(kAddTaskFailedText));
    if (task->downloadState() == DownloadTaskStateNoDiskSpace) task->setErrorCodeText(std::string(kNoDiskSpaceText));
}

bool ZelTaskManager::isOverMaxNumOfDownloadingTask() const {
    std::lock_guard lock(mutex_);
    // True from three downloading tasks on, the same limit placeLocked applies; false while no
    // lists are loaded.
    return lists_ && lists_->downloading.size() > 2;
}

// Returns the listed entity itself, not a copy, so changes made to it show in every list. Null
// when nothing matches or no lists are loaded.
TaskPtr ZelTaskManager::findTaskWithHashId(std::string const& hashId) const {
    std::lock_guard lock(mutex_);
    if (!lists_) return nullptr;
    for (auto const& task : lists_->all)
        if (sameHash(task->infoHash(), hashId)) return task;
    return nullptr;
}

// Names are compared byte for byte, case included. A file without a name never matches, not even
// an empty `name`; the first match wins.
std::shared_ptr<ZelTaskFileResp> ZelTaskManager::findThisFileRespWithFileName(std::string const& name,
                                                                              FileList const& files) {
    for (auto const& file : files)
        if (file && file->file_name() == name) return file;
    return nullptr;
}

bool ZelTaskManager::isContainTaskEntity(TaskPtr const& task, TaskList const& list) {
    if (!task) return false;
    auto const hash = task->infoHash();
    for (auto const& each : list)
        if (each == task || sameHash(each->infoHash(), hash)) return true;
    return false;
}

// Moves a task by `step` places in allTasks, negative towards the top; a target outside the list
// changes nothing. The two sids are exchanged, which fits the new order for a step of 1 or -1.
// Rows are not written here: the flags leave that to updateSubAllTaskSid.
bool ZelTaskManager::moveTask(TaskPtr const& task, int step) {
    if (!task) return false;
    std::lock_guard lock(mutex_);
    if (!lists_) return false;
    auto& all = lists_->all;
    auto const hash = task->infoHash();
    auto const it = std::find_if(all.begin(), all.end(), [&](TaskPtr const& t) { return sameHash(t->infoHash(), hash); });
    if (it == all.end()) return false;
    auto const index = static_cast<long>(it - all.begin());
    long const target = index + step;
    if (target < 0 || target >= static_cast<long>(all.size())) return false;
    // Both pointers are taken before the erase, which invalidates `it` and shifts the elements
    // behind it.
    TaskPtr const moved = *it;
    TaskPtr const neighbour = all[static_cast<std::size_t>(target)];
    all.erase(it);
    // The target index holds in both directions after the erase: in A, B, C, moving A by 1 leaves
    // B, C, and inserting at 1 gives B, A, C.
    all.insert(all.begin() + target, moved);
    moved->setSid(target);
    neighbour->setSid(index);
    moved->setIsChanaged(true);
    neighbour->setIsChanaged(true);
    return true;
}

bool ZelTaskManager::moveToTop(TaskPtr const& task) {
    if (!task) return false;
    std::lock_guard lock(mutex_);
    if (!lists_) return false;
    auto& all = lists_->all;
    auto const hash = task->infoHash();
    auto const it = std::find_if(all.begin(), all.end(), [&](TaskPtr const& t) { return sameHash(t->infoHash(), hash); });
    if (it == all.end()) return false;
    TaskPtr const moved = *it;
    all.erase(it);
    all.insert(all.begin(), moved);
    for (auto const& each : all) {
        // Raising every other sid by one keeps their order and frees 0 for the moved task: with A
        // 0, B 1, C 2, moving B gives B 0, A 1, C 3. The gap does not matter, as only the order is
        // used.
        each->setSid(each == moved ? 0 : each->sid() + 1);
        each->setIsChanaged(true);
    }
    return true;
}

void ZelTaskManager::updateSubAllTaskSid() {
    // Goes through a snapshot, so the lock is not held during the database writes.
    for (auto const& task : allTasks())
        if (task->isChanaged()) updateTaskSIDInDatabase(task);
}

void ZelTaskManager::updateTaskDownloadProgressInDatabase(TaskPtr const& task) {
    store_.updateIntDownloadTask(text(task->infoHash()), "DLD_PROGRESS", task->downloadProgress());
}

void ZelTaskManager::updateTaskSIDInDatabase(TaskPtr const& task) {
    store_.updateIntDownloadTask(text(task->infoHash()), "TASK_S_ID", task->sid());
}

void ZelTaskManager::updateTaskDownloadStateInDatabase(TaskPtr const& task) {
    store_.updateIntDownloadTask(text(task->infoHash()), "DLD_STATUS", static_cast<std::int64_t>(task->downloadState()));
}

void ZelTaskManager::updateTaskDownloadFilelistInDataBase(TaskPtr const& task) {
    // Replaces the whole stored list, with sizes as integers; numberOf reads both these and the
    // reals of the first save.
    store_.updateBlobDownloadTask(text(task->infoHash()), "FILE_LIST", storedFiles(task->file_list(), true));
}

void ZelTaskManager::saveTaskToDatabase(TaskPtr const& task) {
    std::string const hash = text(task->infoHash());
    // The row has to exist before the three calls below, which find it by its hash to fill in the
    // remaining columns.
    store_.addDownloadTask(hash, text(task->code()), text(task->type()), text(task->name()), text(task->referurl()),
                           text(task->cacheurl()), text(task->save_Path()), static_cast<double>(task->size()),
                           task->downloadProgress(), static_cast<std::int64_t>(task->downloadState()),
                           storedFiles(task->file_list(), false));
    store_.addNewColumnNameForTable(text(task->backup_url()), hash, "TASK_BACKUP_URL");
    store_.addIntColumnNameForTable(task->sid(), hash, "TASK_S_ID");
    store_.addNewColumnNameForTable(text(task->rtype()), hash, "TASK_RTYPE");
}

void ZelTaskManager::deleteTaskFromDatabase(TaskPtr const& task) { store_.deleteDownloadTask(text(task->infoHash())); }

// Runs several writes as one transaction, so they are stored together or not at all.
void ZelTaskManager::writeTogether(std::function<void()> const& writes) {
    // The store's own writers, called from inside this block, run in place on its thread.
    store_.kDBQueue().inDatabase([&](corbelle::Database& db) {
        // If the transaction cannot be opened, the writes still run, each on its own, and there is
        // nothing to commit. A failed commit is rolled back so the connection is not left inside
        // an open transaction.
        bool const began = db.executeUpdate("BEGIN");
        writes();
        if (began && !db.executeUpdate("COMMIT")) db.executeUpdate("ROLLBACK");
    });
}

void ZelTaskManager::notifyUIRefresh(TaskPtr const& task) {
    platform::UserInfo info;
    // The sender argument below is a raw pointer that does not own the entity; the shared pointer
    // travels in the user information under "object".
    info["object"] = task;
    platform::NotificationCenter::defaultCenter().postOnMain(RefreshUINotification, task.get(), std::move(info));
}

void ZelTaskManager::notifyAddTasks() { platform::NotificationCenter::defaultCenter().postOnMain(AddTasksNotification); }

// `list` is a pointer to member that picks one of the five lists. The vector is copied under the
// lock, so callers can walk it while the lists change; the entities in it are shared, not copied.
TaskList ZelTaskManager::snapshot(TaskList Lists::*list) const {
    std::lock_guard lock(mutex_);
    if (!lists_) return {};
    return (*lists_).*list;
}

TaskList ZelTaskManager::allTasks() const { return snapshot(&Lists::all); }
TaskList ZelTaskManager::downloadingTasks() const { return snapshot(&Lists::downloading); }
TaskList ZelTaskManager::pausedTasks() const { return snapshot(&Lists::paused); }
TaskList ZelTaskManager::downloadFinishedTasks() const { return snapshot(&Lists::finished); }
TaskList ZelTaskManager::downloadUnFinishedTasks() const { return snapshot(&Lists::unfinished); }
