// The one shared path manager of crash capture: owns the crash-log folder,
// "<Documents>/CrashLog", and makes it (with missing parents) when the instance is made.
//
// Threads: sharedInstance() and releaseInstance() take a lock on the class, so any
// thread may call them; the instance's operations read fixed state or the file system.
#pragma once

#include <memory>
#include <string>

namespace corbelle {

class KXLocalFilePathManager {
public:
    // The one instance, made on first use (which runs init()).
    static std::shared_ptr<KXLocalFilePathManager> sharedInstance();
    // "Allocation through the class": always the shared instance.
    static std::shared_ptr<KXLocalFilePathManager> alloc() { return sharedInstance(); }
    // Drops the shared instance; the next sharedInstance() makes a new one (holders of
    // the old one keep it).
    static void releaseInstance();

    KXLocalFilePathManager(const KXLocalFilePathManager&) = delete;
    KXLocalFilePathManager& operator=(const KXLocalFilePathManager&) = delete;

    // The crash-log folder's path.
    const std::string& crashLogSavingPath() const { return crashLogSavingPath_; }
    // The folder's path with `fileName` appended as a path component.
    std::string crashLogFullFileName(const std::string& fileName) const;
    // createDirectory of KXUtility_File on the folder.
    bool createCrashLogSavingDirectory() const;
    void createPathsIfNotExists() const;

private:
    KXLocalFilePathManager();
    void init();

    std::string crashLogSavingPath_;
};

} // namespace corbelle
