// `downloader_metadata_plugin`: obtains the torrent of a task started without one, in
// two ways at once: a torrent file fetched by URL (libcurl, on a fetch thread of its
// own), and the info dictionary assembled from the 16 KiB pieces that peers' ut_metadata
// extensions deliver. The first to finish goes to the pool (`metadata_result_sink`),
// which hands it to the task layer for the check against the info-hash; when neither
// succeeds within setting 208 (seconds) of `start`, the pool hears of the failure. For a
// task that has its torrent it reports the metadata size and serves the metadata.
//
// Peers are trusted one at a time: the fetch draws from one source peer (the first to
// ask, sized by its own claim, or by the first piece it sends), and no other peer is
// asked while that source makes progress. The assembled info dictionary is checked
// against the info-hash before it is handed on: metadata that fails is thrown away
// together with its source's claim, and that peer's address is never asked again for
// this task. A source that refuses a request, goes away, or sends no piece within
// `source_stall` gives way to the next peer that asks, with that peer's claim.
//
// States: 0 idle, 1 fetching by URL (peers may deliver meanwhile), 2 stopped, 3 fetched
// by URL and waiting for the tick, 4 collecting from peers only.
//
// Threads: everything runs on the engine's worker thread (the tick) except the fetch
// thread, which touches only the state word, the fetch buffer, its length, the fetch
// result and the server address; it stores the state (3 or 4) last, with release
// ordering, and the tick loads it with acquire ordering before touching them.
#pragma once

#include "libvelmora/downloader/downloader_plugin.hpp"

#include "base/WorkerThread.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace libvelmora::downloader {

// What the metadata plug-in hands its pool; the pool passes both on to the task layer
// on the worker thread.
class metadata_result_sink {
public:
    // The torrent: by URL (type 0) or assembled from peers (type 1). The bytes are valid
    // for the call only.
    virtual void on_downloaded_torrent(char const* data, int length, char const* server_address,
                                       std::string const& url, std::uint32_t size, int type) = 0;
    // Neither way succeeded within the time limit.
    virtual void on_torrent_fail(int error, std::uint32_t received, char const* server_address,
                                 std::string const& url, std::uint32_t size) = 0;

protected:
    ~metadata_result_sink() = default;
};

// One 16384-byte piece of the metadata being assembled.
struct metadata_piece {
    static constexpr int arrived = 2147483647;
    int requests = 0;  // `arrived` once the piece is in
    std::chrono::steady_clock::time_point last_request = std::chrono::steady_clock::time_point::min();
    peer::bt_metadata* source = nullptr;  // the extension that delivered it (not owned)
    bool operator<(metadata_piece const& o) const { return requests < o.requests; }
};

constexpr int div_round_up(int a, int b) { return (a + b - 1) / b; }

class downloader_metadata_plugin : public downloader_plugin {
public:
    static constexpr int piece_size = 16384;
    static constexpr int max_handshake_size = 4194304;
    static constexpr int max_total_size = 31457280;
    // A body fetched by URL larger than this fails the fetch.
    static constexpr std::size_t max_fetch_body = 8000000;
    // A source that delivers no piece for this long gives way to the next peer that asks:
    // the BitTorrent peers' own request time-out (15 s), so a silent or lying source holds
    // the fetch no longer than an honest peer's single request may take.
    static constexpr std::chrono::seconds source_stall{15};

    downloader_metadata_plugin(std::string info_hash, metadata_result_sink* pool);
    // Aborts a running fetch (state 2 first) and joins its thread.
    ~downloader_metadata_plugin() override;
    downloader_metadata_plugin(downloader_metadata_plugin const&) = delete;
    downloader_metadata_plugin& operator=(downloader_metadata_plugin const&) = delete;

    int get_metadata_size() const override { return metadata_size; }
    std::shared_ptr<char[]> get_metadata() override;
    bool write_metadata(peer::bt_metadata* source, char const* data, int length, int piece,
                        int total_size) override;
    int send_metadata_request(bool stamp) override;
    void set_metadata_size(int size, bool allocate) override;
    bool is_torrent_valid() override { return have_metadata; }
    void claim_metadata_size(peer::bt_metadata* source, std::uint32_t address, int size) override;
    int send_metadata_request(peer::bt_metadata* source, std::uint32_t address, bool stamp) override;
    void metadata_rejected(peer::bt_metadata* source) override;
    void metadata_source_gone(peer::bt_metadata* source) override;

    void start(std::wstring const& url);
    // State 2; joins the fetch thread (a running transfer aborts at its next progress call).
    void stop();
    void do_run();
    void torrent_download_finish();

private:
    friend struct downloader_scheduler_peer;

    // Forgets the kept time limit (setting 208), so the next fetch reads it again.
    static void reset_settings();

    void fetch(std::string url);
    static std::size_t write_memory_callback(char* data, std::size_t size, std::size_t count, void* self);
    static int progress_callback(void* self, std::int64_t dltotal, std::int64_t dlnow, std::int64_t ultotal,
                                 std::int64_t ulnow);
    void release_fetch_buffer();
    // The next piece to ask for under the one-second pacing (the size may be unknown).
    int next_piece(bool stamp);
    // The fetch starts over from `from`, with its claimed size (0: the first piece tells).
    void adopt_source(peer::bt_metadata* from, std::uint32_t address);
    // Throws away the pieces gathered so far and the size they were gathered for.
    void drop_assembly();

    struct source_facts {
        std::uint32_t address = 0;
        int claimed_size = 0;
        std::chrono::steady_clock::time_point held_until{};  // after a refused request
    };

    std::vector<metadata_piece> pieces;
    std::int64_t start_time = 0;
    std::wstring url;
    std::atomic<int> state{0};
    int fetch_result = 0;
    std::unique_ptr<platform::WorkerThread> fetch_thread;  // "metadata-fetch"
    std::vector<char> fetch_buffer;  // body, then one zero byte
    std::uint32_t fetch_length = 0;
    metadata_result_sink* pool;
    std::shared_ptr<char[]> metadata_buffer;
    int metadata_size = 0;
    bool have_metadata = false;
    std::string info_hash;
    std::string server_address;
    std::map<peer::bt_metadata*, source_facts> sources;  // peers that claimed or asked
    peer::bt_metadata* source = nullptr;                 // the peer the fetch draws from
    std::uint32_t source_address = 0;
    std::chrono::steady_clock::time_point source_progress{};  // adoption or its last piece
    std::set<std::uint32_t> refused_addresses;           // their metadata failed the info-hash
};

}  // namespace libvelmora::downloader
