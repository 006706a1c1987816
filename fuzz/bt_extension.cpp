// Fuzz target of a BitTorrent peer's extensions: extended handshakes, ut_metadata and
// ut_pex bodies handed to a connected bt_peer with both extensions, on a scripted task
// whose metadata and peer-exchange plug-ins are simple stand-ins. Nothing may crash or
// read out of bounds; a piece handed to the task stays inside one 16 KiB piece.
//
// Input: byte 0 bit 0: the task holds 40000 bytes of metadata; bit 1: a valid extended
// handshake announcing both extensions (ids 2 and 1) goes first. Then records of
// [extension id: 1 byte][length: 2 bytes big-endian][body], each followed by a tick.
// links: dransel_peer_link
#include "libvelmora/downloader/downloader_plugin.hpp"
#include "libvelmora/peer/handshake.hpp"
#include "libvelmora/peer_link/bt_peer.hpp"

#include "../tests/Dransel/peer/doubles/link_pair.hpp"
#include "../tests/Dransel/peer/doubles/scripted_task.hpp"
#include "temp_folder.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace libvelmora;
using peer::testing::link_pair;
using peer::testing::scripted_task;

void check(bool ok) {
    if (!ok) std::abort();
}

struct metadata_stand_in : downloader::downloader_plugin {
    bool valid = false;
    std::shared_ptr<char[]> bytes{new char[40000]()};
    int next = 0;
    int get_metadata_size() const override { return valid ? 40000 : 0; }
    std::shared_ptr<char[]> get_metadata() override { return valid ? bytes : nullptr; }
    bool write_metadata(peer::bt_metadata*, char const* data, int length, int piece, int) override {
        check(length >= 0 && length <= 17408 && (length == 0 || data));
        return false;
    }
    int send_metadata_request(bool) override { return next++ % 3; }
    bool is_torrent_valid() override { return valid; }
};

struct pex_stand_in : downloader::downloader_plugin {
    std::vector<char> msg{'d', 'e'};
    int peers_in_msg() const override { return 1; }
    std::vector<char> const& get_pex_msg(bool) override { return msg; }
    int get_act_peer_count() override { return 20; }
};

struct fuzz_task : scripted_task {
    metadata_stand_in metadata;
    pex_stand_in pex;
    downloader::downloader_plugin* get_downloader_plugin(downloader::peer_plugin_type type) override {
        return type == downloader::peer_plugin_metadata ? static_cast<downloader::downloader_plugin*>(&metadata)
                                                        : &pex;
    }
    void add_bt_pex_peer(std::vector<std::pair<std::uint32_t, std::uint16_t>> const& peers) override {
        for (auto const& p : peers) check(p.second != 0 && (p.first >> 24) != 0);
    }
};

peer::peer_node extended(int id, char const* body, std::size_t n) {
    peer::peer_node msg(20);
    msg.set_ext_id(static_cast<std::uint8_t>(id));
    if (n > 0) {
        char* buf = new char[n];
        std::memcpy(buf, body, n);
        msg.attach_payload(buf, static_cast<int>(n));
    }
    return msg;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::temp_folder("bt_extension", true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 1) return 0;
    fuzz_task task;
    task.metadata.valid = data[0] & 1;
    task.fill_all_buckets();

    link_pair link{peer::protocol_bt};
    utility::peer_link_node node;
    node.peer_type = utility::peer_link_node::type_bt_peer;
    node.public_ip_ = 0x7F000009u;
    auto* p = new peer::bt_peer(peer::peer_mode_passive, link.a, &task, node);
    std::string const id = "-TR3000-fuzzfuzzfuzz";
    peer::bt_handshake const h(task.info_hash.data(), 20, id.data(), 20);
    peer::peer_node hs(10);
    char* hb = new char[peer::bt_handshake::size];
    std::memcpy(hb, h.data(), peer::bt_handshake::size);
    hs.attach_payload(hb, static_cast<int>(peer::bt_handshake::size));
    p->handle_msg(hs);
    if (data[0] & 2) {
        std::string const ext = "d1:md11:ut_metadatai2e6:ut_pexi1ee13:metadata_sizei40000ee";
        p->handle_msg(extended(0, ext.data(), ext.size()));
    }

    std::size_t at = 1;
    while (at + 3 <= size) {
        int const ext_id = data[at];
        std::size_t const n = std::min<std::size_t>((std::size_t{data[at + 1]} << 8) | data[at + 2], size - at - 3);
        p->handle_msg(extended(ext_id, reinterpret_cast<char const*>(data + at + 3), n));
        p->checked_when_dorun();
        at += 3 + n;
    }
    p->release();
    return 0;
}
