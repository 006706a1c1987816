// File-system helpers of the common services: existence tests, sizes, folder creation
// and removal, the user's standard folders, moving a folder's content, disk space and
// zipping one file. Class operations only; every failure shows in the result (false, 0
// or none), nothing throws.
//
// Links: the existence tests follow symbolic links (a link to a folder is a folder, a
// dangling link is nothing); sizes, dates and deleteFile take a link as itself.
//
// Threads: no state; any thread may call any operation. Two calls on the same paths at
// once see each other's work as any two programs would.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corbelle {

class KXUtility_File {
public:
    KXUtility_File() = delete;

    // False for "", else true when something that is not a folder is at the path.
    static bool justfileExistsAtPath(const std::string& path);
    // False for "", else true when a folder is at the path.
    static bool directoryExistsAtPath(const std::string& path);
    // The item's size (a link's own size) when justfileExistsAtPath holds, else 0.
    static std::uint64_t fileSizeAtPath(const std::string& path);
    // True when anything, file or folder, is at the path.
    static bool fileExistsAtPath(const std::string& path);
    // True at once for an existing folder; else creates it with its missing parents and
    // gives whether that worked (false when a file holds the path).
    static bool createDirectory(const std::string& path);
    // True at once when nothing (not even a dangling link) is at the path; else removes
    // the item, a folder with its whole content, and gives whether that worked.
    static bool deleteFile(const std::string& path);

    // iOSDocumentDirectory() + "/iPadVelmora.plist".
    static std::string iPadVelmoraPlistPath();
    // The user's cache folder ($XDG_CACHE_HOME, default ~/.cache).
    static std::string iOSCacheDirectory();
    // The user's Documents folder ($HOME/Documents, created when missing).
    static std::string iOSDocumentDirectory();

    // Moves every item of the source folder (one level deep) into the destination
    // folder, creating it when missing. An item whose name the destination already
    // holds is skipped when ifOverWrite is false and replaced when it is true. Each item
    // is copied whole to a temporary name beside its target first and put in place by
    // a rename; only then is the source item removed. So an item that cannot be copied
    // (a FIFO, an unreadable file) stays in the source, and a failed replacement keeps
    // the old target. Nothing happens when either folder is none.
    static void moveDirectoryContentFrom(const std::optional<std::string>& source,
                                         const std::optional<std::string>& destination, bool ifOverWrite);

    // directorySizeAtPath of the path.
    static std::uint64_t folderSizeWithPath(const std::string& path);
    // The sum, over the folder's whole tree, of each entry's own size: files and
    // symbolic links (a link's own size, never its target's) and subfolders (their own
    // size, besides their content); other kinds add nothing. The folder's own size is
    // not counted. 0 when the folder cannot be listed. Any path length works: entries
    // are reached relative to their open folder.
    static std::uint64_t directorySizeAtPath(const char* path);

    // The item's creation (birth) time; none when the file system does not record it or
    // the item cannot be examined.
    static std::optional<std::chrono::system_clock::time_point> fileCreationDate(const std::string& path);

    // Zips the regular file at path into path + ".zip" with one entry named by the
    // file's last path component, deflated at the default level and stamped with the
    // file's modification time; an older archive there is removed first. The archive
    // is written under a temporary name beside it and renamed into place once closed,
    // so the path given back always holds a complete archive. None when the file cannot
    // be read (a folder, a missing file) or the archive cannot be written; then no
    // archive is left at path + ".zip".
    static std::optional<std::string> compressFileToZip(const std::string& path);

    // Free bytes (for an unprivileged user) of the file system of the Documents folder;
    // 0 when it cannot be read.
    static std::uint64_t diskFreeCapacity();
    // Total bytes of the file system of the cache folder; 0 when it cannot be read
    // (also when the cache folder does not exist).
    static std::uint64_t diskCapacity();

    // The names of the folder's entries, one level deep, in listing order ("." and ".."
    // left out); none when the folder cannot be read.
    static std::optional<std::vector<std::string>> GetAllFiles(const std::string& folder);

    // The last component of the home folder path ($HOME), split at every "/".
    static std::string boundleName();
};

} // namespace corbelle
