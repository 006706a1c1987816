// A recording stand-in for the download task as the task layer sees it, and a guard
// that installs it as init_downloader's maker for one test. Every call is written to a
// journal that outlives the double, so a test can read what a task did even after the
// task deleted its download task.
#pragma once

#include "libvelmora/downloader/downloader_factory.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bt_test {

namespace dl = libvelmora::downloader;

struct downloader_journal {
    std::mutex mutex;
    int made = 0;                                  // download tasks made
    int deleted = 0;                               // download tasks deleted
    std::vector<std::string> made_for;             // raw info-hash of each one made
    std::vector<int> made_types;                   // task_type of each one made
    std::vector<std::vector<dl::download_info>> items;  // every update_task_item list (the
                                                        // bit arrays stay shared)
    std::vector<int> manage;                       // manage commands, in order
    std::vector<std::uint32_t> begin_idx;          // set_download_begin_idx pieces
    std::vector<std::vector<libvelmora::utility::announce_entry>> announce;  // set_announce_entry lists
    std::vector<std::wstring> torrent_urls;        // download_torrent URLs
    struct params {
        std::uint64_t size;
        std::uint32_t piece_length;
        std::uint32_t metadata_size;
    };
    std::vector<params> task_params;               // init_task_param calls
    int rate = 0;                                  // what get_download_rate answers
};

class downloader_double final : public dl::downloader_interface_for_task {
public:
    explicit downloader_double(std::shared_ptr<downloader_journal> journal) : j_(std::move(journal)) {}
    ~downloader_double() override {
        std::lock_guard<std::mutex> lock(j_->mutex);
        ++j_->deleted;
    }

    void update_task_item(std::vector<dl::download_info> const& items) override {
        std::lock_guard<std::mutex> lock(j_->mutex);
        j_->items.push_back(items);
    }
    void manage(dl::manage_cmd_t cmd) override {
        std::lock_guard<std::mutex> lock(j_->mutex);
        j_->manage.push_back(cmd);
    }
    void set_download_begin_idx(std::uint32_t piece) override {
        std::lock_guard<std::mutex> lock(j_->mutex);
        j_->begin_idx.push_back(piece);
    }
    void get_debug_info(dl::debug_info& info) override { info = {}; }
    void set_announce_entry(std::vector<libvelmora::utility::announce_entry> const& entries) override {
        std::lock_guard<std::mutex> lock(j_->mutex);
        j_->announce.push_back(entries);
    }
    int get_download_rate() override {
        std::lock_guard<std::mutex> lock(j_->mutex);
        return j_->rate;
    }
    int get_download_rate(int) override { return get_download_rate(); }
    int download_torrent(std::wstring const& url) override {
        std::lock_guard<std::mutex> lock(j_->mutex);
        j_->torrent_urls.push_back(url);
        return 0;
    }
    void init_task_param(std::uint64_t size, std::uint32_t piece_length, std::uint32_t metadata_size) override {
        std::lock_guard<std::mutex> lock(j_->mutex);
        j_->task_params.push_back({size, piece_length, metadata_size});
    }

private:
    std::shared_ptr<downloader_journal> j_;
};

// Installs a maker of doubles for its lifetime and restores the previous maker after.
class scoped_downloader_double {
public:
    scoped_downloader_double() : journal(std::make_shared<downloader_journal>()) {
        auto j = journal;
        previous_ = dl::set_downloader_maker([j](std::string const& hash, int type) -> dl::downloader_interface_for_task* {
            {
                std::lock_guard<std::mutex> lock(j->mutex);
                ++j->made;
                j->made_for.push_back(hash);
                j->made_types.push_back(type);
            }
            return new downloader_double(j);
        });
    }
    ~scoped_downloader_double() { dl::set_downloader_maker(std::move(previous_)); }
    scoped_downloader_double(scoped_downloader_double const&) = delete;
    scoped_downloader_double& operator=(scoped_downloader_double const&) = delete;

    std::shared_ptr<downloader_journal> journal;

private:
    dl::downloader_maker previous_;
};

}  // namespace bt_test
