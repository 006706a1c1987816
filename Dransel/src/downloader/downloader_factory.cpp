// The replaceable maker behind init_downloader.
#include "libvelmora/downloader/downloader_factory.hpp"

#include <mutex>
#include <utility>

namespace libvelmora::downloader {

namespace {

std::mutex& maker_mutex() {
    static std::mutex m;
    return m;
}

downloader_maker& current_maker() {
    static downloader_maker maker;
    return maker;
}

}  // namespace

downloader_interface_for_task* init_downloader(std::string const& info_hash, int task_type) {
    downloader_maker maker;
    {
        std::lock_guard<std::mutex> lock(maker_mutex());
        maker = current_maker();
    }
    if (!maker) return nullptr;
    return maker(info_hash, task_type);
}

downloader_maker set_downloader_maker(downloader_maker maker) {
    std::lock_guard<std::mutex> lock(maker_mutex());
    return std::exchange(current_maker(), std::move(maker));
}

}  // namespace libvelmora::downloader
