// The ADSL upload optimisation and the temporary lowering of the download limit.
#include "libvelmora/downloader_manager/downloader_upload_opt.hpp"

#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"

#include <boost/format.hpp>

namespace libvelmora::downloader {

// Lowers the global upload limit when uploading seems to choke a slow line's download, and later
// puts the old limit back. Settings are loaded once, on first use, by either adsl method. The link
// between the two is saved_up_: adsl_optimize stores the old budget there, and adsl_recovery
// restores it and sets -1 again. The download pair keeps no state, so its caller holds the old
// values.
void downloader_upload_opt::read_settings() {
    if (settings_read_) return;
    settings_read_ = true;
    adsl_up_rate_limit_ = logger::config::lvalue_of(logger::config::adsl_up_rate_limit_for_zel, 33792);
    enable_optimize_ = logger::config::lvalue_of(logger::config::enable_zel_upload_optimize, 66560);
}

void downloader_upload_opt::adsl_optimize() {
    read_settings();
    global_info* const info = global_info::get_instance();
    auto const limit = static_cast<std::uint32_t>(adsl_up_rate_limit_);
    auto const slow = static_cast<std::uint32_t>(enable_optimize_);
    std::uint32_t const budget = info->get_max_up_token();
    // A budget at or under the limit, 0 included, ends the call. This also keeps a second call
    // from overwriting saved_up_ with the already lowered value.
    if (enable_optimize_ == 0 || budget <= limit) return;
    if (info->peak_upload_speed() > adsl_peak_upload_bound || info->upload_flux.get_max_flux() > adsl_peak_upload_bound)
        return;
    std::uint32_t const down_budget = info->get_max_down_token();
    // A download budget below the threshold would itself keep the average under it, so the
    // slow-download test further down would prove nothing.
    if (down_budget != 0 && down_budget < slow) return;
    if (info->current_upload_speed() <= limit) return;
    // With the default settings, uploading at 50000 while downloading at 20000 lowers a budget of
    // 100000 to 33792 and leaves 100000 in saved_up_.
    if (info->download_flux.get_average_flux() < slow) {
        decrease_up(adsl_up_rate_limit_, saved_up_);
        info->maybe_adsl(1);
    }
}

void downloader_upload_opt::adsl_recovery() {
    read_settings();
    if (saved_up_ == -1) return;
    std::uint32_t const current = global_info::get_instance()->get_max_up_token();
    if (saved_up_ != 0 && !(static_cast<std::uint32_t>(saved_up_) > current)) return;
    // Restores only while the budget is still the value set here. If something else has changed it
    // to 50000, that choice stands and saved_up_ is kept.
    if (current == static_cast<std::uint32_t>(adsl_up_rate_limit_)) {
        recovery_up(saved_up_);
        saved_up_ = -1;
    }
}

void downloader_upload_opt::decrease_up(int limit, int& saved) {
    global_info* const info = global_info::get_instance();
    saved = static_cast<int>(info->get_max_up_token());
    info->set_global_max_up_rate(static_cast<std::uint32_t>(limit), true);
}

void downloader_upload_opt::recovery_up(int rate) {
    global_info::get_instance()->set_global_max_up_rate(static_cast<std::uint32_t>(rate), true);
}

// type goes in as the new limit type and comes back as the previous one. Pass old_rate and type to
// recovery_down to undo the change.
void downloader_upload_opt::decrease_down(int limit, int& old_rate, int& type) {
    global_info* const info = global_info::get_instance();
    old_rate = static_cast<int>(info->get_max_down_token());
    int const previous = info->get_speed_limit_type();
    info->set_speed_limit_type(static_cast<std::int16_t>(type));
    type = previous;
    info->set_global_max_down_rate(static_cast<std::uint32_t>(limit), true);
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log,
                     boost::format("[downloader]limit download rate|decrease download rate for adv recovery|"
                                   "old rate=%1%|limit=%2%|old type=%3%|") %
                         old_rate % limit % previous);
}

void downloader_upload_opt::recovery_down(int rate, int type) {
    global_info* const info = global_info::get_instance();
    info->set_global_max_down_rate(static_cast<std::uint32_t>(rate), false);
    info->set_speed_limit_type(static_cast<std::int16_t>(type));
}

}  // namespace libvelmora::downloader
