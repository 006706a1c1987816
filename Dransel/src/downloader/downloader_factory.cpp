// The replaceable maker behind init_downloader.
#include "libvelmora/downloader/downloader_factory.hpp"

#include "libvelmora/utility/replaceable.hpp"

namespace libvelmora::downloader {

namespace {

// Empty by default: no download task yet.
utility::replaceable<downloader_maker> current_maker{{"downloader", "downloader::set_downloader_maker"}, {}};

}  // namespace

downloader_interface_for_task* init_downloader(std::string const& info_hash, int task_type) {
    downloader_maker const maker = current_maker.get();
    if (!maker) return nullptr;
    return maker(info_hash, task_type);
}

downloader_maker set_downloader_maker(downloader_maker maker) { return current_maker.install(std::move(maker)); }

}  // namespace libvelmora::downloader
