// A multi-file torrent seeded by aria2c on 127.0.0.2, announced to an opentracker of
// its own on 127.0.0.1: what the task dialogs' engine tests ask the engine for by
// magnet link (the application fixture's launch with allowLoopbackPeers).
//
// Header-only; used on the test's thread.
#pragma once

#include "Corbelle/remote/HttpClient.hpp"

#include "support/BtSeeders.hpp"
#include "support/OpenTracker.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace brivano_test {

class TorrentSwarm {
public:
    // The folder `name` holding `files` (name, size; names in sorted order), whose
    // bytes follow from `seed`.
    TorrentSwarm(const std::string& name, std::vector<std::pair<std::string, std::size_t>> files, unsigned seed = 1) {
        support::TestTorrent::Options made;
        made.name = name;
        made.pieceLengthExponent = 16;
        made.files = std::move(files);
        made.seed = seed;
        made.announceUrl = tracker.announceUrl();
        torrent = std::make_unique<support::TestTorrent>(made);
        tracker.allow(torrent->infoHashHex());
        seeder = std::make_unique<support::Aria2Seeder>(*torrent, "127.0.0.2",
                                                        support::SeederAnnounce{tracker.announceUrl(), 2});
    }

    // Waits until the tracker hands the seeder out (a safety bound of 30 s).
    bool listed() const {
        for (int i = 0; i < 150; ++i) {
            if (tracker.listsPeer(torrent->infoHashHex(), seeder->address(), seeder->port())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    // A magnet link of the hash with that tracker, and this torrent's.
    static std::string magnetOf(const std::string& infoHashHex, const std::string& announceUrl) {
        return "magnet:?xt=urn:btih:" + infoHashHex + "&tr=" + corbelle::HttpClient::percentEncode(announceUrl);
    }
    std::string magnet() const { return magnetOf(torrent->infoHashHex(), tracker.announceUrl()); }
    // The seeder's copy of one file of the torrent.
    std::string seededFile(const std::string& file) const { return torrent->contentPath() + "/" + file; }

    support::OpenTracker tracker;
    std::unique_ptr<support::TestTorrent> torrent;
    std::unique_ptr<support::Aria2Seeder> seeder;
};

}  // namespace brivano_test
