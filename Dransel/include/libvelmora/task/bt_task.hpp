// The BitTorrent task kind: a torrent fetched from a URL (task type 4), a magnet link
// (5) or a local .torrent file (10). In its metadata phase the torrent sub-task obtains
// the torrent; in its content phase the content sub-task over the task record holds the
// sub-files and their pieces. The task bridges both to its download task in the
// scheduler (reached through init_downloader; null until the scheduler provides one,
// and every call to it is guarded) and serves the player's and the peers' reads from
// piece storage.
//
// Threads: no lock of its own. It is called by the loader thread at engine start
// (under the container's lock) and otherwise by the thread-pool worker, which runs the
// message pipe and the download scheduler; calls never overlap.
#pragma once

#include "libvelmora/downloader/downloader_interface_for_task.hpp"
#include "libvelmora/task/bt_entity_sub_task.hpp"
#include "libvelmora/task/bt_torrent_sub_task.hpp"
#include "libvelmora/task/sub_file_info.hpp"
#include "libvelmora/task/task_base_interface.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace libvelmora::msg_pipe {
struct file_info;
}

namespace libvelmora::task {

struct task_collaborators;

class bt_task : public task_base_interface, public bt_torrent_owner {
public:
    bt_task() = default;
    // Deletes the torrent sub-task, the content sub-task (and with it the record
    // object), then the download task; the sub-files' bit arrays go last, as the
    // record and the download task may refer to them. Touches no file.
    ~bt_task() override;
    bt_task(bt_task const&) = delete;
    bt_task& operator=(bt_task const&) = delete;

    int set_task_state(std::vector<std::wstring> const& files, int state) override;
    int get_task_state() override;
    void set_play_status(std::wstring const& file_name, bool playing) override;
    int get_download_progress() override;
    void get_info(msg_pipe::task_info& info) override;
    int start(std::vector<std::wstring> const& files, bool ui_start) override;
    int stop(std::vector<std::wstring> const& files) override;
    int destroy(bool remove_files) override;
    // The range must lie inside the named sub-file; moves the download task's first
    // wanted piece to the one the range begins in.
    play_range locate_play_read(std::wstring const& file_name, std::uint64_t offset, std::uint32_t length) override;
    // Both steps of the play path's read at once, for a caller that holds the task: 0
    // when every byte was read, -1 otherwise.
    int read_buffer(std::wstring const& file_name, std::uint64_t offset, std::uint32_t length, char* buffer);
    int read_piece(char* buffer, std::uint32_t piece, std::uint32_t offset, std::uint32_t length) override;
    void set_error_code(int code) override;
    int on_downloaded(std::uint32_t piece) override;
    int on_downloaded_torrent(char const* data, int length, char const* server_address, std::string torrent_url,
                              std::uint32_t size, torrent_dld_type how) override;
    int on_torrent_fail(int error, std::uint32_t received, char const* server_address, std::string torrent_url,
                        std::uint32_t size) override;
    std::shared_ptr<char[]> get_metadata() override;
    void check_mediafile_status() override;
    int set_torrent(std::wstring const& torrent_path, bool attach) override;
    int take_torrent(std::wstring const& torrent_path, std::unique_ptr<utility::torrent_info> parsed,
                     bool attach) override;
    std::string get_task_id() override;
    std::uint64_t get_task_size() override;
    void load_media_file() override;
    std::uint64_t get_subfile_size(std::wstring const& file_name) override;
    int set_subfiles(std::vector<std::wstring> const& file_names, std::wstring const& save_path) override;
    int get_task_type() override;

    // Takes the sub-tasks and the record: 0, or 100 (no bundle), 103 (no content
    // sub-task), 101 (no record), 102 (no torrent sub-task).
    virtual int push_collaborators(task_collaborators* bundle);
    // The path of the .torrent copy: the record file's path with its extension
    // replaced by "torrent".
    virtual std::wstring get_torrent_name();

    // The torrent's name; empty while no torrent object is held.
    std::wstring get_task_name();
    int get_magnet_tracker_number() override;
    // Brings the download task up to date: trackers, parameters and ranges, or the
    // metadata fetch while the torrent is not valid.
    void dispatch_downloader();
    // A valid torrent is held; with `attach` the download task gets it at once.
    void torrent_downloaded(utility::torrent_info* torrent, bool attach) override;

    // Builds the sub-file list from the torrent and records size and piece length.
    void update_task_info_from_torrent(utility::torrent_info const& torrent);
    // A path inside the torrent ("/" separated, top folder first) as a sub-file name.
    static std::wstring get_subfile_name(std::wstring const& torrent_path);
    // Fills one file's query entry: 0, or -1 when the record has no such sub-file.
    int get_subfile_info(std::wstring const& name, msg_pipe::file_info& entry, bool asked_for);
    // The error code a query reports: the stored one, else task_network_down while the
    // task is started and unfinished and the engine takes the network as down (its
    // download is halted then, with nothing else to say so).
    int reported_error();
    // Storage refused the task's writes because the engine's folder left its path (the
    // engine folder guard): the running task stops as a stop does, keeping its file
    // error. Under the container lock, as a stop.
    void stop_on_folder_loss();
    // The task was stopped so and the guard still says the folder is gone.
    bool stopped_by_folder_loss();
    // Sets the error code (and the record's copy) when it changes.
    void store_error(int code);
    // Seconds left, 0 when complete, all bits set when there is no estimate.
    std::uint32_t get_required_dl_time(std::uint32_t progress, std::uint32_t rate, int state,
                                       std::uint64_t bytes_left);
    // The local web server's play address of a sub-file.
    std::wstring get_play_url(std::wstring const& name);

private:
    friend struct task_peer;

    std::string hash40();
    void make_download_task();
    // Stops `files` (all when empty) in the record and in storage, and the download
    // when none is left to fetch: the answer of the record's stop.
    int stop_files(std::vector<std::wstring> const& files);

    bool media_loaded = false;
    int error_code = 0;
    bool params_sent = false;
    bool ranges_sent = false;
    bool magnet_trackers_sent = false;
    std::uint32_t magnet_tracker_count = 0;
    std::unique_ptr<bt_torrent_sub_task> torrent_sub_task;
    std::unique_ptr<bt_entity_sub_task> entity_sub_task;
    std::unique_ptr<downloader::downloader_interface_for_task> download_task;
    std::vector<sub_file_info> torrent_files;
    std::map<std::wstring, int> play_counts;
};

}  // namespace libvelmora::task
