// The contract every download task fulfils, whatever its kind (torrent or plain
// HTTP/FTP). The task container owns tasks through this interface; commands, the loader
// and the download scheduler's services reach tasks only through it.
//
// Threads: the operations run on the task layer's callers (the thread-pool worker, the
// loader thread, the message pipe's play thread), always through the container's call
// helper so that two of them never use one task at once. Kinds that run their own
// threads say so in their headers.
#pragma once

#include "libvelmora/task/task_types.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace libvelmora::msg_pipe {
struct task_info;
}

namespace libvelmora::utility {
class torrent_info;
}

namespace libvelmora::task {

// Where the play path's read of `length` bytes lies: in piece storage at a byte offset
// of the task's whole content (read with the task's key), or nowhere, with the answer
// the read gives at once (-1 for a range outside the sub-file).
struct play_range {
    bool in_storage = false;
    std::uint64_t offset = 0;  // with in_storage
    int answer = -1;           // without in_storage
};

class task_base_interface {
public:
    virtual ~task_base_interface() = default;

    // Stores `state` (a task_state) for the listed sub-files or the task; 0.
    virtual int set_task_state(std::vector<std::wstring> const& files, int state) = 0;
    virtual int get_task_state() = 0;
    // The named sub-file is being played (true) or no longer (false).
    virtual void set_play_status(std::wstring const& file_name, bool playing) = 0;
    // Per mille, 0 to 1000; exactly 1000 means complete.
    virtual int get_download_progress() = 0;
    // Fills one task's entry of a query reply.
    virtual void get_info(msg_pipe::task_info& info) = 0;
    // Starts or resumes with the listed sub-files (empty: as recorded). `ui_start` is
    // true for a user command, false for the loader's restart. 0 or a task_error_code.
    virtual int start(std::vector<std::wstring> const& files, bool ui_start) = 0;
    // Stops the task or the listed sub-files. 0 or a task_error_code.
    virtual int stop(std::vector<std::wstring> const& files) = 0;
    // Stops downloading, deletes the record files and, with the flag, the downloaded
    // files. Does not free the object. A task_error_code.
    virtual int destroy(bool remove_files) = 0;
    // The play path's read of a sub-file, first step: checks the range against the task
    // and tells where its bytes lie in piece storage. The container runs this step under
    // its lock and the storage read after releasing it, so a read held up in the file
    // layer delays no other call on the container; the answer names nothing of the
    // task, so the read stays safe when the task is removed meanwhile.
    virtual play_range locate_play_read(std::wstring const& file_name, std::uint64_t offset,
                                        std::uint32_t length) = 0;
    // One block of a piece for upload to a peer: 0 when all were read, -1 otherwise.
    virtual int read_piece(char* buffer, std::uint32_t piece, std::uint32_t offset,
                           std::uint32_t length) = 0;
    // Stores the task's current error code (a task_error_code).
    virtual void set_error_code(int code) = 0;
    // The piece has been verified and stored.
    virtual int on_downloaded(std::uint32_t piece) = 0;
    // Torrent metadata obtained by the download scheduler.
    virtual int on_downloaded_torrent(char const* data, int length, char const* server_address,
                                      std::string torrent_url, std::uint32_t size,
                                      torrent_dld_type how) = 0;
    // Obtaining the torrent metadata failed.
    virtual int on_torrent_fail(int error, std::uint32_t received, char const* server_address,
                                std::string torrent_url, std::uint32_t size) = 0;
    // The bencoded info dictionary, shared; null when the task has none.
    virtual std::shared_ptr<char[]> get_metadata() = 0;
    // After a reload: check the content files and have them repaired when needed.
    virtual void check_mediafile_status() = 0;
    // Gives the task its .torrent file: 0, or -1 when it is not a valid torrent. With
    // `attach` the metadata also goes to the download scheduler at once.
    virtual int set_torrent(std::wstring const& torrent_path, bool attach) = 0;
    // The same with the file already read into `parsed` (the loader reads each copy to
    // check it): a kind that keeps the torrent takes it instead of reading the file again.
    virtual int take_torrent(std::wstring const& torrent_path, std::unique_ptr<utility::torrent_info> parsed,
                             bool attach) = 0;
    // The 20 raw bytes of the task's info-hash: its key in the container.
    virtual std::string get_task_id() = 0;
    // Total size of the task's content in bytes.
    virtual std::uint64_t get_task_size() = 0;
    // Registers the content files and piece hashes with piece storage.
    virtual void load_media_file() = 0;
    virtual std::uint64_t get_subfile_size(std::wstring const& file_name) = 0;
    // Chooses the sub-files to download and the save folder.
    virtual int set_subfiles(std::vector<std::wstring> const& file_names,
                             std::wstring const& save_path) = 0;
    // The task's task_type.
    virtual int get_task_type() = 0;
};

}  // namespace libvelmora::task
