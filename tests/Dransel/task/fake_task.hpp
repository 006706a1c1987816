// A small task kind for container and service tests: it answers with values the test
// chooses and records the calls it receives.
#pragma once

#include "libvelmora/task/task_base_interface.hpp"
#include "libvelmora/msg_pipe_records/msg_records.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"

#include <atomic>
#include <string>
#include <vector>

namespace task_test {

// Stands in for a real task behind task_base_interface, without any disk or network work. Most
// calls return a fixed answer or one computed from an argument, so a test can recognise that its
// call came through and its result came back. Other calls leave a trace in the public fields,
// which the test reads afterwards. The fields are plain, so calls and checks from different
// threads need outside ordering; only the deletion counter is atomic.
class fake_task : public libvelmora::task::task_base_interface {
public:
    // `deleted` is borrowed and may be null; when given, it must outlive the task.
    explicit fake_task(std::string id, int destroy_answer = 0, std::atomic<int>* deleted = nullptr)
        : id_(std::move(id)), destroy_answer_(destroy_answer), deleted_(deleted) {}
    ~fake_task() override {
        // Counts real destruction, which destroy() does not cause, so a test can see when the last
        // holder let go.
        if (deleted_) ++*deleted_;
    }

    int set_task_state(std::vector<std::wstring> const&, int state) override {
        state_ = state;
        return 0;
    }
    int get_task_state() override { return state_; }
    void set_play_status(std::wstring const&, bool) override {}
    int get_download_progress() override { return 0; }
    void get_info(libvelmora::msg_pipe::task_info&) override {}
    // The comma operator counts the call and then returns 0.
    int start(std::vector<std::wstring> const&, bool) override { return ++starts, 0; }
    int stop(std::vector<std::wstring> const&) override { return 0; }
    int destroy(bool remove_files) override {
        destroyed = true;
        destroyed_with_files = remove_files;
        return destroy_answer_;
    }
    libvelmora::task::play_range locate_play_read(std::wstring const&, std::uint64_t,
                                                  std::uint32_t) override {
        libvelmora::task::play_range range;
        range.answer = 0;
        return range;
    }
    int read_piece(char*, std::uint32_t, std::uint32_t, std::uint32_t) override { return 7; }
    void set_error_code(int code) override { error_code = code; }
    // Returns the index plus one, so even piece 0 gives an answer other than 0.
    int on_downloaded(std::uint32_t piece) override { return static_cast<int>(piece) + 1; }
    int on_downloaded_torrent(char const*, int length, char const*, std::string url,
                              std::uint32_t, libvelmora::task::torrent_dld_type) override {
        // Also written by on_torrent_fail, so it holds the URL of whichever call came last.
        last_url = url;
        return length;
    }
    int on_torrent_fail(int error, std::uint32_t, char const*, std::string url,
                        std::uint32_t) override {
        last_url = url;
        return error;
    }
    std::shared_ptr<char[]> get_metadata() override { return metadata; }
    void check_mediafile_status() override {}
    int set_torrent(std::wstring const&, bool) override { return 0; }
    // The torrent arrives by value and is not kept, so it is destroyed once the call is over,
    // although the answer is 0.
    int take_torrent(std::wstring const&, std::unique_ptr<libvelmora::utility::torrent_info>, bool) override {
        return 0;
    }
    std::string get_task_id() override { return id_; }
    std::uint64_t get_task_size() override { return 0; }
    void load_media_file() override {}
    std::uint64_t get_subfile_size(std::wstring const&) override { return 0; }
    int set_subfiles(std::vector<std::wstring> const&, std::wstring const&) override { return 0; }
    int get_task_type() override { return 2; }

    int starts = 0;
    bool destroyed = false;
    bool destroyed_with_files = false;
    // Keeps this starting value until set_error_code is called, which lets a test tell "not
    // called" from code 0.
    int error_code = -100;
    std::string last_url;
    std::shared_ptr<char[]> metadata;

private:
    std::string id_;
    int state_ = 1282;
    int destroy_answer_;
    std::atomic<int>* deleted_;
};

// A 20-byte key whose every byte is `b`.
inline std::string key_of(unsigned char b) { return std::string(20, static_cast<char>(b)); }

}  // namespace task_test
