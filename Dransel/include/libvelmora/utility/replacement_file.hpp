// New contents for a file, written under a temporary name beside it and renamed over
// it only once they are complete (and, by default, on disk), so a crash, a full disk
// or a size limit during the write leaves the old file byte for byte. Used by the file
// copiers, the settings files, the task records and the saved .torrent copies. One
// object belongs to one thread.
//
// Temporary name: "<target>.tmp-<pid>-<n>", new for each object, unless the caller
// fixes one (a writer that removes what a killed run left behind, by name).
// Replacing: a rename, or an exchange of names with the old file, which is then
// removed; both leave the target naming a whole file at every moment. (The scrambler's
// key file does not come here: it is a private file whose rename must not replace a key
// another process wrote.)
#pragma once

#include <cstddef>
#include <string>

namespace libvelmora::utility {

class replacement_file {
public:
    // Nothing is created yet; `target` is the UTF-8 path of the file to replace.
    explicit replacement_file(std::string target);
    // The same with the fixed temporary name `temp`: open() creates it, or truncates
    // what an earlier writer left there.
    replacement_file(std::string target, std::string temp);
    // Removes the temporary file when commit() did not rename it.
    ~replacement_file();
    replacement_file(replacement_file const&) = delete;
    replacement_file& operator=(replacement_file const&) = delete;

    // Creates a new temporary file "<target>.tmp-<pid>-<n>" (O_EXCL, 0666 before the
    // process mask; a name already taken only costs another try), or the fixed one
    // (O_TRUNC, 0666 before the mask). With make_folder the target's folder is created
    // first when missing (one level, 0777 before the mask). False with errno set on
    // failure.
    bool open(bool make_folder = false);
    // Gives the open temporary file these permission bits (not bounded by the process
    // mask), for a replacement that keeps the mode of the file it replaces. False with
    // errno set on failure.
    bool set_mode(unsigned mode);
    // Appends the bytes, continuing short writes. False with errno set on failure
    // (EFBIG under a file size limit, ENOSPC...), after which only destruction helps.
    bool write(char const* data, std::size_t size);
    // Ends the writing: [fdatasync when `sync`], close. False with errno set on failure
    // (a delayed write error reported by close included). For a caller that finishes
    // several files before replacing any; commit() does it when not done.
    bool close(bool sync = true);

    enum class replace_by { rename, exchange };
    // close(sync) unless done, then puts the temporary file in the place of the target:
    // by rename, or by exchange (when the target is a regular file and the file system
    // can exchange names; otherwise a rename), after which the old contents are
    // removed. An exchange spares ext4 the forced write-out of a rename over an existing
    // file (auto_da_alloc), for writers that do not need the data on disk at once.
    // False with errno set on failure; the target is then untouched.
    bool commit(bool sync = true, replace_by how = replace_by::rename);

private:
    void discard();

    std::string target_;
    std::string temp_;
    bool fixed_temp_ = false;
    // The temporary file is ours: created or truncated by open(), not yet renamed.
    bool own_temp_ = false;
    int fd_ = -1;
    bool closed_ = false;
    bool committed_ = false;
};

// The whole of `bytes` as the new contents of `target` (its folder created when
// missing), through a replacement_file. False with errno set when the old file stays.
bool replace_file_contents(std::string const& target, std::string const& bytes);

}  // namespace libvelmora::utility
