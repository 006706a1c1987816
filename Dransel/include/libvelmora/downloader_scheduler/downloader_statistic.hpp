// The traffic of one download task, or of one chosen sub-file of it
// (`downloader_statistic`): a download and an upload meter, and three counters of
// 16 KiB units since the last clear (from media servers, from other peers, uploaded)
// that the task reads and clears for its "task_flux" report (`downloader_flux_info`).
// A call adding n bytes adds (n + 16383) >> 14 units (unsigned 32-bit sum), so a
// 16385-byte block counts 2 and any non-zero length at least 1.
//
// Threads: the engine's worker thread only (the task's block path, tick and report);
// no lock.
#pragma once

#include "libvelmora/utility/flux.hpp"

#include <cstdint>

namespace libvelmora::downloader {

// What query_task_flux_info fills, in 16 KiB units.
struct downloader_flux_info {
    std::uint32_t download = 0;      // media-server plus ordinary
    std::uint32_t ms_download = 0;   // from media servers
    std::uint32_t normal_download = 0;
    std::uint32_t upload = 0;
};

class downloader_statistic {
public:
    // Peer kinds as the task passes them.
    static constexpr std::int32_t kind_media_server = 1;
    static constexpr std::int32_t kind_ordinary = 2;

    downloader_statistic() = default;
    virtual ~downloader_statistic() = default;

    // Kind 1 counts into the media-server flux, any other kind into the normal flux;
    // the bytes go to the download meter with the kind.
    void download_rate_add(std::uint32_t bytes, std::int32_t kind);
    void upload_rate_add(std::uint32_t bytes, std::int32_t kind);
    // Adds count to the media-server (1), normal (2) or upload (3) flux; 0.
    int flux_type_statistics(int type, std::int32_t count);

    // Kind 1 or 2: that kind's byte total, cleared by the read; else the running total.
    std::uint64_t get_download_bytes(std::int32_t type) { return download_.get_total_len(type); }
    std::uint64_t get_upload_bytes(std::int32_t type) { return upload_.get_total_len(type); }
    // Running total minus the total at the previous call (the whole total at first).
    std::uint64_t get_inc_downbytes();
    std::uint64_t get_inc_upbytes();
    // The smoothed rates as of now; reading leaves the meters as they are (the task's
    // pass brings them up to date with refresh_rates).
    std::uint32_t get_downrate() const { return download_.peek_average_flux(); }
    std::uint32_t get_uprate() const { return upload_.peek_average_flux(); }
    // Brings both meters up to date (an idle meter's rate decays this way).
    void refresh_rates() {
        download_.refresh();
        upload_.refresh();
    }
    std::uint32_t get_max_download_rate() const { return download_.get_max_flux(); }

    std::int32_t get_download_subpiece() const { return ms_flux_ + normal_flux_; }
    std::int32_t get_ms_flux() const { return ms_flux_; }
    std::int32_t get_normal_flux() const { return normal_flux_; }
    std::int32_t get_upload_flux() const { return upload_flux_; }

    // Writes the download fields only when something was downloaded, the upload field
    // always; true when the download field or the upload flux is non-zero.
    bool query_task_flux_info(downloader_flux_info& info) const;
    // Clears the three counters; meters and totals stay.
    void reset_flux();
    // Clears the counters and the last totals, and resets both meters' rates to 0;
    // their byte totals stay.
    void reset();

private:
    utility::flux_statist download_;
    utility::flux_statist upload_;
    std::uint64_t last_download_total_ = 0;
    std::uint64_t last_upload_total_ = 0;
    std::int32_t ms_flux_ = 0;
    std::int32_t normal_flux_ = 0;
    std::int32_t upload_flux_ = 0;
};

// 16 KiB units of a block: (bytes + 16383) >> 14, on the unsigned 32-bit sum.
inline std::int32_t flux_units(std::uint32_t bytes) {
    return static_cast<std::int32_t>((bytes + 16383u) >> 14);
}

}  // namespace libvelmora::downloader
