// The traffic record of a download task and of its chosen sub-files.
#include "libvelmora/downloader_scheduler/downloader_statistic.hpp"

namespace libvelmora::downloader {

// The bytes are booked twice: as flux units in one of two sums chosen by kind, and as raw bytes
// with their kind in the meter.
void downloader_statistic::download_rate_add(std::uint32_t bytes, std::int32_t kind) {
    if (kind == kind_media_server) ms_flux_ += flux_units(bytes);
    else normal_flux_ += flux_units(bytes);
    download_.add(bytes, kind);
}

void downloader_statistic::upload_rate_add(std::uint32_t bytes, std::int32_t kind) {
    upload_flux_ += flux_units(bytes);
    upload_.add(bytes, kind);
}

// Unlike the rate calls, count is added as it stands, without flux_units. An unknown type changes
// nothing and still returns 0.
int downloader_statistic::flux_type_statistics(int type, std::int32_t count) {
    if (type == 1) ms_flux_ += count;
    else if (type == 2) normal_flux_ += count;
    else if (type == 3) upload_flux_ += count;
    return 0;
}

// Reading uses up the increment. With totals of 500, 800 and 800 at three calls, the results are
// 500, 300 and 0.
std::uint64_t downloader_statistic::get_inc_downbytes() {
    std::uint64_t const total = download_.get_total_len(0);
    std::uint64_t const inc = total - last_download_total_;
    last_download_total_ = total;
    return inc;
}

std::uint64_t downloader_statistic::get_inc_upbytes() {
    std::uint64_t const total = upload_.get_total_len(0);
    std::uint64_t const inc = total - last_upload_total_;
    last_upload_total_ = total;
    return inc;
}

// With no download flux the three download fields keep the caller's values, and the result is then
// judged on them, so pass info zeroed.
bool downloader_statistic::query_task_flux_info(downloader_flux_info& info) const {
    if (ms_flux_ + normal_flux_ > 0) {
        info.download = static_cast<std::uint32_t>(ms_flux_ + normal_flux_);
        info.ms_download = static_cast<std::uint32_t>(ms_flux_);
        info.normal_download = static_cast<std::uint32_t>(normal_flux_);
    }
    info.upload = static_cast<std::uint32_t>(upload_flux_);
    return info.download != 0 || upload_flux_ != 0;
}

void downloader_statistic::reset_flux() {
    ms_flux_ = 0;
    normal_flux_ = 0;
    upload_flux_ = 0;
}

void downloader_statistic::reset() {
    reset_flux();
    // The baselines go back together with the meters: one left above its total would make the
    // unsigned subtraction in get_inc_downbytes wrap.
    last_download_total_ = 0;
    last_upload_total_ = 0;
    download_.reset_flux(0);
    upload_.reset_flux(0);
}

}  // namespace libvelmora::downloader
