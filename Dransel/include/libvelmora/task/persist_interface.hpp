// The task record as the task layer uses it: typed members of the record file and the
// task's chosen sub-files with their piece bit arrays. persist_imp is the one
// implementation. Each setter stores the member and writes the record file at once
// when that changed its content (setting the value it holds writes nothing).
#pragma once

#include "libvelmora/file_io/subfile_info.hpp"
#include "libvelmora/downloader/download_info.hpp"
#include "libvelmora/task/sub_file_info.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::task {

class persist_interface {
public:
    virtual ~persist_interface() = default;

    // Deletes the backup copy, then the record file; 0 when the record file is gone,
    // -1 when it is still there (the task would come back at the next load).
    virtual int del_persistFile() = 0;

    virtual std::int32_t get_task_type() const = 0;
    virtual void set_task_type(std::int32_t type) = 0;
    virtual std::wstring get_media_dir() const = 0;
    virtual void set_media_dir(std::wstring const& dir) = 0;
    // 1282 when the member is missing or 0.
    virtual std::int32_t get_state() const = 0;
    // True when the record file now holds the state (the write succeeded).
    virtual bool set_state(std::int32_t state) = 0;
    virtual std::uint32_t get_piece_size() const = 0;
    virtual void set_piece_size(std::uint32_t size) = 0;
    virtual std::uint64_t get_task_size() const = 0;
    virtual void set_task_size(std::uint64_t size) = 0;
    virtual std::wstring get_url() const = 0;
    virtual void set_url(std::wstring const& url) = 0;
    virtual std::wstring get_hash() const = 0;
    virtual void set_hash(std::wstring const& hash) = 0;
    virtual std::int32_t get_s_type() const = 0;
    virtual std::string get_s_name() const = 0;
    virtual std::wstring get_backup_url() const = 0;
    virtual void set_backup_url(std::wstring const& url) = 0;
    virtual std::string get_file_name() const = 0;
    virtual void set_file_name(std::string const& name) = 0;
    // Whether the file at the recorded file name was created by this task (only such a
    // file is resumed into or deleted with the task); false for records without it.
    virtual bool get_file_own() const = 0;
    virtual void set_file_own(bool own) = 0;
    // Records a file the task has just created under `name` as its own: the file name
    // and the own mark, in one write of the record (the claim below is cleared).
    virtual void set_own_file_name(std::string const& name) = 0;
    // The name at which the task is about to create its file, recorded (one write)
    // before the file is made: a process killed between the creation and the own mark
    // leaves an empty file there that the next start can tell as the task's. Empty when
    // no creation is under way.
    virtual std::string get_file_claim() const = 0;
    virtual void set_file_claim(std::string const& name) = 0;
    // Whether the single-file download completed (a 0-byte one included).
    virtual bool get_done() const = 0;
    virtual void set_done(bool done) = 0;
    // The error the task stopped on (the query's last_error: 7 a file error, 2 a full
    // disk, ...), kept so that it shows again after a restart; 0 for none. Setting the
    // value the record holds writes nothing.
    virtual std::int32_t get_error() const = 0;
    virtual void set_error(std::int32_t error) = 0;
    virtual std::wstring get_dat_full_name() const = 0;

    // Marks a verified piece in every running sub-file that covers it; 0.
    virtual int write_piece(std::uint32_t piece_len, std::int32_t piece) = 0;
    // Clears the bits of the sub-files whose index is not listed; 0, 1 or 2.
    virtual int reset_bitfield(std::vector<std::uint32_t> const& indexes) = 0;
    // Recorded pieces per mille over all sub-files.
    virtual std::uint32_t get_download_progress() const = 0;
    // Piece size times the pieces not yet recorded.
    virtual std::uint64_t get_undownload_size() const = 0;
    virtual void get_subfile_list(std::vector<file_io::subfile_info>& list) const = 0;
    virtual void get_download_info(std::vector<downloader::download_info>& list) const = 0;
    virtual std::uint64_t get_offset_by_filename(std::wstring const& name) const = 0;
    virtual std::uint64_t get_size_by_filename(std::wstring const& name) const = 0;
    virtual std::int32_t get_subfile_info_by_filename(std::wstring const& name,
                                                      sub_file_info& info) const = 0;
    virtual void set_subfiles(std::vector<sub_file_info> const& files) = 0;
    virtual std::int32_t set_file_status(std::vector<std::wstring> const& names,
                                         std::int32_t state) = 0;
    virtual bool contain_all_sub_files(std::vector<std::wstring> const& names) const = 0;
    virtual std::int32_t delete_sub_files(std::vector<std::wstring> const& names) = 0;
    // Records the names piece storage claimed on disk, (sub-file index, bare name);
    // writes "files" only when one changed.
    virtual void set_disk_names(std::vector<std::pair<std::uint32_t, std::wstring>> const& names) = 0;
};

}  // namespace libvelmora::task
