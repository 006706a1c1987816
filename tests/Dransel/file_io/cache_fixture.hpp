// Shared pieces of the piece cache tests: a virtual engine clock for the whole process
// (the upload log's writer may sleep on it until the process ends), the upload log made
// to take the cache's message ids, and feeding a task's pieces straight into the cache.
#pragma once

#include "libvelmora/file_io/cache.hpp"
#include "support/LineRecorder.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/logger/upload_logger_proxy.hpp"
#include "libvelmora/utility/clock.hpp"

#include "base/Clock.hpp"
#include "file_io_interface_fixture.hpp"
#include "support/logger_peer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace cache_test {

using namespace file_io_test;
using fio::cache;

// Installed on first use and never removed.
inline platform::VirtualClock& process_clock() {
    static platform::VirtualClock* clock = [] {
        auto* c = new platform::VirtualClock(std::chrono::steady_clock::now(), std::chrono::system_clock::now());
        platform::setClock(c);
        libvelmora::utility::run_time();
        return c;
    }();
    return *clock;
}

inline void advance_ms(std::int64_t ms) { process_clock().advance(std::chrono::milliseconds(ms)); }

// The records the upload log has made so far.
inline int upload_records() {
    return libvelmora::logger::logger_peer::recorded_lines(*libvelmora::logger::upload_logger_proxy::instance());
}

// Makes the upload log take the given ids of the cache (priority 1, below the
// threshold 3; the cache's other ids get 7, not taken) and
// returns the number of records made so far.
// The caller has a temporary HOME.
inline int admit_upload_ids(std::initializer_list<int> ids) {
    std::string const docs = std::string(std::getenv("HOME")) + "/Documents";
    std::filesystem::create_directories(docs);
    support::writeFile(docs + "/kxkernel.ini", "[participation]\nupload_log_priority=3\n");
    libvelmora::logger::upload_log::upload_log_init();
    // Only the ids asked for count, whatever an earlier test of the process admitted.
    for (int id : {313, 314, 375}) libvelmora::logger::upload_log::set_log_message_priority(id, 7);
    for (int id : ids) libvelmora::logger::upload_log::set_log_message_priority(id, 1);
    return upload_records();
}

// Every block of a piece straight into the cache, in order; skip names one block
// (by its offset) to leave out. The first non-zero answer, else 0.
inline int feed(task_files const& t, std::uint32_t piece, std::int64_t skip = -1, std::string const* bytes = nullptr) {
    std::string const& src = bytes ? *bytes : t.content;
    const std::uint64_t begin = static_cast<std::uint64_t>(piece) * t.piece_len;
    const std::uint64_t end = std::min<std::uint64_t>(begin + t.piece_len, t.total());
    for (std::uint64_t at = begin; at < end; at += 16384) {
        if (static_cast<std::int64_t>(at - begin) == skip) continue;
        const auto n = static_cast<std::int32_t>(std::min<std::uint64_t>(16384, end - at));
        const int r = cache::instance().add_file_cache(t.ih, src.data() + at, piece,
                                                       static_cast<std::int32_t>(at - begin), n);
        if (r != 0) return r;
    }
    return 0;
}

inline cache::checked_piece_list verdicts(std::string const& ih) {
    cache::checked_piece_list out;
    cache::instance().get_checked_piece(ih, out);
    return out;
}

inline int count_lines(libvelmora::logger::testing::line_recorder const& rec, std::string const& prefix) {
    int n = 0;
    for (auto const& [module, text] : rec.lines())
        if (module == 20 && text.rfind(prefix, 0) == 0) ++n;
    return n;
}

// Each test starts with the process clock installed and ends with every storage
// singleton torn down.
class cache_fixture : public storage_test {
protected:
    void SetUp() override { process_clock(); }
    cache& c() { return cache::instance(); }
};

}  // namespace cache_test
