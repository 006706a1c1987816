// The metadata plug-in: torrent by URL on a fetch thread, info dictionary from peers'
// pieces, the time limit and the hand-over to the pool.
#include "libvelmora/downloader_scheduler/downloader_metadata_plugin.hpp"

#include "kept_setting.hpp"

#include "libvelmora/logger/config_names.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/task/task_interface_for_downloader.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"
#include "libvelmora/utility/url_scrub.hpp"
#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"

#include "base/Clock.hpp"

#include <boost/format.hpp>
#include <curl/curl.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace libvelmora::downloader {

namespace {


// Gets a torrent's metadata by two routes, a transfer on a fetch thread and pieces written in by
// peers, and hands the result to the pool. The atomic state ties them together: 1 while the
// transfer runs, 2 to abort it, 3 and 4 for its success and failure, 0 once finished. start()
// launches the transfer, and do_run() polls for its outcome. Peer pieces come from one source at a
// time and must hash to the info-hash before they are passed on. The fetch thread fills the
// buffer, result code and server address, so other code reads them after seeing 3 or 4, or after
// joining it.
settings::kept_setting max_dld_time{logger::config::torrent_max_dld_time, 180};

void log(boost::format const& line) {
    if (logger::if_dump(kernel_log)) logger::dump(kernel_log, line);
}

void log_not_downloading() { log(boost::format("[downloader]metadata_plugin_torrent_not_downloading|")); }

}  // namespace

void downloader_metadata_plugin::reset_settings() { max_dld_time.reset(); }

downloader_metadata_plugin::downloader_metadata_plugin(std::string info_hash_, metadata_result_sink* pool_)
    : pool(pool_), info_hash(std::move(info_hash_)) {}

downloader_metadata_plugin::~downloader_metadata_plugin() {
    // A transfer still running aborts at its next progress call instead of holding the
    // worker until libcurl's own time-out.
    state.store(2, std::memory_order_release);
    // The thread runs fetch() on this object, so it has to end before the members are destroyed.
    if (fetch_thread) fetch_thread->join();
}

std::shared_ptr<char[]> downloader_metadata_plugin::get_metadata() { return task::get_metadata(info_hash); }

// With allocate false the metadata counts as already held: the flag is set even if the size is
// then refused, and from there peer pieces are turned away. A size that is already set is not
// replaced.
void downloader_metadata_plugin::set_metadata_size(int size, bool allocate) {
    if (!allocate) have_metadata = true;
    if (metadata_size > 0 || size <= 0 || size > max_handshake_size) return;
    metadata_size = size;
    if (allocate) {
        metadata_buffer.reset(new char[size]());
        // Rounding up gives a shorter last piece its own entry: a size of piece_size + 1 makes
        // two.
        pieces.assign(div_round_up(size, piece_size), metadata_piece{});
    }
}

// Returns the piece index to ask for, or -1. States 1, 3 and 4 pass, so peers can be asked while
// the transfer runs as well as after it has failed.
int downloader_metadata_plugin::send_metadata_request(bool stamp) {
    int const s = state.load(std::memory_order_acquire);
    if (s == 0 || s == 2) {
        log_not_downloading();
        return -1;
    }
    return next_piece(stamp);
}

// Picks the smallest entry in metadata_piece's ordering, the lowest index on a tie, and gives -1
// if that piece was stamped less than a second ago.
int downloader_metadata_plugin::next_piece(bool stamp) {
    // Before the size is known, a single placeholder entry lets piece 0 be asked for; its answer
    // brings the total size.
    if (pieces.empty()) pieces.resize(1);
    auto const it = std::min_element(pieces.begin(), pieces.end());
    auto const now = platform::clock().now();
    // The minimum time point marks a piece not yet stamped. It is tested first because subtracting
    // it from now would overflow the duration.
    if (it->last_request != std::chrono::steady_clock::time_point::min() &&
        std::chrono::duration_cast<std::chrono::seconds>(now - it->last_request).count() < 1)
        return -1;
    // The arrived mark is itself a value of requests, so counting on from it would make the piece
    // look missing again.
    if (it->requests != metadata_piece::arrived) ++it->requests;
    if (stamp) it->last_request = now;
    return static_cast<int>(it - pieces.begin());
}

// Only records the claim. It takes effect when adopt_source() picks this peer, so a claim that
// comes later does not resize a running assembly.
void downloader_metadata_plugin::claim_metadata_size(peer::bt_metadata* from, std::uint32_t address, int size) {
    source_facts& facts = sources[from];
    facts.address = address;
    // A claim outside the handshake bound is no claim: the first piece then tells.
    facts.claimed_size = size > 0 && size <= max_handshake_size ? size : 0;
}

// A peer other than the current source gets a piece only if there is no source or the source has
// stalled; it then takes over and the assembly starts afresh. -1 means that this peer is not to be
// asked now.
int downloader_metadata_plugin::send_metadata_request(peer::bt_metadata* from, std::uint32_t address, bool stamp) {
    int const s = state.load(std::memory_order_acquire);
    if (s == 0 || s == 2) {
        log_not_downloading();
        return -1;
    }
    // Refusal goes by address, not by object, so a peer that reconnects after sending bytes with a
    // wrong hash is still turned away.
    if (have_metadata || refused_addresses.count(address) != 0) return -1;
    auto const now = platform::clock().now();
    source_facts& facts = sources[from];
    facts.address = address;
    if (from != source) {
        if (facts.held_until > now) return -1;
        // source_progress moves on adoption and on each accepted piece, not on requests, so a
        // source that is asked but does not answer still loses its place.
        if (source != nullptr && now - source_progress < source_stall) return -1;
        adopt_source(from, address);
    }
    return next_piece(stamp);
}

// Drops the earlier source's pieces so that bytes of two peers are not mixed. With a usable claim
// the buffer is sized here; otherwise write_metadata() sizes it from the first piece.
void downloader_metadata_plugin::adopt_source(peer::bt_metadata* from, std::uint32_t address) {
    drop_assembly();
    source = from;
    source_address = address;
    source_progress = platform::clock().now();
    auto const it = sources.find(from);
    int const claim = it == sources.end() ? 0 : it->second.claimed_size;
    if (claim > 0) {
        metadata_size = claim;
        metadata_buffer.reset(new char[claim]());
        pieces.assign(div_round_up(claim, piece_size), metadata_piece{});
    }
    log(boost::format("[downloader]metadata_plugin_source|addr=%1%|claimed_size=%2%|") % utility::ip2string(htonl(address)) % claim);
}

void downloader_metadata_plugin::drop_assembly() {
    metadata_buffer.reset();
    pieces.clear();
    // When the metadata is already held, the size describes that and not the assembly being
    // dropped, so it stays.
    if (!have_metadata) metadata_size = 0;
}

// Holds the peer off for source_stall. If it was the source, its place is freed too, so another
// peer can take over without waiting for a stall.
void downloader_metadata_plugin::metadata_rejected(peer::bt_metadata* from) {
    sources[from].held_until = platform::clock().now() + source_stall;
    if (from != source) return;
    source = nullptr;
    drop_assembly();
}

// Removes every use of the pointer, since a later object at the same address would otherwise
// inherit these facts. The gathered pieces stay until the next adopt_source() drops them.
void downloader_metadata_plugin::metadata_source_gone(peer::bt_metadata* from) {
    sources.erase(from);
    for (metadata_piece& p : pieces)
        if (p.source == from) p.source = nullptr;
    if (from == source) source = nullptr;
}

// Returns true only when this piece completed the metadata and it was handed on. False covers
// refusals, a failed hash and also a piece that was accepted while others are still missing.
bool downloader_metadata_plugin::write_metadata(peer::bt_metadata* from, char const* data, int length, int piece,
                                                int total_size) {
    int const s = state.load(std::memory_order_acquire);
    if (s == 0 || s == 2) {
        log_not_downloading();
        return false;
    }
    if (have_metadata) {
        log(boost::format("[downloader]metadata_plugin_already_have_data|"));
        return false;
    }
    if (from != source) {
        // Only the peer the fetch draws from fills it: one peer's size, one peer's bytes.
        log(boost::format("[downloader]metadata_plugin_not_source|piece=%1%|") % piece);
        return false;
    }
    // No buffer means the source made no usable claim, so the first piece sets the size. The new
    // table also replaces the placeholder entry from next_piece().
    if (!metadata_buffer) {
        if (total_size < 1 || total_size > max_total_size) {
            log(boost::format("[downloader]metadata_plugin_size_invalid|total_size=%1%|") % total_size);
            return false;
        }
        metadata_buffer.reset(new char[total_size]());
        pieces.assign(div_round_up(total_size, piece_size), metadata_piece{});
        metadata_size = total_size;
    }
    if (piece < 0 || piece >= static_cast<int>(pieces.size())) {
        log(boost::format("[downloader]metadata_plugin_piece_invalid|piece=%1%|") % piece);
        return false;
    }
    // Each piece must repeat the size the buffer was made for, whether that came from the claim or
    // from an earlier piece.
    if (total_size != metadata_size) {
        log(boost::format("[downloader]metadata_plugin_size_inconsistent|total_size=%1%|m_metadata_size=%2%|") %
            total_size % metadata_size);
        return false;
    }
    // The 64-bit product cannot overflow before the comparison. With a size of piece_size + 100,
    // piece 1 may bring 100 bytes but not 101.
    if (length < 0 || static_cast<std::int64_t>(piece) * piece_size + length > metadata_size) return false;
    if (length > 0) std::memcpy(metadata_buffer.get() + static_cast<std::size_t>(piece) * piece_size, data, length);
    pieces[piece].requests = metadata_piece::arrived;
    pieces[piece].source = from;
    source_progress = platform::clock().now();
    bool const complete = std::all_of(pieces.begin(), pieces.end(),
                                      [](metadata_piece const& p) { return p.requests == metadata_piece::arrived; });
    if (!complete) return false;
    // Only the task's own info dictionary goes on: bytes that do not hash to the
    // info-hash are thrown away with the size they were gathered for, and their source's
    // address is not asked again.
    utility::hasher digest(metadata_buffer.get(), metadata_size);
    if (digest.final().to_string() != info_hash) {
        log(boost::format("[downloader]metadata_plugin_hash_mismatch|addr=%1%|size=%2%|") % utility::ip2string(htonl(source_address)) %
            metadata_size);
        if (source != nullptr) {
            refused_addresses.insert(source_address);
            sources.erase(source);
        }
        // With source and size both cleared, the next peer that asks starts with its own claim.
        source = nullptr;
        drop_assembly();
        return false;
    }
    // A fetch still running writes the server address: end it before reading that.
    if (fetch_thread) stop();
    // torrent_download_finish() frees the buffer right after this call, so the sink has to take
    // what it needs before returning.
    if (pool)
        pool->on_downloaded_torrent(metadata_buffer.get(), metadata_size, server_address.c_str(),
                                    utility::wstring2string(url), static_cast<std::uint32_t>(metadata_size),
                                    task::torrent_dld_peers);
    torrent_download_finish();
    return true;
}

void downloader_metadata_plugin::start(std::wstring const& url_) {
    if (state.load(std::memory_order_acquire) == 1) return;
    // Set before the URL test, so the time limit also runs for a task that has peers alone to rely
    // on.
    start_time = utility::run_time();
    if (url_.empty()) {
        // State 4 is not final: do_run() waits out the time limit, and until then peers can still
        // deliver the metadata.
        state.store(4, std::memory_order_release);
        return;
    }
    // A fetch thread of an earlier start is ended (aborted if still running) so this
    // URL is fetched and the time limit applies to it.
    if (fetch_thread) {
        state.store(2, std::memory_order_release);
        fetch_thread->join();
        fetch_thread.reset();
        release_fetch_buffer();
    }
    // This store has to come after the join, because the old thread ends by storing 3 or 4, and
    // before the new thread starts, because it would otherwise overwrite that thread's result.
    state.store(1, std::memory_order_release);
    url = url_;
    std::string const narrow = utility::wstring2string(url);
    log(boost::format("[downloader]metadata_plugin_start|dld_url=%1%|") % utility::scrub_url(narrow));
    fetch_thread = std::make_unique<platform::WorkerThread>("metadata-fetch");
    // The URL is captured by value, so the thread does not read the url member.
    fetch_thread->start([this, narrow] { fetch(narrow); });
}

void downloader_metadata_plugin::release_fetch_buffer() {
    fetch_buffer.clear();
    // clear() alone keeps the capacity; this asks for the memory itself to be given back.
    fetch_buffer.shrink_to_fit();
    fetch_length = 0;
}

// ---- the fetch thread ---------------------------------------------------------------

void downloader_metadata_plugin::fetch(std::string narrow_url) {
    // One byte for the terminator, so that an empty body is still a valid string of length 0.
    fetch_buffer.assign(1, '\0');
    fetch_length = 0;
    bool ok = false;
    CURL* curl = curl_easy_init();
    if (curl) {
        curl_easy_setopt(curl, CURLOPT_URL, narrow_url.c_str());
        // Keeps libcurl from using signals for its time-outs, which do not suit a process with
        // several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
        // A URL from a magnet link or a caller: plain web schemes only, no redirects.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_memory_callback);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        // libcurl leaves progress calls off by default; without this line progress_callback()
        // would not run and state 2 could not end the transfer early.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &progress_callback);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        CURLcode const rc = curl_easy_perform(curl);
        fetch_result = static_cast<int>(rc);
        long code = 0;
        CURLcode const info_rc = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        char* ip = nullptr;
        // The address string belongs to the curl handle, so it is copied before the cleanup.
        if (curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip)
            server_address = ip;
        else
            server_address.clear();
        // Since redirects are not followed, a 302 answer gives CURLE_OK with code 302 and counts
        // as a failure.
        ok = rc == CURLE_OK && info_rc == CURLE_OK && code == 200;
        curl_easy_cleanup(curl);
    } else {
        fetch_result = static_cast<int>(CURLE_FAILED_INIT);
    }
    if (!ok) release_fetch_buffer();
    // Last, after the buffer is complete: the tick reads it only after this store.
    state.store(ok ? 3 : 4, std::memory_order_release);
}

// Returning less than was offered makes libcurl end the transfer with a write error; this is how
// an oversized body or a failed allocation becomes state 4.
std::size_t downloader_metadata_plugin::write_memory_callback(char* data, std::size_t size, std::size_t count,
                                                              void* self) {
    auto* p = static_cast<downloader_metadata_plugin*>(self);
    std::size_t const n = size * count;
    if (p->fetch_length + n > max_fetch_body) {
        p->release_fetch_buffer();
        return 0;
    }
    try {
        // The extra byte holds the terminator, which fetch_length does not count. Chunks of 1000
        // and 500 bytes give a buffer of 1001, then 1501, and a length of 1500; the second chunk
        // overwrites the first terminator.
        p->fetch_buffer.resize(p->fetch_length + n + 1);
    } catch (std::bad_alloc const&) {
        p->release_fetch_buffer();
        return 0;
    }
    std::memcpy(p->fetch_buffer.data() + p->fetch_length, data, n);
    p->fetch_length += static_cast<std::uint32_t>(n);
    p->fetch_buffer[p->fetch_length] = '\0';
    return n;
}

// A non-zero return makes libcurl abort, and that happens for state 2 alone.
int downloader_metadata_plugin::progress_callback(void* self, std::int64_t dltotal, std::int64_t dlnow,
                                                  std::int64_t, std::int64_t) {
    auto* p = static_cast<downloader_metadata_plugin*>(self);
    if (p->state.load(std::memory_order_acquire) != 2) return 0;
    log(boost::format("[downloader]metadata_plugin_stop|dltotal=%1%|dlnow=%2%|") % dltotal % dlnow);
    return 1;
}

// ---- the tick -------------------------------------------------------------------------

void downloader_metadata_plugin::stop() {
    // The joined thread still stores 3 or 4 as its last act, so after a join the state is no
    // longer 2; torrent_download_finish() then sets 0.
    state.store(2, std::memory_order_release);
    if (fetch_thread) {
        fetch_thread->join();
        fetch_thread.reset();
    }
}

void downloader_metadata_plugin::do_run() {
    int const s = state.load(std::memory_order_acquire);
    if (s == 3) {
        if (pool)
            pool->on_downloaded_torrent(fetch_buffer.data(), static_cast<int>(fetch_length), server_address.c_str(),
                                        utility::wstring2string(url), fetch_length, task::torrent_dld_http);
        torrent_download_finish();
        return;
    }
    if (s != 4) return;
    // The limit is in seconds and runs from start(), not from the failure. With 180, a transfer
    // that fails after 5 seconds is reported once 180000 ms have passed, which leaves that time to
    // the peers.
    if (utility::run_time() - start_time < static_cast<std::int64_t>(max_dld_time.get()) * 1000) return;
    if (pool)
        pool->on_torrent_fail(fetch_result, fetch_length, server_address.c_str(), utility::wstring2string(url),
                              static_cast<std::uint32_t>(metadata_size));
    torrent_download_finish();
}

// The thread is stopped first because it writes the fetch buffer, and 0 is stored last because the
// thread stores a state of its own when it ends. From then on requests and pieces are refused.
void downloader_metadata_plugin::torrent_download_finish() {
    stop();
    release_fetch_buffer();
    metadata_buffer.reset();
    pieces.clear();
    source = nullptr;
    state.store(0, std::memory_order_release);
}

}  // namespace libvelmora::downloader
