// The metadata phase of a BitTorrent task: the task's parsed torrent and the path of
// its .torrent copy in the control folder, with how far obtaining them has come. The
// torrent arrives from a .torrent file on disk (set_torrent_path) or from the download
// scheduler, which fetched a whole .torrent from a URL or assembled the bare info
// dictionary from peers (check_torrent_file); fetched metadata is checked against the
// task's info-hash before its copy is written and the task is told.
//
// Threads: no lock of its own; used only through its task, whose calls never overlap
// (metadata callbacks arrive on the thread-pool worker).
#pragma once

#include "libvelmora/task/task_types.hpp"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace libvelmora::utility {
class torrent_info;
struct announce_entry;
}  // namespace libvelmora::utility

namespace libvelmora::task {

// What the metadata phase needs of the task that owns it.
class bt_torrent_owner {
public:
    // A valid torrent is now held; with `attach` the task hands it to the scheduler.
    virtual void torrent_downloaded(utility::torrent_info* torrent, bool attach) = 0;
    // The 20 raw bytes of the task's info-hash.
    virtual std::string get_task_id() = 0;
    // The task's task_type.
    virtual int get_task_type() = 0;
    // How many trackers the task's magnet link named.
    virtual int get_magnet_tracker_number() = 0;

protected:
    ~bt_torrent_owner() = default;
};

// Torrent status values.
enum torrent_status : std::uint32_t {
    torrent_status_none = 0,
    torrent_status_valid = 1,
    torrent_status_fetch_failed = 2,
    torrent_status_rejected = 3,
};

class bt_torrent_sub_task {
public:
    explicit bt_torrent_sub_task(bt_torrent_owner* owner);
    ~bt_torrent_sub_task();
    bt_torrent_sub_task(bt_torrent_sub_task const&) = delete;
    bt_torrent_sub_task& operator=(bt_torrent_sub_task const&) = delete;

    // Status 1 and a copy path.
    bool is_torrent_valid() const;
    std::uint32_t get_torrent_status() const { return m_status; }
    // Loads a .torrent file unless a torrent object is already held: 0, or -1 when the
    // file is not a valid torrent (the status is left as it was).
    int set_torrent_path(std::wstring const& path, bool attach);
    // The same with the file at path already read into `parsed` (a caller that had to
    // read it anyway), which is taken instead of reading the file again.
    int set_torrent_path(std::wstring const& path, std::unique_ptr<utility::torrent_info> parsed, bool attach);
    std::wstring get_torrent_path() const { return m_torrent_path; }
    // Before each metadata fetch: the copy's path, and the fetch clock restarts.
    void init_param(std::wstring const& path);
    // Checks and keeps fetched metadata. `dld_type` 1 is a bare info dictionary from
    // peers. The new status, or -1 for no data.
    int check_torrent_file(char const* data, std::uint32_t length, char const* server_address, std::string url,
                           std::uint32_t size, torrent_dld_type dld_type);
    // A metadata fetch failed; always 0.
    int on_downloaded_torrent_fail(int error, std::uint32_t received, char const* server_address,
                                   std::string const& url, std::uint32_t size);
    // Writes the bytes to a temporary file beside `path` and renames it over `path`:
    // 0, or the error number of the failed open, write, close or rename.
    int write_file(std::wstring const& path, char const* data, int length);

    // Accessors of the held torrent; neutral answers without one.
    std::uint32_t get_piece_len() const;
    std::wstring get_task_name() const;
    char const* get_sha() const;
    std::shared_ptr<char[]> get_metadata() const;
    std::uint32_t get_metadata_size() const;
    std::vector<utility::announce_entry> const& get_announce_entry() const;
    // The held torrent object; null until one was loaded or parsed.
    utility::torrent_info* get_torrent() const { return m_torrent.get(); }

private:
    std::uint32_t elapsed() const;
    void report(int result, std::uint32_t elapsed_ms, int error, char const* server_address, std::string const& url,
                std::uint32_t length, std::uint32_t size, int dld_type);

    std::uint32_t m_status = torrent_status_none;
    std::uint64_t m_fetch_start = 0;  // run_time() when the fetch was prepared
    std::wstring m_torrent_path;
    boost::system::error_code m_parse_error;
    std::unique_ptr<utility::torrent_info> m_torrent;
    bt_torrent_owner* m_owner;
};

}  // namespace libvelmora::task
