// The crash-log folder's shared path manager.
#include "Corbelle/crash/KXLocalFilePathManager.hpp"

#include "Corbelle/common/KXUtility_File.hpp"

#include <mutex>

namespace corbelle {

namespace {
// Holds the single path manager behind a lock; making it sets the folder path and creates the
// folder.
std::mutex g_classLock;
std::shared_ptr<KXLocalFilePathManager> g_shared;
} // namespace

KXLocalFilePathManager::KXLocalFilePathManager() {
    init();
}

void KXLocalFilePathManager::init() {
    crashLogSavingPath_ = KXUtility_File::iOSDocumentDirectory() + "/CrashLog";
    createPathsIfNotExists();
}

std::shared_ptr<KXLocalFilePathManager> KXLocalFilePathManager::sharedInstance() {
    std::lock_guard<std::mutex> lock(g_classLock);
    // The constructor runs with g_classLock held, so init() must not call sharedInstance(): the
    // mutex is not recursive and would deadlock.
    if (!g_shared) g_shared.reset(new KXLocalFilePathManager());
    return g_shared;
}

void KXLocalFilePathManager::releaseInstance() {
    std::lock_guard<std::mutex> lock(g_classLock);
    g_shared.reset();
}

// Joins the texts without checking that the file exists or that the name is valid.
std::string KXLocalFilePathManager::crashLogFullFileName(const std::string& fileName) const {
    return crashLogSavingPath_ + "/" + fileName;
}

bool KXLocalFilePathManager::createCrashLogSavingDirectory() const {
    return KXUtility_File::createDirectory(crashLogSavingPath_);
}

void KXLocalFilePathManager::createPathsIfNotExists() const {
    // The result is dropped, so the instance is made even when the folder could not be created.
    createCrashLogSavingDirectory();
}

} // namespace corbelle
