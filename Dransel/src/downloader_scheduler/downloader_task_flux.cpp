// The download task's rates, token buckets, peer counts, section times and the
// "task_flux" statistics report.
#include "libvelmora/downloader_scheduler/downloader_task.hpp"

#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"
#include "libvelmora/downloader_scheduler/peers_pool_interface.hpp"
#include "libvelmora/downloader_scheduler/strategy_facade.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/p2p_nat_facts/nat_facts.hpp"
#include "libvelmora/peer/peer_interface.hpp"
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"

#include <boost/format.hpp>

#include <algorithm>

namespace libvelmora::downloader {
namespace {

// Passed to both if_upload() and record_log() in record_task_flux(), so the check and the line it
// guards use one id.
constexpr int flux_upload_log_id = 702;
// Bits of the storage status word that halt the download: 0 cache full, 1 disk full,
// 2 file error.
constexpr std::uint32_t storage_halting_bits = 0x7;

}  // namespace

// ---- counting ---------------------------------------------------------------------------------

void downloader_task::download_rate_add(std::uint64_t position, std::uint32_t length, int type) {
    // Counts one received block at four levels: the peer rate (ordinary kind only), the
    // process-wide flux, the statistic of each sub-file it touches, and the task's own statistic
    // and total. store_block() calls this before its duplicate check, so a block that arrives
    // twice counts twice as traffic.
    if (type == downloader_statistic::kind_ordinary) peers_flux_.add(length, type);
    global_info::get_instance()->download_flux.add(length, type);
    std::uint64_t const end = position + length;
    auto share = [&](download_info const& e) {
        std::uint64_t const e_end = e.offset + e.len;
        // Both ranges are half-open, so a block that merely touches a sub-file's edge adds
        // nothing. For a block at 100 of length 50 and a sub-file at 120 of length 100, the share
        // is min(220, 150) - max(120, 100) = 30 bytes.
        if (e.offset >= end || position >= e_end) return;
        // sub_stats_ holds chosen sub-files only (see update_sub_stats()). Bytes of a shared piece
        // that fall in an unchosen neighbour are left out here but still count for the task.
        auto it = sub_stats_.find(e.index);
        if (it == sub_stats_.end()) return;
        it->second.download_rate_add(static_cast<std::uint32_t>(std::min(e_end, end) - std::max(e.offset, position)),
                                     type);
    };
    if (list_sorted_) {
        // Ordered entries: start at the last one beginning at or before the block.
        auto it = std::upper_bound(download_list_.begin(), download_list_.end(), position,
                                   [](std::uint64_t pos, download_info const& e) { return pos < e.offset; });
        // upper_bound() gives the first entry starting after the block's position, so the entry
        // that may contain that position is one back. At begin() there is none before it.
        if (it != download_list_.begin()) --it;
        for (; it != download_list_.end() && it->offset < end; ++it) share(*it);
    } else {
        for (download_info const& e : download_list_) share(e);
    }
    statistic_.download_rate_add(length, type);
    downloaded_total_.fetch_add(length);
}

void downloader_task::upload_rate_add(std::uint32_t length, int type) {
    global_info::get_instance()->upload_flux.add(length, type);
    statistic_.upload_rate_add(length, type);
    uploaded_total_.fetch_add(length);
}

// Only uploaded bytes go into the rates here. Downloaded bytes were already counted block by block
// through store_block(), and adding them again would double them; they go just to the per-address
// traffic table.
void downloader_task::update_peer_flux(peer::peer_interface* p, std::uint32_t downloaded, std::uint32_t uploaded) {
    if (!p) return;
    utility::peer_link_node const& link = p->get_link_node();
    if (uploaded > 0) upload_rate_add(uploaded, link.transport != 0 ? 2 : 1);
    update_peer_fluxs(link.public_ip_, link.location, uploaded, downloaded);
}

// Takes uploaded before downloaded, the reverse of update_peer_flux(). Swapping the two compiles
// without complaint and exchanges the columns of peer_traffic_.
void downloader_task::update_peer_fluxs(std::uint32_t ip, std::uint32_t location, std::uint32_t uploaded,
                                        std::uint32_t downloaded) {
    // The address fills the high 32 bits and the location the low 32, so the sum cannot carry and
    // distinct pairs get distinct keys: address 1 with location 5 gives 4294967301.
    std::int64_t const key = static_cast<std::int64_t>((std::uint64_t(ip) << 32) + location);
    auto& entry = peer_traffic_[key];
    entry.first += static_cast<std::int32_t>(uploaded);
    entry.second += static_cast<std::int32_t>(downloaded);
}

// Sums the chosen sub-files, so bytes received for unchosen ranges do not show, although
// statistic_ includes them.
int downloader_task::get_download_rate() {
    std::int64_t sum = 0;
    for (auto& [index, stat] : sub_stats_) sum += stat.get_downrate();
    return static_cast<int>(sum);
}

int downloader_task::get_download_rate(int sub_file) {
    auto it = sub_stats_.find(sub_file);
    return it == sub_stats_.end() ? 0 : static_cast<int>(it->second.get_downrate());
}

void downloader_task::refresh_rates() {
    peers_flux_.refresh();
    statistic_.refresh_rates();
    for (auto& [index, stat] : sub_stats_) stat.refresh_rates();
}

// Clears the peer rate and the sub-file statistics but leaves statistic_ alone, so the maximum
// rate and the counts for the flux report carry on.
void downloader_task::reset_download_rates() {
    peers_flux_.reset_flux(0);
    for (auto& [index, stat] : sub_stats_) stat.reset();
}

// The pointer goes into sub_stats_, which update_sub_stats() rebuilds with new nodes. Do not keep
// it across a call to apply_update_task_item().
downloader_statistic* downloader_task::get_sub_stat(int sub_file) {
    auto it = sub_stats_.find(sub_file);
    return it == sub_stats_.end() ? nullptr : &it->second;
}

int downloader_task::get_peers_download_rate() { return static_cast<int>(peers_flux_.peek_average_flux()); }
int downloader_task::get_upload_rate() { return static_cast<int>(statistic_.get_uprate()); }
int downloader_task::get_max_download_rate() { return static_cast<int>(statistic_.get_max_download_rate()); }

// ---- buckets and limits -------------------------------------------------------------------------

bool downloader_task::is_downloading_halted() const {
    // Cache full, and also a disk full or a file error: blocks that cannot be written
    // would only fill the cache (and be fetched again), so none is asked for until the
    // storage status is clean (the user starts the task again).
    return (storage_status_.load() & storage_halting_bits) != 0 || global_info::get_instance()->net_type() == 3;
}

// Meaningful only while halted, since it answers "network down" whenever no storage bit is set. A
// storage halt wins when both causes hold.
char const* downloader_task::halt_reason() const {
    return (storage_status_.load() & storage_halting_bits) != 0 ? "cache full" : "network down";
}

// Codes the present condition as 0 running, 1 storage halt or 2 network halt, and tells whether it
// differs from the one last noted. Each caller passes its own marker, so each logs a change once.
// The plain load spares the common unchanged case a write; the exchange lets just one of several
// threads seeing the same change get true.
bool downloader_task::halt_changed(std::atomic<int>& noted) const {
    int const now = !is_downloading_halted() ? 0 : (storage_status_.load() & storage_halting_bits) != 0 ? 1 : 2;
    if (noted.load(std::memory_order_relaxed) == now) return false;
    return noted.exchange(now) != now;
}

void downloader_task::note_halt() {
    // The order matters. halt_changed() must run before the halted test so that a return to normal
    // is noted too; otherwise a second halt for the same reason would look unchanged and go
    // unlogged.
    if (state_.load() != state_downloading || !halt_changed(pass_halt_noted_) || !is_downloading_halted()) return;
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]task halted|ih=%1%|reason=%2%|") % short_ih(info_hash_, 4) %
                                     halt_reason());
}

utility::token_bucket& downloader_task::get_token_bucket(token_type type) {
    // Any type other than these two falls through to the task download bucket, the only one of the
    // three that is swapped during a halt.
    if (type == token_media_download) return ms_bucket_;
    if (type == token_task_upload) return upload_bucket_;
    return get_task_download_token_bucket();
}

utility::token_bucket& downloader_task::get_task_download_token_bucket() {
    if (!is_downloading_halted()) {
        // The result is dropped on purpose: the call records that downloading runs again, so the
        // next halt is logged.
        halt_changed(bucket_halt_noted_);
        return download_bucket_;
    }
    if (halt_changed(bucket_halt_noted_) && logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]get_task_download_token_bucket when %1%|ih=%2%|") %
                                     halt_reason() % short_ih(info_hash_, 4));
    // A separate bucket with rate 0 stands in during a halt, so download_bucket_ keeps its
    // configured rate for afterwards. The choice is made at each call; a reference kept by a
    // caller does not follow a later change.
    halted_bucket_.set_token_generate_rate(0);
    return halted_bucket_;
}

std::uint32_t downloader_task::get_task_max_download_token() {
    return is_downloading_halted() ? 0 : download_limit_;
}

// Here 0 means "use the default", while set_task_download_token() stores 0 as a real rate of zero.
// Both act on download_bucket_ even during a halt, so the new rate applies once it ends.
void downloader_task::set_task_max_download_token(std::uint32_t rate) {
    download_limit_ = rate == 0 ? default_download_limit : rate;
    download_bucket_.set_token_generate_rate(download_limit_);
}

void downloader_task::set_task_download_token(std::uint32_t rate) {
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]set_task_download_token|ih=%1%|rate=%2%|") %
                                     short_ih(info_hash_, 4) % rate);
    download_limit_ = rate;
    download_bucket_.set_token_generate_rate(rate);
}

void downloader_task::set_task_max_upload_token(std::uint32_t rate) {
    upload_limit_ = rate == 0 ? default_upload_limit : rate;
    upload_bucket_.set_token_generate_rate(upload_limit_);
}

void downloader_task::limit_ms_download_token(std::uint32_t rate) { ms_bucket_.set_token_generate_rate(rate); }

int downloader_task::alloc_requests_to_peer(peer::peer_interface* to, std::uint32_t count) {
    if (state_.load() != state_downloading || !mgmt_facade_) return 0;
    // Evaluated before the halted test so that the end of a halt is noted as well, not just its
    // start.
    bool const changed = halt_changed(alloc_halt_noted_);
    if (is_downloading_halted()) {
        if (changed && logger::if_dump(kernel_log))
            logger::dump(kernel_log, boost::format("[downloader]alloc_requests_to_peer fail for downloading halted|"
                                                   "ih=%1%|reason=%2%|") %
                                         short_ih(info_hash_, 4) % halt_reason());
        return 0;
    }
    return mgmt_facade_->alloc_requests_to_peer(to, static_cast<int>(count));
}

// ---- peer counts, sections, media servers ------------------------------------------------------

void downloader_task::change_upload_peer_count(int delta) {
    if (delta == 0) return;
    // The delta may be negative. The cast below wraps it, so -1 is passed on as 4294967295. Only
    // upload peers are also counted process-wide; download peers stay in this task's status block.
    status_block_[10] += delta;
    global_info::get_instance()->change_upload_peer_count(static_cast<std::uint32_t>(delta));
}

void downloader_task::change_download_peer_count(int delta) { status_block_[2] += delta; }

void downloader_task::change_peer_count(bool upload, int delta) {
    if (upload) change_upload_peer_count(delta);
    else change_download_peer_count(delta);
}

// -1 means the pool does not allow uploading at all, which differs from 0 spare places. The number
// itself comes from global_info, not from this task.
int downloader_task::get_spare_upload_peer_count() {
    if (!pool_->is_upload_allowed()) return -1;
    return static_cast<int>(global_info::get_instance()->get_spare_upload_peer_count());
}

// Sections 1 to 3 map to slots 0 to 2. The first call for a section fixes its time and later ones
// are ignored.
void downloader_task::record_task_section_cost_time(int type) {
    if (type < 1 || type > 3) return;
    std::size_t const i = std::size_t(type - 1);
    if (section_done_[i]) return;
    section_cost_[i] = utility::run_time() - section_start_;
    section_done_[i] = true;
}

std::int64_t downloader_task::get_section_cost_time(int type) const {
    // -1 tells an unrecorded or invalid section from one that really took 0.
    if (type < 1 || type > 3 || !section_done_[std::size_t(type - 1)]) return -1;
    return section_cost_[std::size_t(type - 1)];
}

// Moves only the common start mark. Sections already recorded keep their times.
void downloader_task::reset_task_section_cost_time() { section_start_ = utility::run_time(); }

void downloader_task::record_ms_info(std::uint32_t value) { ms_set_.insert(value); }

// ---- the flux report ----------------------------------------------------------------------------

void downloader_task::record_task_flux(task_flux_event event) {
    downloader_flux_info info;
    if (!statistic_.query_task_flux_info(info)) return;
    // Cleared straight after the query so that the next report does not count the same flux again.
    // The early return below therefore drops what was just read.
    statistic_.reset_flux();
    std::int64_t const seconds = static_cast<std::int64_t>(flux_timer_.elapsed());
    // Guards the divisions below against a zero divisor.
    if (seconds <= 0) {
        flux_timer_.restart();
        return;
    }
    // Widened to 64 bits before multiplying, because a count of 131072 times 16384 is already
    // 2^31. With 30 media server units, 10 normal units and 20 seconds, the task rate is 40 *
    // 16384 / 20 = 32768 and the peers rate 8192.
    auto const task_rate = static_cast<std::int32_t>(std::int64_t(info.ms_download + info.normal_download) * 16384 / seconds);
    auto const peers_rate = static_cast<std::int32_t>(std::int64_t(info.normal_download) * 16384 / seconds);
    int const act_super = pool_->get_act_peer_count(true);
    // The call with false is taken to include the super peers: totals of 12 and 3 give 9 others.
    int const act_other = pool_->get_act_peer_count(false) - act_super;
    int const tmp_super = pool_->get_tmp_peer_count(tmp_peer_media_server);
    int const tmp_normal = pool_->get_tmp_peer_count(tmp_peer_normal);
    int const downloading = state_.load() == state_downloading ? 1 : 0;

    // The fields are positional, so their order is part of the report format. A new field needs
    // both a placeholder and an argument, as boost::format throws when the numbers differ.
    std::string const value =
        (boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%|%8%|%9%|%10%|%11%|%12%|%13%|%14%|%15%|%16%") %
         int(reporter::report_version_task_flux) % utility::ip2string(p2p::get_nat_public_address()) %
         utility::id2string(info_hash_) % task_type_ % piece_len_.load() % info.ms_download % info.normal_download %
         info.upload % task_rate % peers_rate % act_super % act_other % tmp_super % tmp_normal % downloading %
         int(event))
            .str();
    std::string const path = reporter::report_query("task_flux", value, reporter::report_buffer_medium);
    reporter::report(path.c_str());

    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log,
                     boost::format("[downloader]task flux statistic|infohash:%1%|ms flux:%2%|normal flux:%3%|"
                                   "upload flux:%4%|task dld rate:%5%|peers dld rate:%6%|act super count:%7%|"
                                   "act peer count:%8%|tmp super count:%9%|tmp peer count:%10%|"
                                   "is_downloading=%11%|event=%12%|") %
                         short_ih(info_hash_, 4) % info.ms_download % info.normal_download % info.upload % task_rate %
                         peers_rate % act_super % act_other % tmp_super % tmp_normal % downloading % int(event));
    if (logger::upload_log::if_upload(flux_upload_log_id))
        logger::upload_log::record_log(flux_upload_log_id,
                                       boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%|%8%|%9%|%10%|%11%|%12%") %
                                           short_ih(info_hash_, 4) % info.ms_download % info.normal_download %
                                           info.upload % task_rate % peers_rate % act_super % act_other % tmp_super %
                                           tmp_normal % downloading % int(event));
    // Reached only when a flux report was sent; both early returns skip it.
    pool_->report_conn_statistic();
}

}  // namespace libvelmora::downloader
