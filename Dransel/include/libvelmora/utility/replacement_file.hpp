// New contents for a file, written under a temporary name beside it and renamed over
// it only once they are complete (and, by default, on disk), so a crash, a full disk
// or a size limit during the write leaves the old file byte for byte. Used by the file
// copiers and the settings files. One object belongs to one thread.
#pragma once

#include <cstddef>
#include <string>

namespace libvelmora::utility {

class replacement_file {
public:
    // Nothing is created yet; `target` is the UTF-8 path of the file to replace.
    explicit replacement_file(std::string target);
    // Removes the temporary file when commit() did not rename it.
    ~replacement_file();
    replacement_file(replacement_file const&) = delete;
    replacement_file& operator=(replacement_file const&) = delete;

    // Creates a new temporary file "<target>.tmp-<pid>-<n>" (O_EXCL, 0666 before the
    // process mask; a name already taken only costs another try). With make_folder the
    // target's folder is created first when missing (one level, 0777 before the mask).
    // False with errno set on failure.
    bool open(bool make_folder = false);
    // Appends the bytes, continuing short writes. False with errno set on failure
    // (EFBIG under a file size limit, ENOSPC...), after which only destruction helps.
    bool write(char const* data, std::size_t size);
    // [fdatasync when `sync`], close, rename over the target. False with errno set on
    // failure; the target is then untouched.
    bool commit(bool sync = true);

private:
    void discard();

    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

// The whole of `bytes` as the new contents of `target` (its folder created when
// missing), through a replacement_file. False with errno set when the old file stays.
bool replace_file_contents(std::string const& target, std::string const& bytes);

}  // namespace libvelmora::utility
