// How the task layer obtains a download task: init_downloader, through one replaceable
// maker. Until the scheduler installs its maker (or a test installs a double), the
// answer is null, which the task layer treats as "no download task yet".
//
// Threads: any; install the maker before tasks are made (a swap while a task is being
// made is safe, the call uses one maker or the other).
#pragma once

#include "libvelmora/downloader/downloader_interface_for_task.hpp"

#include <functional>
#include <string>

namespace libvelmora::downloader {

// Makes a download task for the raw 20-byte info-hash and the task's task_type; the
// caller owns the result. May answer null.
using downloader_maker = std::function<downloader_interface_for_task*(std::string const& info_hash, int task_type)>;

// A new download task from the installed maker, or null when none is installed.
downloader_interface_for_task* init_downloader(std::string const& info_hash, int task_type);

// Installs the maker (an empty one restores the default, which answers null) and
// returns the previous one.
downloader_maker set_downloader_maker(downloader_maker maker);

}  // namespace libvelmora::downloader
