// The content phase of a BitTorrent task: the task's face of its record. Through it the
// task reads and changes what the record keeps about the content (state, progress,
// sizes, URLs, names, the sub-files with their piece bit arrays) and hands piece
// storage the task's sub-file layout. Of its own it adds the raw key from the record's
// info-hash text, the repair check after a reload, and the record's fields of a query
// entry.
//
// Threads: no lock; used only through its task, whose calls never overlap.
#pragma once

#include "libvelmora/downloader/download_info.hpp"
#include "libvelmora/task/sub_file_info.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace libvelmora::msg_pipe {
struct task_info;
}

namespace libvelmora::task {

class persist_interface;

class bt_entity_sub_task {
public:
    bt_entity_sub_task();
    // Deletes the record object, not its files.
    ~bt_entity_sub_task();
    bt_entity_sub_task(bt_entity_sub_task const&) = delete;
    bt_entity_sub_task& operator=(bt_entity_sub_task const&) = delete;

    // Takes the record over.
    void set_persist(persist_interface* record);

    std::int32_t get_task_state() const;
    // 0, or -1 when a name is not a sub-file of the record.
    int set_task_state(std::vector<std::wstring> const& names, std::int32_t state);
    int stop(std::vector<std::wstring> const& names);
    std::uint32_t get_download_progress() const;
    std::uint64_t get_undownloaded_size() const;
    // Records the verified piece, first taking the names piece storage claimed on disk
    // when they may have changed since the last piece.
    int on_downloaded(std::uint32_t piece_len, std::int32_t piece);
    std::wstring get_dat_name() const;
    int delete_dat_file();
    std::wstring get_torrent_url() const;
    std::wstring get_backup_url() const;
    std::string get_s_name() const;
    std::int32_t get_task_type() const;
    // The error the task stopped on, kept in the record across restarts; 0 for none.
    std::int32_t get_error() const;
    void set_error(std::int32_t error);
    std::uint64_t get_offset_by_filename(std::wstring const& name) const;
    std::uint64_t get_size_by_filename(std::wstring const& name) const;
    std::int32_t get_subfile_info_by_filename(std::wstring const& name, sub_file_info& info) const;
    void get_download_info(std::vector<downloader::download_info>& list) const;
    void set_piece_size(std::uint32_t size);
    std::uint32_t get_piece_size() const;
    void set_task_size(std::uint64_t size);
    std::uint64_t get_task_size() const;
    bool contain_all_sub_files(std::vector<std::wstring> const& names) const;
    std::int32_t delete_sub_files(std::vector<std::wstring> const& names);

    // The record's 40-hex "hash" as 20 raw bytes: the task's identity and its key in
    // piece storage. Taken once from the record when it is set (a task's hash never
    // changes): the task is asked for its key at every step of a load, in every query
    // and for every verified piece.
    std::string get_hash() const;
    // After a reload: clears the pieces of sub-files missing on disk; true when any
    // were, after which every sub-file is stopped and piece storage is told.
    bool media_file_need_repair();
    // The user starts the task again: the pieces of sub-files whose files are no longer
    // on disk are cleared (record and piece storage), then piece storage drops its
    // failed-write state so the files can be made anew. The sub-files' states stay.
    void forget_lost_files();
    // Hands piece storage the record's current sub-file list.
    void update_file_info();
    // Registers the task's layout with piece storage.
    void load_media_file(std::wstring const& name, std::uint32_t piece_size, std::uint64_t task_size);
    // Sets the record's sub-files; the save path becomes the media folder only when the
    // record has none yet.
    void set_subfiles(std::vector<sub_file_info> const& files, std::wstring const& save_path);
    // Fills the record's fields of a query entry.
    void get_detail_info(msg_pipe::task_info& entry) const;
    // The last repair check's result: 0, 1 or 2.
    int get_repair_result() const { return m_repair_result; }

private:
    std::int32_t m_repair_result = 0;
    std::unique_ptr<persist_interface> m_record;
    // The record's hash as 20 raw bytes (get_hash).
    std::string m_key;
    // Piece storage's claim generation when the record last took the names on disk
    // from it; none while m_names_synced is false (a new or replaced sub-file list).
    bool m_names_synced = false;
    std::uint64_t m_names_generation = 0;
};

}  // namespace libvelmora::task
