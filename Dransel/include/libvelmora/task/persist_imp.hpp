// The task record of one download task: the typed view of its JSON record file (the
// members and layout are written down in persist_op.hpp) and its chosen sub-files.
//
// Used by the thread that drives its task (the engine's worker thread) and, before the
// task is registered, by the loader thread; it takes no lock. Destroying the record
// deletes no file.
#pragma once

#include "libvelmora/task/persist_interface.hpp"

#include <memory>
#include <stdexcept>

namespace libvelmora::task {

class persist_op;

// Thrown by the constructors when no record results; the task container turns it
// into "no record".
class persist_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class persist_imp : public persist_interface {
public:
    // A new record, written once. Members with empty or non-positive values are left
    // out ("type" and "state" are always set). Throws persist_error (after logging
    // "dat create fail|meta_path=...|") when the file cannot be written or the source
    // name is not valid UTF-8.
    persist_imp(std::int32_t task_type, std::wstring const& url, std::wstring const& hash,
                std::wstring const& record_path, std::wstring const& media_dir,
                std::int32_t state, std::int32_t source_type, std::string const& source_name,
                std::wstring const& backup_url);
    // A saved record: the record file, else its backup copy. Damaged sub-file entries
    // (no name, no "bits" above 0, a "bf" that does not give ceil(bits / 8) bytes) are
    // dropped. With sub-files the task state is recomputed (the record is written only
    // when that changed it).
    // Throws persist_error (after logging "dat read fail|meta_path=...|") when neither
    // file reads as a JSON object.
    explicit persist_imp(std::wstring const& record_path);
    ~persist_imp() override;

    persist_imp(persist_imp const&) = delete;
    persist_imp& operator=(persist_imp const&) = delete;

    int del_persistFile() override;

    std::int32_t get_task_type() const override;
    void set_task_type(std::int32_t type) override;
    std::wstring get_media_dir() const override;
    void set_media_dir(std::wstring const& dir) override;
    std::int32_t get_state() const override;
    bool set_state(std::int32_t state) override;
    std::uint32_t get_piece_size() const override;
    void set_piece_size(std::uint32_t size) override;
    std::uint64_t get_task_size() const override;
    void set_task_size(std::uint64_t size) override;
    std::wstring get_url() const override;
    void set_url(std::wstring const& url) override;
    std::wstring get_hash() const override;
    void set_hash(std::wstring const& hash) override;
    std::int32_t get_s_type() const override;
    std::string get_s_name() const override;
    std::wstring get_backup_url() const override;
    void set_backup_url(std::wstring const& url) override;
    std::string get_file_name() const override;
    void set_file_name(std::string const& name) override;
    bool get_file_own() const override;
    void set_file_own(bool own) override;
    void set_own_file_name(std::string const& name) override;
    std::string get_file_claim() const override;
    void set_file_claim(std::string const& name) override;
    bool get_done() const override;
    void set_done(bool done) override;
    std::int32_t get_error() const override;
    void set_error(std::int32_t error) override;
    std::wstring get_dat_full_name() const override;

    int write_piece(std::uint32_t piece_len, std::int32_t piece) override;
    int reset_bitfield(std::vector<std::uint32_t> const& indexes) override;
    std::uint32_t get_download_progress() const override;
    std::uint64_t get_undownload_size() const override;
    void get_subfile_list(std::vector<file_io::subfile_info>& list) const override;
    void get_download_info(std::vector<downloader::download_info>& list) const override;
    std::uint64_t get_offset_by_filename(std::wstring const& name) const override;
    std::uint64_t get_size_by_filename(std::wstring const& name) const override;
    std::int32_t get_subfile_info_by_filename(std::wstring const& name,
                                              sub_file_info& info) const override;
    // Takes the list over (sharing its bit arrays), recomputes the task state and
    // writes "files". An empty list leaves "files" on disk as it was.
    void set_subfiles(std::vector<sub_file_info> const& files) override;
    void set_disk_names(std::vector<std::pair<std::uint32_t, std::wstring>> const& names) override;
    std::int32_t set_file_status(std::vector<std::wstring> const& names,
                                 std::int32_t state) override;
    bool contain_all_sub_files(std::vector<std::wstring> const& names) const override;
    // Removes the named sub-files (their bits cleared, arrays kept alive by any other
    // holder). Removing the last one writes "files" as an empty array, so the removed
    // sub-files do not come back when the record is loaded again.
    std::int32_t delete_sub_files(std::vector<std::wstring> const& names) override;

private:
    // The state the sub-files give: 1281 when any runs, else 1282.
    std::int32_t sub_files_state() const;
    // "state" from the sub-files, written; nothing without sub-files.
    void update_task_state();
    // Rebuilds and writes "files" from the list; nothing when the list is empty.
    void write_sub_files();
    // The first sub-file of that exact name, or null.
    sub_file_info const* find(std::wstring const& name) const;
    sub_file_info* find(std::wstring const& name);

    std::unique_ptr<persist_op> m_record;
    std::wstring m_path;
    std::vector<sub_file_info> m_sub_files;
    // The JSON element last made for each sub-file, by position, with the values it was
    // made from; write_sub_files reuses an element whose sub-file has not changed, so a
    // write per verified piece rebuilds only the sub-files whose bits moved.
    struct file_element;
    std::vector<file_element> m_elements;
};

}  // namespace libvelmora::task
