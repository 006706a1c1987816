#pragma once
// How many times a folder itself was opened (each listing of its entries opens it),
// observed by the kernel (inotify) from construction on: no event is missed, however
// late the count is asked, and opens of the files inside it do not count. The closes
// are watched too: the kernel folds an event into an identical one still queued just
// before it, so two opens in a row would read as one without the close between them.
#include <string>

namespace support {

class FolderReads {
public:
    explicit FolderReads(std::string const& folder);
    ~FolderReads();
    FolderReads(FolderReads const&) = delete;
    FolderReads& operator=(FolderReads const&) = delete;

    // The opens of the folder since construction; -1 when the watch failed or the
    // kernel's event queue overflowed (the count would be too low).
    int count();

private:
    int fd_ = -1;
    int count_ = 0;
    bool lost_ = false;
};

}  // namespace support
