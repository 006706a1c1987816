// Reading and the atomic replacement of the private store's per-type files.
#include "base/PrivateStore.hpp"

#include "base/FileIO.hpp"
#include "base/StandardFolders.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace platform {

namespace {

// Creates the folder and its missing parents; the last one with mode 0700.
bool makeFolder(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // Parents are made first, because mkdir creates one level only: for "/a/b/c" the last slash is
    // at 4, so "/a/b" is handled before "c". A slash at 0 means the parent is the root, which ends
    // the recursion.
    const auto slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string parent = folder.substr(0, slash);
        if (::stat(parent.c_str(), &st) != 0 && !makeFolder(parent)) return false;
    }
    // EEXIST counts as success because another thread or process may create the folder between the
    // stat above and this call.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace

PrivateStore::PrivateStore(std::string folder) : folder_(std::move(folder)) {}

PrivateStore& PrivateStore::general() {
    // Allocated once and never deleted, so the reference stays valid even while other static
    // objects are destroyed at exit.
    static PrivateStore* store = [] {
        auto* s = new PrivateStore();
        s->general_ = true;
        return s;
    }();
    return *store;
}

std::string PrivateStore::generalFolder() { return StandardFolders::data() + "/brivano"; }

std::string PrivateStore::folder() const { return general_ ? generalFolder() : folder_; }

bool PrivateStore::validType(std::string_view type) {
    if (type.empty() || type == "." || type == "..") return false;
    // A "/" would lead into another folder, and a NUL would cut the path short where it is passed
    // on as a C string.
    return type.find('/') == std::string_view::npos && type.find('\0') == std::string_view::npos;
}

std::optional<std::string> PrivateStore::data(std::string_view type, std::size_t maxBytes) const {
    if (!validType(type)) return std::nullopt;
    return readRegularFile(folder() + "/" + std::string(type), false, nullptr, maxBytes);
}

bool PrivateStore::setData(std::string_view type, std::string_view bytes) {
    if (!validType(type)) return false;
    const std::string dir = folder();
    // Only a write creates the folder; data() and remove() leave a missing one alone.
    if (!makeFolder(dir)) return false;
    return replaceFileAtomically(dir + "/" + std::string(type), bytes);
}

bool PrivateStore::remove(std::string_view type) {
    if (!validType(type)) return false;
    const std::string path = folder() + "/" + std::string(type);
    // ENOENT also covers a missing folder, so removing a type twice succeeds both times.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

} // namespace platform
