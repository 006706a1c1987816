// One sub-piece: its request state, the peers holding its request, grabbing and the
// cancelling of duplicate requests.
#include "libvelmora/downloader_scheduler/downloader_sub_bit.hpp"

#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/peer/peer_interface.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/global_info/peer_records.hpp"

#include <boost/format.hpp>

namespace libvelmora::downloader {
namespace {
constexpr int grab_upload_log_id = 712;
}  // namespace

void downloader_sub_bit::add_download_peer(peer::peer_interface* peer) {
    if (peer) peers_.insert(peer);
}

// Null empties the whole set and returns 0; otherwise the result is 1 if the peer was held and 0
// if not. No request is cancelled here, and status_ stays as it is.
int downloader_sub_bit::delete_download_peer(peer::peer_interface* peer) {
    if (!peer) {
        peers_.clear();
        return 0;
    }
    return static_cast<int>(peers_.erase(peer));
}

// A finished sub-piece (2) is refused and a free one (0) is given out at once. One already
// requested (1) may go to a further peer if grabbing is on, the holders are below the limit and
// the wait is over.
bool downloader_sub_bit::if_insert_sub_bit_to_peer(peer::peer_interface*, downloader_req_parameter const& param) const {
    if (status_ == 2) return false;
    if (status_ == 0) return true;
    if (!param.grab) return false;
    // The negative limit is tested first, because the cast would turn it into a huge number and
    // lift the limit.
    if (param.max_peer_count < 0 || peers_.size() >= static_cast<std::size_t>(param.max_peer_count)) return false;
    if (first_req_time == 0) return false;
    // The wait must be exceeded, not just reached: with a request at 5000 and a time-out of 3000,
    // 8000 is refused and 8001 passes.
    return utility::run_time() - first_req_time > param.grab_time_out;
}

int downloader_sub_bit::insert_sub_bit_to_peer(peer::peer_interface* peer, downloader_req_parameter const& param) {
    if (!peer || !if_insert_sub_bit_to_peer(peer, param)) return -1;
    idx = param.piece_idx;
    // Sub-pieces lie 16384 bytes apart, so index 3 starts at 49152. cancel_download later uses the
    // stored idx and ofs to name the request to the peers.
    ofs = static_cast<std::uint32_t>(param.sub_bit_idx) << 14;
    int const rc = peer->add_req(idx, ofs, static_cast<std::uint32_t>(sub_piece_len_));
    // If the peer refuses, its negative code is passed on, and status_, first_req_time and the
    // holders stay unchanged.
    if (rc < 0) return rc;

    if (!peers_.empty()) {
        // Grabbed from one more peer: the sub-piece is late for the player.
        std::int64_t const now = utility::run_time();
        if (logger::if_dump(kernel_log))
            logger::dump(kernel_log,
                         boost::format("[downloader]insert_sub_bit_to_peer|grab_subpiece_for_playing|idx=%1%|ofs=%2%|"
                                       "status_=%3%|peer_size=%4%|cur=%5%|first_req_time=%6%|peer=%7%|") %
                             idx % ofs % status_ % peers_.size() % now % first_req_time % get_peer_address_str(peer));
        if (logger::upload_log::if_upload(grab_upload_log_id))
            logger::upload_log::record_log(grab_upload_log_id, boost::format("%1%|%2%|%3%|%4%|%5%|%6%") % idx % ofs %
                                                                   peers_.size() % now % first_req_time %
                                                                   peer->get_link_node().public_ip_);
    }
    // Despite the name, the time is renewed with each accepted request, so a further grab waits
    // the full time-out again from the latest one.
    first_req_time = utility::run_time();
    status_ = 1;
    peers_.insert(peer);
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log,
                     boost::format("[downloader]insert_sub_bit_to_peer|alloc_subpiece|idx=%1%|ofs=%2%|status_=%3%|"
                                   "peer_size=%4%|cur=%5%|first_req_time=%6%|peer=%7%|sub_piece_len_=%8%|") %
                         idx % ofs % status_ % peers_.size() % utility::run_time() % first_req_time %
                         get_peer_address_str(peer) % sub_piece_len_);
    return 1;
}

void downloader_sub_bit::peer_return_sub_bit(peer::peer_interface* peer) {
    peers_.erase(peer);
    // A finished sub-piece stays finished. Otherwise it is free again once the last holder has
    // given it back.
    if (status_ != 2) status_ = peers_.empty() ? 0 : 1;
}

void downloader_sub_bit::sub_bit_downloaded(peer::peer_interface* peer, int result) {
    // The peer that reported is taken out first, so the cancel below does not go to the one that
    // delivered.
    peers_.erase(peer);
    if (result < 0) {
        // Free again; peers still in the set keep their requests.
        status_ = 0;
        return;
    }
    // The state is set before the cancels go out: should a peer answer one by calling
    // peer_return_sub_bit, the 2 already stands and is kept.
    status_ = 2;
    cancel_download(cancel_delivered_elsewhere);
}

void downloader_sub_bit::cancel_download(int reason) {
    // Take the set first: a peer's cancel_request must not see a half-emptied set.
    std::set<peer::peer_interface*> holders;
    holders.swap(peers_);
    for (peer::peer_interface* p : holders)
        p->cancel_request(idx, ofs, static_cast<std::uint32_t>(sub_piece_len_), reason);
}

void downloader_sub_bit::reset() {
    cancel_download(cancel_reset);
    // The cancel has already emptied the set, so this matters if a peer was added again while the
    // cancels ran.
    peers_.clear();
    status_ = 0;
}

}  // namespace libvelmora::downloader
