// stdp_task: the task kind of HTTP/HTTPS (type 2) and FTP (type 3) downloads. One file
// is fetched from one URL with a libcurl easy handle on a worker thread that belongs to
// the task, written straight into the task's save folder, and resumed from the size of
// the partial file when the task starts again. It takes no part in the download
// scheduler: the torrent-only operations answer 0, null or nothing.
//
// The task touches only a file it created: the first transfer creates the file at the
// first free name ("name.ext", "name.1.ext", "name.2.ext", ...) and marks the record
// ("file_own"); only such a file is resumed into, counted as progress or deleted with
// the task. The name is claimed in the record ("file_claim") before the file is made:
// after a kill between the creation and the mark, the next start takes the empty file
// at the claimed name as its own instead of leaving it behind and downloading to the
// next free name. An attempt ends when no connection is made within the connect time-out or
// no byte arrives within the low-speed time-out ("deployment" settings
// transfer_connect_timeout_ms, 30000 by default, and transfer_low_speed_timeout_ms,
// 60000 by default); it is retried like a receive error.
//
// The body reaches the file in large writes: libcurl reads up to receive_buffer_bytes
// at a time, large pieces are written as they come and small ones are gathered in the
// task's write buffer. A stop or the end of a transfer writes what is gathered; a
// process killed mid-transfer loses at most that (the next start resumes from the
// file's size, which is always a prefix of the body). The progress counts only bytes
// the file holds, so 1000 per mille means the whole file is on disk.
//
// One writer a file: while a transfer writes, the task holds the file's lock (flock),
// and it resumes only into a file still of the size it asked the server to resume
// from; so the same task run by a second engine (started on a copy of this engine's
// folder) fails as a file failure instead of writing the file too. When the engine's
// folder path no longer names the folder it locked (engine_folder_guard.hpp), no file is
// opened and a running transfer ends as a file failure.
//
// Threads: the interface operations run on the task layer's callers (through the
// container's call helper); transfers and every libcurl callback run on the worker
// thread, which start() makes and stop() joins. Fields the worker writes and other
// threads read are atomics; the record is touched under `name_lock` (the worker stores
// the file name and the learned size in it while queries read it).
#pragma once

#include "libvelmora/task/task_base_interface.hpp"

#include "base/WorkerThread.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace libvelmora::task {

class persist_interface;
struct task_collaborators;

class stdp_task : public task_base_interface {
public:
    // Most attempts one start makes after send or receive errors (libcurl 55 and 56),
    // and the first pause between two of them; each pause doubles the one before.
    static constexpr int max_retries = 5;
    static constexpr int first_retry_pause_ms = 20;
    // Most redirects one start follows.
    static constexpr int max_redirects = 10;
    // Numbered names tried for a new file before the attempt fails as a file error.
    static constexpr int max_name_tries = 9999;
    static constexpr long default_connect_timeout_ms = 30000;
    static constexpr long default_low_speed_timeout_ms = 60000;
    // libcurl's receive buffer: the most body bytes one read from the connection (and
    // one write callback) hands over.
    static constexpr long receive_buffer_bytes = 512 * 1024;
    // The task's write buffer gathers small pieces of the body into writes of this
    // size; a piece of at least direct_write_bytes goes to the file in one write of its
    // own (after what was gathered), without a copy.
    static constexpr std::size_t write_buffer_bytes = 256 * 1024;
    static constexpr std::size_t direct_write_bytes = 64 * 1024;

    stdp_task();
    // Ends a transfer still running (as stop does, without touching the record),
    // closes the file and deletes the record object (not its files).
    ~stdp_task() override;
    stdp_task(stdp_task const&) = delete;
    stdp_task& operator=(stdp_task const&) = delete;

    int set_task_state(std::vector<std::wstring> const& files, int state) override;
    int get_task_state() override;
    void set_play_status(std::wstring const& file_name, bool playing) override;
    int get_download_progress() override;
    void get_info(msg_pipe::task_info& info) override;
    // Records 1281; starts a transfer unless the file is complete or one is running
    // (a worker that has ended is joined first). 0.
    int start(std::vector<std::wstring> const& files, bool ui_start) override;
    // Records 1282, ends the running transfer (waits for the worker) and resets the
    // error to 0. 0, or 9 when the record could not be written.
    int stop(std::vector<std::wstring> const& files) override;
    // stop, then deletes the record files and, with the flag, the downloaded file when
    // the task created it. 0, or 9 when the record file could not be deleted.
    int destroy(bool remove_files) override;
    play_range locate_play_read(std::wstring const& file_name, std::uint64_t offset,
                                std::uint32_t length) override;
    int read_piece(char* buffer, std::uint32_t piece, std::uint32_t offset,
                   std::uint32_t length) override;
    void set_error_code(int code) override;
    int on_downloaded(std::uint32_t piece) override;
    int on_downloaded_torrent(char const* data, int length, char const* server_address,
                              std::string torrent_url, std::uint32_t size,
                              torrent_dld_type how) override;
    int on_torrent_fail(int error, std::uint32_t received, char const* server_address,
                        std::string torrent_url, std::uint32_t size) override;
    std::shared_ptr<char[]> get_metadata() override;
    void check_mediafile_status() override;
    int set_torrent(std::wstring const& torrent_path, bool attach) override;
    int take_torrent(std::wstring const& torrent_path, std::unique_ptr<utility::torrent_info> parsed,
                     bool attach) override;
    std::string get_task_id() override;
    std::uint64_t get_task_size() override;
    void load_media_file() override;
    std::uint64_t get_subfile_size(std::wstring const& file_name) override;
    int set_subfiles(std::vector<std::wstring> const& file_names,
                     std::wstring const& save_path) override;
    int get_task_type() override;

    // 100 without a bundle, 101 without a record; else takes the record, sets the
    // downloaded size from the file on disk and answers 0.
    virtual int push_collaborators(task_collaborators* bundle);

    // The save folder, "/" and the file name.
    std::wstring get_full_path();
    // The file name: the record's (kept only when it is a plain name), else the last
    // segment of the URL's decoded path; empty when neither is a usable name.
    std::wstring get_task_name();
    // Deletes the record file and its backup copy.
    int delete_dat_file();
    // Whether the worker is still running this start's transfers (any thread).
    bool transfer_running() const { return !worker.finished(); }
    // How far into the file the body received so far reaches, written or still
    // gathered (any thread). The progress counts only what the file holds; this is
    // ahead of it by what the write buffer holds.
    std::uint64_t get_received_size() const { return received_size.load(); }
    // Whether the file at the full path is the one this task created.
    bool owns_file();
    // Whether the download is complete: the task's own file, of the recorded size (a
    // 0-byte one marked done).
    bool is_complete();

    // The worker thread's body: the transfers of one start.
    void operator()();

    // libcurl callbacks (worker thread); `user` is the task.
    static std::size_t head_callback(char* data, std::size_t size, std::size_t count, void* user);
    static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user);
    static int progress_callback(void* user, std::int64_t total, std::int64_t received,
                                 std::int64_t upload_total, std::int64_t uploaded);

private:
    // What one attempt asks for next.
    enum class next_step { done, redirect, restart, retry };

    // One transfer of `url`; the next step and, for a redirect, its target.
    next_step download_media(std::string const& url, std::string& next_url);
    int open_file_handle();
    // Creates the file at the first free name, records that name and the file as the
    // task's own; the descriptor, or -1 with `error` set. `path` is the path tried.
    int claim_free_name(std::wstring& path, int& error);
    // The connect and low-speed time-outs of the settings on a libcurl handle.
    void set_time_limits(void* handle);
    // The whole size of an FTP file (a SIZE query), 0 when not learned.
    std::uint64_t ftp_whole_size(std::string const& url);
    next_step handle_download_code(int result, long status, std::string const& next_url,
                                   std::string const& url);
    void send_halt_report(int code, std::uint64_t count, std::string const& url);
    // Waits `ms` on the process clock, or less when stop is asked. False when stopped.
    bool pause(int ms);
    // Writes `size` bytes to the file: gathered in the write buffer, or straight
    // through for a large piece. False on a failed write (errno kept in write_error).
    bool put(char const* data, std::size_t size);
    // Writes what the write buffer holds to the file. False on a failed write.
    bool flush_gathered();
    // Writes what is gathered and closes the file: 0, or the errno of the failed write
    // or close.
    int close_file();
    // The engine folder guard found the folder gone (worker thread): the attempt ends
    // with a file error and the task reads stopped (1282) with no speed at once, as a
    // stop does, keeping that error for the query.
    void stop_on_folder_loss();
    std::string hash_text();

    std::atomic<std::int32_t> last_error{0};
    std::atomic<double> download_speed{0};
    std::atomic<std::uint64_t> downloaded_size{0};   // bytes in the file
    std::atomic<std::uint64_t> received_size{0};     // bytes received, gathered ones too
    std::atomic<std::uint64_t> resume_offset{0};
    std::atomic<std::int64_t> start_time{0};
    std::atomic<bool> support_resume{true};
    // The transfer thread of the current start; its stop flag is the task's stop request
    // (read by the progress callback and the retry pauses, which it cuts short).
    platform::WorkerThread worker{"stdp-task"};
    std::unique_ptr<persist_interface> record;
    std::FILE* file = nullptr;              // worker thread only; unbuffered
    std::unique_ptr<char[]> write_buffer;   // worker thread only; while the file is open
    std::size_t gathered = 0;               // bytes in write_buffer not yet written
    void* curl_handle = nullptr;            // worker thread only
    std::recursive_mutex name_lock;         // guards the record
    std::string header_buffer;              // worker thread only
    long header_status = 0;                 // status of the response being received
    int transfer_type = 0;                  // worker thread only: this attempt's task type
    int write_error = 0;                    // worker thread only: errno of a failed write
    bool attempt_failed_on_file = false;    // this attempt's folder or file failed
};

}  // namespace libvelmora::task
