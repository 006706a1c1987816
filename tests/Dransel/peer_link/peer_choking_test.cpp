// Interest, choking and the download/upload state bookkeeping, on the virtual clock.
#include "peer_test_support.hpp"

namespace libvelmora::peer::testing {
namespace {

using peer_choking_test = peer_test;

// A connected BitTorrent peer whose remote holds pieces 0 and 2.
class connected : public peer_choking_test {
protected:
    // Googletest builds a new fixture object for each test, so every test starts with its own
    // peer, already past the handshake and in dl_connected.
    connected() {
        peer = make<bt_peer>(peer_mode_passive, task, bt_link);
        connect(*peer);
    }
    // The length is given explicitly because the zero byte would end a plain literal. 0xA0 is 1010
    // 0000, highest bit first, hence pieces 0 and 2.
    void bitfield(std::string const& bits = std::string("\xA0\x00", 2)) { peer->handle_msg(with_payload(5, bits)); }
    // Brings the peer to state 4 (interest sent, unchoke admitted).
    void download() {
        // The bitfield has to come first: it makes the peer send its interest, and an unchoke that
        // arrives without interest is ignored.
        bitfield();
        ASSERT_EQ(peer->handle_msg(message(1)), 0);
        ASSERT_EQ(peer_link_peer::get_download_state(*peer), dl_downloading);
    }
    peer_ptr<bt_peer> peer;
};

TEST_F(connected, InterestIsResentOnlyAfterTheInterval) {
    // The bitfield alone queues the first interest message (type 2), which starts the interval. At
    // 10 s a repeat is swallowed; at 10 + 21 = 31 s it goes out and the sent time moves to the
    // present.
    bitfield();
    EXPECT_EQ(count_of(peer_link_peer::get_send_queue(*peer), 2), 1);
    advance_ms(10000);
    peer->send_interest();
    EXPECT_EQ(count_of(peer_link_peer::get_send_queue(*peer), 2), 1);
    advance_ms(21000);  // 31 s after the first
    peer->send_interest();
    EXPECT_EQ(count_of(peer_link_peer::get_send_queue(*peer), 2), 2);
    EXPECT_EQ(peer_link_peer::get_interest_sent_time(*peer), static_cast<std::uint32_t>(utility::run_time()));
}

TEST_F(connected, InterestRightAfterNotInterestedIsSent) {
    peer->send_interest();
    // Declaring no interest lifts the resend interval: the clock does not move in this test, yet
    // the next interest is queued at once. The two status flags replace each other and are not set
    // together.
    peer->send_not_interest();
    EXPECT_TRUE(peer_link_peer::has_status(*peer, st_am_not_interested));
    EXPECT_FALSE(peer_link_peer::has_status(*peer, st_am_interested));
    peer->send_interest();
    EXPECT_EQ(types_of(peer_link_peer::get_send_queue(*peer)).back(), 2);
    EXPECT_EQ(count_of(peer_link_peer::get_send_queue(*peer), 2), 2);
    EXPECT_FALSE(peer_link_peer::has_status(*peer, st_am_not_interested));
}

TEST_F(connected, InterestSettingIsReadOnce) {
    // With the interval at 5000 ms, a repeat after 5001 ms goes out, although 10000 ms was too
    // early in the test that leaves the setting alone.
    set_setting(logger::config::interest_resent_interval, 5000, 30000);
    peer->send_interest();
    advance_ms(5001);
    peer->send_interest();
    EXPECT_EQ(count_of(peer_link_peer::get_send_queue(*peer), 2), 2);
}

TEST_F(connected, UnchokeWhileNotInterestedChangesNothing) {
    // No bitfield was handled, so no interest is declared. The whole status word is compared,
    // which catches a change in any flag, not just those about choking.
    std::uint32_t const status = peer_link_peer::get_status(*peer);
    EXPECT_EQ(peer->handle_msg(message(1)), 0);
    EXPECT_EQ(peer_link_peer::get_status(*peer), status);
    EXPECT_EQ(peer_link_peer::get_download_state(*peer), dl_connected);
    EXPECT_EQ(task.downloading_peers, 0);
}

TEST_F(connected, UnadmittedUnchokeWaitsAndTheNextChokeClearsTheWait) {
    // The task refuses another downloading peer. The unchoke is then remembered as
    // st_unchoke_waited, while the state and the task's count stay as they were.
    task.if_join_ok = false;
    bitfield();
    peer->handle_msg(message(1));
    EXPECT_TRUE(peer_link_peer::has_status(*peer, st_unchoke_waited));
    EXPECT_EQ(peer_link_peer::get_download_state(*peer), dl_connected);
    EXPECT_EQ(task.downloading_peers, 0);
    peer->handle_msg(message(0));
    EXPECT_FALSE(peer_link_peer::has_status(*peer, st_unchoke_waited));
    // The choke drops both interest flags, so the peer stands as neither interested nor
    // uninterested afterwards.
    EXPECT_FALSE(peer_link_peer::has_status(*peer, st_am_interested));
    EXPECT_FALSE(peer_link_peer::has_status(*peer, st_am_not_interested));
    EXPECT_FALSE(peer_link_peer::has_status(*peer, st_downloading));
    EXPECT_TRUE(peer_link_peer::has_status(*peer, st_peer_choked));
    EXPECT_EQ(peer_link_peer::get_download_state(*peer), dl_connected);
    EXPECT_EQ(task.downloading_peers, 0);
}

TEST_F(connected, AdmittedUnchokeStartsDownloadingWithFirstWindow) {
    // The setting must be in place before download(), since the window is sized on entry to the
    // downloading state. With nothing requested yet, all 3 slots are free, even though the
    // reallocation interval is a full minute.
    set_setting(logger::config::zel_streaming_first_time_alloc_sub_bit_count, 3, 1);
    peer->set_realloc_interval(60000);
    download();
    EXPECT_TRUE(peer_link_peer::has_status(*peer, st_downloading));
    EXPECT_FALSE(peer_link_peer::has_status(*peer, st_peer_choked));
    EXPECT_EQ(task.downloading_peers, 1);
    EXPECT_EQ(peer->get_req_window().get_slide_win(), 3);
    EXPECT_EQ(peer->get_req_window().get_time_out(), 12000u);
    EXPECT_EQ(peer_link_peer::get_upload_level(*peer), 50);
    EXPECT_EQ(peer_link_peer::get_download_rate_limit(*peer), 10000000u);
    EXPECT_EQ(peer->get_peer_properties(property_free_req_slots), 3);  // allocation allowed at once
    EXPECT_EQ(peer_link_peer::get_choke_received_time(*peer), static_cast<std::uint32_t>(utility::run_time()));
}

TEST_F(peer_choking_test, MediaServerStartsDownloadingEvenWhenTaskAdmitsNoNewPeer) {
    // The same refusal makes an ordinary peer wait; a media server, chosen by the last argument of
    // make, goes straight to downloading and is still counted.
    task.if_join_ok = false;
    auto ms = make<zel_peer>(peer_mode_passive, task, zel_link, true);
    EXPECT_EQ(ms->get_peer_properties(property_peer_kind), 1);
    connect(*ms);
    ms->handle_msg(with_payload(5, std::string("\xFF\xC0", 2)));
    ms->handle_msg(message(1));
    EXPECT_EQ(peer_link_peer::get_download_state(*ms), dl_downloading);
    EXPECT_EQ(task.downloading_peers, 1);
}

TEST_F(peer_choking_test, RefusedInterestClosesMediaServerOrFullRemote) {
    struct row {
        char const* what;
        bool media_server;
        int rc;
        std::string bits;
        int state;
        int error;
        int connect_count;
        std::size_t resets;
    };
    std::string const all("\xFF\xC0", 2), some("\x80\x00", 2);
    // For a task of ten pieces, FF C0 sets 8 + 2 = 10 bits, a complete remote, and 80 00 sets only
    // piece 0. A refusal of -1 closes only the media server, -2 only a remote that has everything,
    // and -3 leaves even the full remote connected. Only the -2 close brings connect_count to 0,
    // and only the media server's close records a link reset.
    for (row const& r : {row{"media server refused", true, -1, some, dl_closed, err_media_server_refused, 4, 1},
                         row{"peer refused", false, -1, some, dl_connected, 0, 4, 0},
                         row{"full remote, nothing wanted", false, -2, all, dl_closed, err_remote_has_all, 0, 0},
                         row{"partial remote, nothing wanted", false, -2, some, dl_connected, 0, 4, 0},
                         row{"full remote, other refusal", false, -3, all, dl_connected, 0, 4, 0}}) {
        // Each row gets its own task and link, so resets and counts do not carry over. Both are
        // declared before the peer and therefore outlive it.
        scripted_task t(10);
        t.if_download_rc = r.rc;
        link_pair l{protocol_p2p};
        auto p = make<zel_peer>(peer_mode_passive, t, l, r.media_server);
        ASSERT_EQ(p->handle_msg(with_payload(10, zel_handshake_bytes(t.info_hash))), 0);
        p->handle_msg(with_payload(5, r.bits));
        EXPECT_EQ(peer_link_peer::get_download_state(*p), r.state) << r.what;
        EXPECT_EQ(p->get_last_error(), r.error) << r.what;
        EXPECT_EQ(p->get_link_node().connect_count, r.connect_count) << r.what;
        EXPECT_EQ(t.link_resets.size(), r.resets) << r.what;
        // Whatever the refusal, no interest message may have been queued.
        EXPECT_EQ(count_of(peer_link_peer::get_send_queue(*p), 2), 0) << r.what;
    }
}

TEST_F(connected, ChokeInState4LowersTheCountOnceAndGivesRequestsBack) {
    download();
    peer->handle_msg(message(0));
    EXPECT_EQ(peer_link_peer::get_download_state(*peer), dl_connected);
    EXPECT_EQ(task.downloading_peers, 0);
    EXPECT_EQ(peer->get_req_window().get_slide_win(), 1);  // window reset
    // The second choke finds the peer already out of the downloading state; lowering the count
    // again would take it to -1.
    peer->handle_msg(message(0));
    EXPECT_EQ(task.downloading_peers, 0);
}

TEST_F(connected, StateAndUploadBookkeepingCountOnce) {
    // The result tells whether the state changed: 1 on entry, 0 on a repeat. The task's count
    // moves only with a real change, and close() takes the peer out of it.
    EXPECT_EQ(peer->transfer_download_state(dl_downloading), 1);
    EXPECT_EQ(peer->transfer_download_state(dl_downloading), 0);
    EXPECT_EQ(task.downloading_peers, 1);
    peer->close(22);
    EXPECT_EQ(task.downloading_peers, 0);
    peer->close(19);  // a second close only keeps the new reason
    EXPECT_EQ(task.downloading_peers, 0);
    EXPECT_EQ(peer->get_last_error(), 19);

    // The first peer is closed by now, so the upload half needs a second one on its own link,
    // sharing the same task.
    link_pair l{protocol_bt};
    auto other = make<bt_peer>(peer_mode_passive, task, l);
    connect(*other);
    // Command 1 unchokes and 0 chokes. Repeating either leaves uploading_peers alone, so the count
    // goes 0, 1, 1, 0, 0. An unknown command such as 7 just returns 0.
    other->set_ctl_cmd(1, 0);
    other->set_ctl_cmd(1, 0);
    EXPECT_EQ(task.uploading_peers, 1);
    EXPECT_EQ(count_of(peer_link_peer::get_send_queue(*other), 1), 2);  // the unchoke is queued each time
    other->set_ctl_cmd(0, 0);
    other->set_ctl_cmd(0, 0);
    EXPECT_EQ(task.uploading_peers, 0);
    EXPECT_TRUE(peer_link_peer::has_status(*other, st_am_choking));
    EXPECT_EQ(other->set_ctl_cmd(7, 0), 0);
}

TEST_F(connected, RemoteInterestIsAnsweredByTheTasksUploadDecision) {
    // The decision is asked for again with each interest message while the remote is choked, so a
    // refusal now does not prevent an unchoke later.
    task.if_upload_ok = false;
    peer->handle_msg(message(2));
    EXPECT_EQ(types_of(peer_link_peer::get_send_queue(*peer)).back(), 0);  // refused: choked
    EXPECT_EQ(task.uploading_peers, 0);
    task.if_upload_ok = true;
    peer->handle_msg(message(2));
    EXPECT_EQ(types_of(peer_link_peer::get_send_queue(*peer)).back(), 1);
    EXPECT_EQ(task.uploading_peers, 1);
    // The size is compared rather than the last type, because a second unchoke would also leave
    // type 1 at the back. Unlike command 1, repeated interest queues nothing.
    std::size_t const queued = peer_link_peer::get_send_queue(*peer).size();
    peer->handle_msg(message(2));  // already unchoked: nothing more
    EXPECT_EQ(peer_link_peer::get_send_queue(*peer).size(), queued);
    peer->handle_msg(message(3));  // not interested: choke and uncount
    EXPECT_EQ(types_of(peer_link_peer::get_send_queue(*peer)).back(), 0);
    EXPECT_EQ(task.uploading_peers, 0);
    EXPECT_TRUE(peer_link_peer::has_status(*peer, st_peer_not_interested));
}

TEST_F(connected, CancelDownloadLeavesState4AndDeclaresNoInterest) {
    download();
    // Command 2 ends the download but keeps the link: its second argument becomes the last error,
    // the task's count drops, and a not-interested message (type 3) is queued.
    peer->set_ctl_cmd(2, 31);
    EXPECT_EQ(peer_link_peer::get_download_state(*peer), dl_connected);
    EXPECT_EQ(peer->get_last_error(), 31);
    EXPECT_EQ(task.downloading_peers, 0);
    EXPECT_EQ(types_of(peer_link_peer::get_send_queue(*peer)).back(), 3);
    EXPECT_FALSE(peer_link_peer::has_status(*peer, st_downloading));

    // Cancelling normally ends in dl_connected, which on a closed peer would bring a dead link
    // back to life, so the state must stay dl_closed.
    peer->close(14);
    peer->set_ctl_cmd(2, 32);  // a closed link stays closed
    EXPECT_EQ(peer_link_peer::get_download_state(*peer), dl_closed);
}

}  // namespace
}  // namespace libvelmora::peer::testing
