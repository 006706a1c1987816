// The peer-exchange extension "ut_pex" (layout in bt_pex.hpp).
#include "libvelmora/peer_link/bt_pex.hpp"

#include "libvelmora/downloader/downloader_interface_for_peer.hpp"
#include "libvelmora/downloader/downloader_plugin.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/peer_link/bt_peer.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/compact_endpoint.hpp"

#include "base/Clock.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <utility>
#include <vector>

namespace libvelmora::peer {

namespace {

// Trades peer addresses with one remote. Incoming messages pass a size limit and a rate limit, are
// decoded, and their dialable IPv4 addresses go to the task. Outgoing ones start in do_run, which
// holds each link to one a minute and spaces the links apart through the time shared in
// global_last; send_ut_peer then takes the finished message from the plug-in. Both directions need
// the id learned in the extended handshake, with 0 for none.
constexpr int peer_log = 2;

bool log_on() { return logger::if_dump(peer_log); }
void log(boost::format const& line) { logger::dump(peer_log, line); }

bt_pex::time_point now() { return platform::clock().now(); }

}  // namespace

bt_pex::time_point& bt_pex::global_last() {
    // The minimum time stands for "nothing sent yet" and must be tested before any subtraction,
    // which could overflow with it.
    static time_point last = time_point::min();
    return last;
}

bt_pex::bt_pex(bt_peer* owner, downloader::downloader_interface_for_peer* task)
    : peer(owner),
      pex(task ? task->get_downloader_plugin(downloader::peer_plugin_pex) : nullptr),
      downloader(task) {
    // Minimum times count as long past, so the first messages pass the flood test.
    last_pex.fill(time_point::min());
}

void bt_pex::add_handshake(utility::entry& handshake) {
    handshake["m"]["ut_pex"] = utility::entry(static_cast<long long>(ut_pex_id));
}

bool bt_pex::on_extension_handshake(utility::bdecode_node const& root) {
    // Cleared before the tests, so each early return leaves the extension switched off.
    message_index = 0;
    if (root.type() != utility::bdecode_node::dict_t) return false;
    utility::bdecode_node const m = root.dict_find_dict("m");
    if (!m) return false;
    utility::bdecode_node const id = m.dict_find_int("ut_pex");
    if (!id) return false;
    message_index = static_cast<int>(id.int_value());
    return true;
}

bool bt_pex::on_extended(int length, int msg_id, char* body) {
    if (msg_id != ut_pex_id || message_index == 0) return false;
    if (length > max_message) {
        peer->close(err_pex_too_big);
        return true;
    }
    time_point const t = now();
    // Six messages within the last minute already.
    if (t - std::chrono::seconds(60) < last_pex[0]) {
        peer->close(err_pex_flood);
        return true;
    }
    // Drops the oldest time and keeps the rest in order, as the test on the first entry requires.
    std::move(last_pex.begin() + 1, last_pex.end(), last_pex.begin());
    last_pex.back() = t;

    char const* begin = body ? body : "";
    utility::bdecode_node msg;
    boost::system::error_code ec;
    int const ret = utility::bdecode(begin, begin + (body ? length : 0), msg, ec, nullptr, 100, 1000000);
    if (ret != 0 || msg.type() != utility::bdecode_node::dict_t) {
        peer->close(err_pex_undecodable);
        return true;
    }
    utility::bdecode_node const added = msg.dict_find_string("added");
    utility::bdecode_node const dropped = msg.dict_find_string("dropped");
    utility::bdecode_node const flags = msg.dict_find_string("added.f");
    int const dropped_count = dropped ? dropped.string_length() / 6 : 0;
    int const added_count = added ? added.string_length() / 6 : 0;
    // One flag byte is expected per 6-byte address: 18 bytes in "added" need 3 in "added.f". On a
    // mismatch the whole list is ignored; the flag values themselves are not read.
    if (added && flags && flags.string_length() == added_count) {
        std::vector<std::pair<std::uint32_t, std::uint16_t>> peers;
        char const* p = added.string_ptr();
        for (int i = 0; i < added_count; ++i) {
            // The loop relies on this read to move p forward, so it has to run for addresses that
            // are then skipped too.
            auto const ep = utility::detail::read_v4_endpoint(p);
            std::uint32_t const ip = ep.address().to_v4().to_uint();
            std::uint16_t const port = ep.port();
            if (utility::is_dialable(ip, port)) peers.emplace_back(ip, port);
        }
        if (!peers.empty() && downloader) downloader->add_bt_pex_peer(peers);
    }
    if (log_on()) log(boost::format("[bt_pex_recv_msg]|dropped=%1%|added=%2%|") % dropped_count % added_count);
    return true;
}

void bt_pex::do_run() {
    if (message_index == 0 || !pex) return;
    time_point const t = now();
    if (last_msg != time_point::min() && t - last_msg < std::chrono::seconds(60)) return;
    int const n = pex->get_act_peer_count();
    // This also keeps the division below from dividing by zero.
    if (n < 2) return;
    // Shares a minute among the active peers within bounds: 2 peers give 3000 ms, 40 give 1500 and
    // 1000 give 100.
    auto const delay = std::chrono::milliseconds(std::clamp(60000 / n, 100, 3000));
    time_point& shared = global_last();
    if (shared != time_point::min() && t - delay < shared) return;
    // Moves on by one delay instead of jumping to t. After a 10 s pause with a 1500 ms delay the
    // shared time still lags, so several links may send close together until it catches up.
    shared = shared == time_point::min() ? t : shared + delay;
    // Both times are set before the send, so a turn with no peers to report still uses up this
    // link's minute.
    last_msg = t;
    send_ut_peer();
}

void bt_pex::send_ut_peer() {
    if (!pex || pex->peers_in_msg() == 0) return;
    std::vector<char> const& msg = pex->get_pex_msg(first_time);
    // Cleared only once a message was fetched; a turn that returned early leaves the next one
    // still the first.
    first_time = false;
    peer->send_extended(static_cast<std::uint8_t>(message_index), msg.data(), static_cast<int>(msg.size()));
    // The message is decoded again only to count its addresses for the log: 6 bytes each for IPv4
    // and 18 for IPv6.
    if (log_on()) {
        int dropped = 0, added = 0;
        utility::bdecode_node root;
        boost::system::error_code ec;
        if (!msg.empty() && utility::bdecode(msg.data(), msg.data() + msg.size(), root, ec) == 0 &&
            root.type() == utility::bdecode_node::dict_t) {
            auto len = [&](char const* key) {
                utility::bdecode_node const s = root.dict_find_string(key);
                return s ? s.string_length() : 0;
            };
            dropped = len("dropped") / 6 + len("dropped6") / 18;
            added = len("added") / 6 + len("added6") / 18;
        }
        log(boost::format("[bt_pex_diff]|dropped=%1%|added=%2%|msg_size=%3%|") % dropped % added % msg.size());
    }
}

}  // namespace libvelmora::peer
