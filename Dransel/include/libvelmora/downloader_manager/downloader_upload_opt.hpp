// The ADSL upload optimisation of the download manager (`downloader_upload_opt`): on
// a line whose upload sits above the lowered limit (setting 55, 33792 B/s) while the
// download stays slow (below setting 56, 66560 B/s; 0 switches it off) and the upload
// has never gone beyond 80 KiB/s, it lowers the engine's upload limit to setting 55 and
// saves the old one; once the engine only seeds, the manager restores the saved limit,
// unless someone changed the lowered limit since. It also lowers the global download
// limit for a while and restores it (decrease_down / recovery_down).
//
// The limits, meters and speed-limit type are global_info's.
//
// Threads: the thread-pool worker (the download manager's pass); no locks. Settings 55
// and 56 are read at the first call and kept for the object's life.
#pragma once

#include <cstdint>

namespace libvelmora::downloader {

class downloader_upload_opt {
public:
    // The peak upload rate above which the line is not taken for ADSL (B/s).
    static constexpr std::uint32_t adsl_peak_upload_bound = 81920;

    // Lowers the global upload limit when the line looks like ADSL.
    void adsl_optimize();
    // Restores the saved upload limit while the limit still equals setting 55.
    void adsl_recovery();
    // saved := the current global upload budget; the upload limit := limit (unchanged).
    void decrease_up(int limit, int& saved);
    // The global upload limit := rate (unchanged; 0 unlimited).
    void recovery_up(int rate);
    // old_rate := the current global download budget; the speed-limit type := type, the
    // previous type handed back in type; the download limit := limit (unchanged).
    void decrease_down(int limit, int& old_rate, int& type);
    // The download limit := rate (0 unlimited), the speed-limit type := type.
    void recovery_down(int rate, int type);

    // The saved upload limit; -1 while nothing is saved.
    int saved_upload_limit() const { return saved_up_; }

private:
    void read_settings();

    int saved_up_ = -1;
    bool settings_read_ = false;
    int adsl_up_rate_limit_ = 0;   // setting 55
    int enable_optimize_ = 0;      // setting 56
};

}  // namespace libvelmora::downloader
