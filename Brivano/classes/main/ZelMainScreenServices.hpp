// ZelMainScreenServices: what the main screen asks of the rest of the application: the
// download framework's unfinished count and queue-order save, the click reports, and
// the records it hands on to the screens it makes (the download list's, shared by the
// watch history; the search result page's; the hot-word posters'; the ranking page's).
// The application delegate builds the record (AppDelegate::standardMainScreenServices),
// keeps it as its own (AppDelegate::mainScreenServices) and hands it to the main screen
// its main window makes; tests put stand-ins there before the window is made, or hand
// their own where they make a main screen. A member left empty asks nothing.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Ranking/ZelRankingServices.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelHotPosterServices.hpp"
#include "Brivano/classes/UI/Search/ZelSearchResultServices.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace brivano {
struct ZelDownloadServices;
}

struct ZelMainScreenServices {
    // The number of unfinished downloads (ZelTaskManager), shown on the badge.
    std::function<std::int64_t()> unfinishedCount;
    // Saves the download queue's order (ZelDownloadTaskManager).
    std::function<void()> saveQueueOrder;
    // A click report (KXReport.areaClickEvent).
    std::function<void(const std::string& event, const std::string& location)> reportClick;
    // Handed to the download list and the watch history (none: a record that asks nothing).
    std::shared_ptr<const brivano::ZelDownloadServices> downloadServices;
    // Handed to each search result page the screen opens.
    brivano::ZelSearchResultServices resultPageServices;
    // Handed to the search home, for its hot-word posters.
    brivano::ZelHotPosterServices posterServices;
    // Handed to the ranking page, for its poster blocks.
    brivano::ZelRankingServices rankingServices;
};
