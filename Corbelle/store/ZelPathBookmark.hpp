// Folder bookmarks: the save folders of the user's download tasks, kept in the BOOKMARK
// table so that each run knows (and reports) which of them are still usable.
//
// A bookmark is the canonical path (symbolic links resolved, std::filesystem::canonical)
// of an existing folder, stored as its bytes. At a load, a bookmark resolves when it
// still names an existing folder; access is granted when this process may read, write
// and search that folder (access(2)). Linux has no sandbox to open, so access is only
// checked, never begun or ended.
//
// Threads: loadAllBookmark works on dispatch_currentQueue ("path bookmark"), a serial
// queue of the object's own; pathArray is read and changed only there, so the getter,
// the setter and addBookmark's check (which run on the caller's thread and wait for
// that queue) never race a load. addBookmark's store insert also runs there, the caller
// waiting. The store must outlive the object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/SerialQueue.hpp"

namespace corbelle {

class KXDataBase;

class ZelPathBookmark {
public:
    using Bookmark = std::vector<std::uint8_t>;

    // The shared object on the shared store; made by the first call, never released.
    static ZelPathBookmark& shareInstance();
    explicit ZelPathBookmark(KXDataBase& store);
    // Waits for the work queued on dispatch_currentQueue.
    virtual ~ZelPathBookmark();
    ZelPathBookmark(const ZelPathBookmark&) = delete;
    ZelPathBookmark& operator=(const ZelPathBookmark&) = delete;

    // The folder paths loaded so far, one per stored row, in table order (every load
    // appends the table's paths again).
    std::vector<std::string> pathArray();
    void setPathArray(std::vector<std::string> paths);
    // Changes pathArray in place, on dispatch_currentQueue.
    template <class F>
    void modifyPathArray(F&& change) {
        dispatch_currentQueue.sync([&] { change(pathArray_); });
    }

    // Queues the load and returns at once. For each stored row: its path is appended to
    // pathArray, then its bookmark is resolved; a resolved folder prints "allow yes"
    // when access is granted (nothing when refused), an unresolved one "allow no", each
    // on a line of standard output. Rows without a path are skipped. Nothing is removed.
    virtual void loadAllBookmark();
    // Makes the folder's bookmark; unless pathArray already holds that exact path text,
    // stores (path, bookmark) when a bookmark was made. pathArray is not changed.
    virtual void addBookmark(const std::string& path);
    // The bookmark of an existing folder; for anything else prints the reason as one
    // line on standard output and gives none.
    virtual std::optional<Bookmark> pathConvertToBookmark(const std::string& path);

    // The serial queue of the loads.
    platform::SerialQueue dispatch_currentQueue{"path bookmark"};

private:
    KXDataBase& store_;
    std::vector<std::string> pathArray_;
};

} // namespace corbelle
