// A small program that runs the task layer and piece storage the way the engine does,
// for the process test that kills it with SIGKILL at random moments and starts it
// again. The download scheduler is not part of it: a recording download task stands
// behind init_downloader, and a resource on the thread pool takes the scheduler's
// place for one local-torrent task, feeding its blocks from the source file through
// task::write, task::get_checked_piece and task::on_downloaded.
//
// Usage:
//   task_driver HOME SAVE_DIR HTTP_URL TORRENT SOURCE [--first] [--pieces-per-pass N]
//               [--kill-at-last-verdict]
//
// HOME becomes the process's home folder (task records, settings). With --first the
// driver adds two tasks and starts them: an HTTP task (type 2) for HTTP_URL saving into
// SAVE_DIR/http, and a local-torrent task (type 10) for TORRENT whose one file is
// chosen with SAVE_DIR/bt as its save folder. Without it the driver adds nothing: every
// task must come back from its saved record. --pieces-per-pass sets how many pieces one
// pass feeds (1 by default). With --kill-at-last-verdict the driver sends itself SIGKILL
// when storage hands out the verdict of the torrent's last piece, before the task hears
// of it: the file is complete on disk and its record still lacks that piece.
//
// Standard output, one line each, flushed at once (the test reads them while the
// program runs):
//   "driver start pid=<pid>"                          before the task layer starts
//   "loaded count=<n>"                                the saved records have loaded
//   "task key=<hex> type=<t> state=<s> progress=<p>"  one per loaded task
//   "added kind=<http|bt> key=<hex> code=<c>"         first run: the add results
//   "manage kind=<http|bt> id=<id> code=<c>"          first run: the manage results
//   "ready"                                           feeding begins
//   "progress http=<p> bt=<p> left=<n> fed=<n> held=<n> status=<s> received=<r>"
//                                                     every pass; <r> is how far into
//                                                     its file the HTTP task's received
//                                                     bytes reach (gathered ones too)
//   "verdict piece=<i> result=<r>"                    a piece came back from storage
//   "killed at verdict piece=<i>"                     --kill-at-last-verdict fires
//   "complete"                                        both tasks are at 1000
//   "driver exit"                                     after the engine's stop
//
// Threads: main starts and stops the engine parts and waits; the feeder runs on the
// thread pool's worker, where the message pipe's commands and the scheduler's passes
// run in the engine.
#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/global_info/thread_pool.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/msg_pipe_records/command_records.hpp"
#include "libvelmora/task/bt_task.hpp"
#include "libvelmora/task/stdp_task.hpp"
#include "libvelmora/task/task_container.hpp"
#include "libvelmora/task/task_interface_for_downloader.hpp"
#include "libvelmora/task/task_interface_for_engine.hpp"
#include "libvelmora/task/task_interface_for_msg_pipe.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"

#include "../../Dransel/task/bt_downloader_double.hpp"

#include <Poco/DigestEngine.h>
#include <Poco/SHA1Engine.h>
#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace libvelmora;

constexpr std::uint32_t block_size = 16384;
constexpr int task_type_http = 2;
constexpr int task_type_local_torrent = 10;
constexpr std::int32_t manage_start = 1;
constexpr std::int32_t manage_choose_files = 8;
// What the interface layer reports as free memory, in KiB (1 GiB): the piece cache
// may use a fifth of it.
constexpr std::uint32_t free_memory_kib = 1u << 20;

void say(char const* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string hex(std::string const& key) { return utility::id2string(key); }

struct options {
    std::string home;
    std::string save_dir;
    std::string http_url;
    std::string torrent;
    std::string source;
    bool first = false;
    int pieces_per_pass = 1;
    bool kill_at_last_verdict = false;
};

// The scheduler's stand-in for the local-torrent task and the first run's commands.
class feeder final : public thread_resource {
public:
    feeder(options const& opts, std::shared_ptr<bt_test::downloader_journal> journal)
        : opts_(opts), journal_(std::move(journal)), torrent_(utility::string2wstring(opts.torrent)) {
        bt_key_.assign(reinterpret_cast<char const*>(torrent_.info_hash().data()), 20);
        // The interface layer keys an HTTP task by a hash of its own choosing: here the
        // SHA-1 of the URL.
        Poco::SHA1Engine sha;
        sha.update(opts.http_url);
        http_hash_text_ = Poco::DigestEngine::digestToHex(sha.digest());
        http_key_ = utility::string2id(http_hash_text_);
        source_.open(opts.source, std::ios::binary);
    }

    bool valid() const { return torrent_.is_valid() && source_.good() && http_key_.size() == 20; }
    bool finished() const { return finished_.load(); }

    int init() override { return 0; }
    int release() override { return 0; }

    int do_run() override {
        if (finished_.load()) return 0;
        if (!ready_) {
            msg_pipe::query_task_info query;
            task::get_task_info(&query);
            if (!query.load_task_finished) return 0;
            say("loaded count=%zu", query.task_info_list.size());
            for (auto const& info : query.task_info_list)
                say("task key=%s type=%d state=%d progress=%d", hex(info.infohash).c_str(), info.task_type,
                    info.task_status, info.download_progress);
            // The interface layer reports the free memory as soon as the engine runs.
            task::set_current_free_memory(free_memory_kib);
            if (opts_.first) add_and_start();
            ready_ = true;
            say("ready");
        }
        take_verdicts();
        task::get_status(bt_key_);
        feed();
        report();
        return 0;
    }

private:
    void add_and_start() {
        msg_pipe::single_task http;
        http.task_type = task_type_http;
        http.infohash = utility::string2wstring(http_hash_text_);
        http.url = utility::string2wstring(opts_.http_url);
        http.save_path = utility::string2wstring(opts_.save_dir + "/http");
        std::string key;
        int code = task::add_task(key, &http);
        say("added kind=http key=%s code=%d", hex(key).c_str(), code);

        msg_pipe::single_task bt;
        bt.task_type = task_type_local_torrent;
        bt.url = utility::string2wstring(opts_.torrent);
        key.clear();
        code = task::add_task(key, &bt);
        say("added kind=bt key=%s code=%d", hex(key).c_str(), code);

        msg_pipe::manage_task choose;
        choose.infohash = bt_key_;
        choose.key_id = manage_choose_files;
        choose.save_path = utility::string2wstring(opts_.save_dir + "/bt");
        for (int i = 0; i < torrent_.files().num_files(); ++i)
            choose.file_list.push_back(
                task::bt_task::get_subfile_name(utility::UTF8toWSTRING(torrent_.files().file_path(i))));
        say("manage kind=bt id=%d code=%d", manage_choose_files, task::manage_task(&choose));

        for (auto const& [kind, which] : {std::pair{"http", http_key_}, std::pair{"bt", bt_key_}}) {
            msg_pipe::manage_task start;
            start.infohash = which;
            start.key_id = manage_start;
            say("manage kind=%s id=%d code=%d", kind, manage_start, task::manage_task(&start));
        }
    }

    // The scheduler's first step of a pass: the pieces storage has verified. A piece
    // that passed is held first, then reported to the task.
    void take_verdicts() {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> verdicts;
        task::get_checked_piece(bt_key_, verdicts);
        for (auto const& [piece, result] : verdicts) {
            say("verdict piece=%u result=%u", piece, result);
            fed_.erase(piece);
            if (result == 0) {
                if (opts_.kill_at_last_verdict && piece + 1 == static_cast<std::uint32_t>(torrent_.num_pieces())) {
                    say("killed at verdict piece=%u", piece);
                    ::raise(SIGKILL);
                }
                held_.insert(piece);
                task::on_downloaded(bt_key_, piece);
            }
        }
    }

    // The pieces the record still lacks, read from the live bit arrays the task handed
    // to its download task (the newest list); empty while none was handed over.
    std::vector<std::uint32_t> missing_pieces() {
        std::vector<std::uint32_t> missing;
        std::lock_guard<std::mutex> lock(journal_->mutex);
        if (journal_->items.empty()) return missing;
        std::uint64_t const piece_len = static_cast<std::uint64_t>(torrent_.piece_length());
        for (auto const& item : journal_->items.back()) {
            if (item.state != 1281 || !item.bits) continue;
            std::uint64_t const first = item.offset / piece_len;
            for (int bit = 0; bit < item.bits->size(); ++bit)
                if (!item.bits->get_bit(bit)) missing.push_back(static_cast<std::uint32_t>(first + bit));
        }
        return missing;
    }

    void feed() {
        missing_ = missing_pieces();
        int given = 0;
        for (std::uint32_t piece : missing_) {
            if (given >= opts_.pieces_per_pass) break;
            if (held_.count(piece) != 0 || fed_.count(piece) != 0) continue;
            if (!write_piece(piece)) break;   // storage refused: try again next pass
            fed_.insert(piece);
            ++given;
        }
    }

    bool write_piece(std::uint32_t piece) {
        std::int64_t const piece_len = torrent_.piece_length();
        std::int64_t const begin = static_cast<std::int64_t>(piece) * piece_len;
        std::int64_t const size = std::min<std::int64_t>(piece_len, torrent_.total_size() - begin);
        std::vector<char> bytes(static_cast<std::size_t>(size));
        source_.clear();
        source_.seekg(begin);
        source_.read(bytes.data(), size);
        if (source_.gcount() != size) return false;
        for (std::int64_t offset = 0; offset < size; offset += block_size) {
            auto const length = static_cast<std::uint32_t>(std::min<std::int64_t>(block_size, size - offset));
            if (task::write(bt_key_, bytes.data() + offset, piece, static_cast<std::uint32_t>(offset), length) < 0)
                return false;
        }
        return true;
    }

    void report() {
        msg_pipe::query_task_info query;
        for (auto const& key : {http_key_, bt_key_}) {
            msg_pipe::task_info entry;
            entry.infohash = key;
            query.task_info_list.push_back(entry);
        }
        task::get_task_info(&query);
        int http = -1, bt = -1;
        for (auto const& info : query.task_info_list) {
            if (info.infohash == http_key_) http = info.download_progress;
            if (info.infohash == bt_key_) bt = info.download_progress;
        }
        unsigned long long const received = task::task_container::instance()->call_task(
            http_key_, 0ull, [](task::task_base_interface& t) -> unsigned long long {
                auto const* http_task = dynamic_cast<task::stdp_task const*>(&t);
                return http_task ? http_task->get_received_size() : 0;
            });
        say("progress http=%d bt=%d left=%zu fed=%zu held=%zu status=%u received=%llu", http, bt, missing_.size(),
            fed_.size(), held_.size(), file_io::get_status(bt_key_), received);
        if (http == 1000 && bt == 1000) {
            say("complete");
            finished_.store(true);
        }
    }

    options opts_;
    std::shared_ptr<bt_test::downloader_journal> journal_;
    utility::torrent_info torrent_;
    std::ifstream source_;
    std::string bt_key_;
    std::string http_key_;
    std::string http_hash_text_;
    bool ready_ = false;
    std::set<std::uint32_t> fed_;    // written to storage, verdict not back yet
    std::set<std::uint32_t> held_;   // verified this run
    std::vector<std::uint32_t> missing_;
    std::atomic<bool> finished_{false};
};

bool parse(int argc, char** argv, options& opts) {
    if (argc < 6) return false;
    opts.home = argv[1];
    opts.save_dir = argv[2];
    opts.http_url = argv[3];
    opts.torrent = argv[4];
    opts.source = argv[5];
    for (int i = 6; i < argc; ++i) {
        if (std::strcmp(argv[i], "--first") == 0) {
            opts.first = true;
        } else if (std::strcmp(argv[i], "--kill-at-last-verdict") == 0) {
            opts.kill_at_last_verdict = true;
        } else if (std::strcmp(argv[i], "--pieces-per-pass") == 0 && i + 1 < argc) {
            opts.pieces_per_pass = std::max(1, std::atoi(argv[++i]));
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    options opts;
    if (!parse(argc, argv, opts)) {
        std::fprintf(stderr,
                     "usage: %s HOME SAVE_DIR HTTP_URL TORRENT SOURCE [--first] [--pieces-per-pass N] "
                     "[--kill-at-last-verdict]\n",
                     argv[0]);
        return 2;
    }
    ::setenv("HOME", opts.home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (opts.home + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (opts.home + "/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (opts.home + "/.cache").c_str(), 1);
    say("driver start pid=%d", static_cast<int>(::getpid()));

    bt_test::scoped_downloader_double downloads;
    feeder feed(opts, downloads.journal);
    if (!feed.valid()) {
        std::fprintf(stderr, "task_driver: unusable torrent, source or URL\n");
        return 2;
    }

    // The engine's start order, with the feeder where the download manager registers.
    logger::log_init();
    logger::config::config_init();
    file_io::init_file_thread();
    curl_global_init(CURL_GLOBAL_ALL);
    thread_pool::instance()->register_obj(&feed, thread_priority_normal);
    thread_pool::instance()->start();
    task::init();

    while (!feed.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // The engine's stop order, then the task layer and piece storage, which the
    // engine's stop leaves to the process end.
    logger::config::config_release();
    thread_pool::instance()->stop();
    thread_pool::release();
    task::release();
    file_io::stop_file_thread();
    say("driver exit");
    return 0;
}
