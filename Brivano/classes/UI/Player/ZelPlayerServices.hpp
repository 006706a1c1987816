// ZelPlayerServices: what the player screen asks of the application shell. The shell
// builds the record and hands it to each player window it opens (ZelPlayerWindow's
// constructor), which hands it on to its screen; a member left empty asks nothing (no
// window opened, no full screen at start, nothing forgotten, no task file found, no
// task started, no subtitle list asked for, no usage report sent), except the player
// maker, which then stands for the program's own (the libmpv player with sound).
// Threads: main thread only.
#pragma once

#include "DownloadSerivce/ZelTaskEntity.hpp"
#include "ui/player/BaseItem.hpp"
#include "ui/player/KMacPlayerInterface.hpp"

#include <functional>
#include <memory>

class ZelPlayerWindow;
class ZelPlayerWindowController;
namespace corbelle {
class HttpClient;
class KXReport;
} // namespace corbelle

struct ZelPlayerServices {
    // The one player window opened for the item, or the open one handed it (a play-list
    // row chosen).
    std::function<void(const platform::ui::player::BaseItemRef&)> openPlayerWindow;
    // Whether playback begins in full screen (the preference "播放开始时进入全屏播放").
    std::function<bool()> fullScreenAtStart;
    // The shell forgets the window when it is the shell's open player window, and hands
    // back that window's controller (kept alive by the caller until it is done with
    // it); null, and nothing forgotten, for any other window.
    std::function<std::shared_ptr<ZelPlayerWindowController>(const ZelPlayerWindow&)> forgetPlayerWindow;
    // The maker of each playback's player (empty: the libmpv player with sound).
    std::function<std::shared_ptr<platform::ui::player::KMacPlayerInterface>()> makePlayer;
    // Where the usage reports (start, failure, stall, subtitle) go (the shell's: the shared
    // reporter; empty: none is sent); what it names outlives the windows handed the record.
    std::function<corbelle::KXReport&()> reporter;
    // The download framework's files of the task with this info-hash, handed to the
    // completion before the call returns (ZelDownloadTaskManager::queryTaskFileId).
    std::function<void(const std::string& infoHash, std::function<void(FileList)>)> queryTaskFiles;
    // Starts the task with this info-hash (ZelDownloadTaskManager::startTaskWithInfoHash).
    std::function<void(const std::string& infoHash)> startTask;
    // The client the subtitle list request goes through (the shared client).
    std::function<corbelle::HttpClient&()> httpClient;
};
