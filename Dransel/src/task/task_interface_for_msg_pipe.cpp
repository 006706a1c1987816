// The local control server's entry points into the task layer: the add command (entry
// check by task type, record creation, task build), the query and manage commands, the
// play path's reads, sizes and play status, and the free-memory figure. Every operation
// on an existing task runs through task_container::call_task, which holds the container
// lock for the whole call, so the saved-task loader never uses a task at the same time;
// the add command holds it from its existence check until the new task is in the map.
// A play read holds it only to locate its bytes, and reads piece storage without it.
#include "libvelmora/task/task_interface_for_msg_pipe.hpp"

#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/task/magnet_uri.hpp"
#include "libvelmora/task/persist_interface.hpp"
#include "libvelmora/task/task_container.hpp"
#include "libvelmora/task/task_report.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/engine_folder_guard.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/utility/replaceable.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"
#include "libvelmora/utility/url_scrub.hpp"
#include "task_log.hpp"

#include <Poco/URI.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <vector>

namespace libvelmora::task {

namespace {

constexpr int manage_upload_log_id = 52;

// Manage command ids.
enum manage_id : std::int32_t {
    manage_start = 1,
    manage_stop = 2,
    manage_delete_keep_files = 4,
    manage_delete_with_files = 5,
    manage_choose_files = 8,
};

// An info-hash text of a task added by URL: exactly 40 hexadecimal digits, either case,
// that do not decode to the 20 zero bytes. Other even lengths would decode to keys
// that are not 20 bytes, which the rest of the engine cannot use.
// The conversion gives an empty key for a character that is not a hexadecimal digit,
// and the invalid-key test refuses both that and the 20 zero bytes.
bool is_valid_hash_text(std::wstring const& text) {
    return text.size() == 40 && !utility::is_invalid_infohash(utility::wstring2id(text));
}

// The URL's scheme (lower case, as the URI parser gives it) and path component.
// Throws Poco::SyntaxException for a text that does not parse as a URI.
struct uri_parts {
    std::string scheme;
    std::string path;
};

uri_parts parse_uri(std::wstring const& url) {
    Poco::URI const uri(utility::wstring2string(url));
    return {uri.getScheme(), uri.getPath()};
}

// Magnet entry: the entry is keyed by the magnet's own info-hash.
bool accept_magnet(msg_pipe::single_task& entry) {
    if (parse_uri(entry.url).scheme != "magnet") return false;
    add_torrent_params params;
    boost::system::error_code ec;
    parse_magnet_uri(utility::wstring2string(entry.url), params, ec);
    if (ec) return false;
    entry.infohash = utility::hex2wstring(params.info_hash.to_string());
    return true;
}

// Local .torrent entry: keyed by the torrent's info-hash; the file is copied beside the
// task records (replacing an older copy) and the outcome is reported as a local fetch.
bool accept_local_torrent(msg_pipe::single_task& entry) {
    if (entry.url.empty() || utility::is_file_exist(entry.url) != 0) return false;
    utility::torrent_info const torrent(entry.url, 0);
    if (!torrent.is_valid()) return false;

    entry.infohash = utility::hex2wstring(torrent.info_hash().to_string());
    int download_result = 0;
    int error_code = 0;
    // The copy goes into the engine folder: once that path names another folder (moved
    // or replaced, perhaps another engine's now), nothing is copied or made there.
    if (!utility::engine_folder_guard::intact()) {
        error_code = ESTALE;
        download_result = 3;
    } else if (utility::copy_file(entry.url, utility::get_control_path() + entry.infohash + L".torrent") == -1) {
        error_code = utility::get_last_error();
        download_result = 3;
    }
    report_torrent(utility::wstring2string(entry.infohash), download_result, 0, error_code,
                   "0.0.0.0", utility::scrub_url(utility::wstring2string(entry.url)), 0, 0,
                   torrent_dld_local, entry.task_type, 0);
    return download_result == 0;
}

// A save folder a task can use: an absolute path. A relative one would be taken
// against the engine's working folder ("~/Downloads" would make "./~/Downloads").
bool is_usable_save_path(std::wstring const& path) { return !path.empty() && path[0] == L'/'; }

// Whether a text is within max_text_bytes as UTF-8. A wide character is at most 4
// UTF-8 bytes: only a text near the cap is converted.
bool fits(std::wstring const& text) {
    return text.size() * 4 <= max_text_bytes || utility::WSTRINGtoUTF8(text).size() <= max_text_bytes;
}

// Whether every text of the entry is within max_text_bytes.
bool texts_within_cap(msg_pipe::single_task const& entry) {
    return fits(entry.url) && fits(entry.save_path) && fits(entry.backup_url) &&
           fits(entry.infohash) && entry.name.size() <= max_text_bytes;
}

// HTTP, FTP and torrent-by-URL entries: a usable info-hash text, a URL with a path and
// an allowed scheme, and an absolute save folder where the task type needs one.
bool accept_by_url(msg_pipe::single_task const& entry) {
    if (!is_valid_hash_text(entry.infohash)) return false;
    uri_parts const uri = parse_uri(entry.url);
    if (uri.path.empty()) return false;
    switch (entry.task_type) {
    case task_type_http:
        return (uri.scheme == "http" || uri.scheme == "https") && is_usable_save_path(entry.save_path);
    case task_type_ftp:
        return uri.scheme == "ftp" && is_usable_save_path(entry.save_path);
    case task_type_torrent_url:
        return uri.scheme == "http";
    default:
        return false;
    }
}

// The folder of new task records: the one the loader named, or the engine's control
// folder when a command comes before loading has begun (the loader names that same
// folder when it starts).
std::wstring record_folder(task_container& container) {
    std::wstring folder = container.get_contorl_path();
    return folder.empty() ? utility::get_control_path() : folder;
}

std::vector<std::wstring> to_vector(std::list<std::wstring> const& names) {
    return {names.begin(), names.end()};
}

// The storage read of the play path; tests stand a slow file layer in.
utility::replaceable<play_storage_read> storage_read{
    {"task", "task::set_play_storage_read", utility::seam_use::test_only}, &file_io::read};

}  // namespace

bool parse_param(msg_pipe::single_task* entry) {
    if (!entry) return false;
    if (!texts_within_cap(*entry)) return false;
    try {
        switch (entry->task_type) {
        case task_type_http:
        case task_type_ftp:
        case task_type_torrent_url:
            return accept_by_url(*entry);
        case task_type_magnet:
            return accept_magnet(*entry);
        case task_type_local_torrent:
            return accept_local_torrent(*entry);
        default:
            return false;
        }
    } catch (std::exception const&) {
        // An unparsable URI, an unreadable torrent or a failing conversion.
        return false;
    }
}

int add_task(std::string& key, msg_pipe::single_task* entry) {
    key.clear();
    if (!entry) return task_invalid_param;
    detail::task_dump([&] {
        return boost::format("ui_op(create_task)|hash=%1%|url=%2%|task_type=%3%|backup_url=%4%|") %
               utility::wstring2string(entry->infohash) %
               utility::scrub_url(utility::wstring2string(entry->url)) % entry->task_type %
               utility::scrub_url(utility::wstring2string(entry->backup_url));
    });

    // An engine whose folder path names another folder now saves no record there and
    // copies nothing there: the add fails as one whose record cannot be made, before the
    // entry is looked at (a local torrent's check copies the file).
    if (!utility::engine_folder_guard::intact()) return task_dat_create_fail;
    if (!parse_param(entry)) return task_invalid_param;
    key = utility::wstring2id(entry->infohash);

    task_container* const container = task_container::instance();
    // One hold of the (recursive) container lock from the existence check until the
    // new task is in the map: the saved-task loader cannot insert this key in between,
    // so the record written here never replaces the record of a task it loaded, and
    // create_task cannot answer 1 after the record file was made.
    return container->run_locked([&]() -> int {
        if (container->get_task(key)) return task_exists;

        std::wstring const path = record_folder(*container) + utility::id2wstring(key) + L".dat";
        // Before the loader has read the saved records, a record file of this key is a
        // saved task that is about to load: the task exists, and its file stays as it is.
        if (!container->is_saved_scan_finished() && utility::is_file_exist(path) == 0) {
            return task_exists;
        }

        CreateDatParam param;
        param.path = path;
        param.url = entry->url;
        param.infohash = entry->infohash;
        param.task_type = entry->task_type;
        param.backup_url = entry->backup_url;
        param.s_type = entry->type;
        param.s_name = entry->name;
        persist_interface* const record = container->init_dat_obj(param);
        if (!record) return task_dat_create_fail;

        // Torrent tasks get their save folder later, with the file choice.
        if ((entry->task_type == task_type_http || entry->task_type == task_type_ftp) &&
            !entry->save_path.empty()) {
            record->set_media_dir(entry->save_path);
        }

        int const result =
            container->create_task(key, record, container->get_task_factory(entry->task_type));
        // On these two answers the record was not taken by a task and is still ours. (1
        // cannot come back here: the key was checked under the lock still held.)
        if (result == task_exists || result == task_invalid_param) delete record;
        return result;
    });
}

int get_task_info(msg_pipe::query_task_info* query) {
    if (!query) return 0;
    task_container* const container = task_container::instance();

    if (!query->task_info_list.empty()) {
        for (auto entry = query->task_info_list.begin(); entry != query->task_info_list.end();) {
            bool const found = container->call_task(entry->infohash, false,
                                                    [&](task_base_interface& task) {
                                                        task.get_info(*entry);
                                                        return true;
                                                    });
            entry = found ? std::next(entry) : query->task_info_list.erase(entry);
        }
        query->load_task_finished = container->is_load_task_finished();
        return 0;
    }

    // Every task, in ascending key order, and the load-finished flag, all under one hold
    // of the container lock: a query that waited for the loader's hold answers with
    // what that hold left, the whole list and (the loader raises it there) the flag.
    container->run_locked([&] {
        container->for_each_task([&](task_base_interface& task) {
            msg_pipe::task_info info;
            task.get_info(info);
            query->task_info_list.push_back(std::move(info));
        });
        query->load_task_finished = container->is_load_task_finished();
    });
    return 0;
}

int manage_task(msg_pipe::manage_task* manage) {
    if (!manage) return task_invalid_param;
    std::string const key = manage->infohash;
    std::int32_t const id = manage->key_id;
    std::string const hash = utility::id2string(key);
    detail::task_dump(
        [&] { return boost::format("ui_op(manage_task)=%1%|task_hash=%2%|") % id % hash; });
    detail::task_upload_log(manage_upload_log_id,
                            [&] { return boost::format("%1%|%2%") % id % hash; });

    task_container* const container = task_container::instance();
    std::vector<std::wstring> const files = to_vector(manage->file_list);
    return container->call_task(key, static_cast<int>(task_not_found),
                                [&](task_base_interface& task) -> int {
        switch (id) {
        case manage_start:
            return task.start(files, true);
        case manage_stop:
            // A stop whose record could not be written would come back running at the
            // next start of the engine: the answer says so (9).
            return task.stop(files);
        case manage_delete_keep_files:
            // The container lock is recursive: the removal runs inside this call.
            return container->release_and_erase_task(key, false);
        case manage_delete_with_files:
            return container->release_and_erase_task(key, true);
        case manage_choose_files:
            if (files.empty() || !is_usable_save_path(manage->save_path) || !fits(manage->save_path))
                return task_invalid_param;
            return task.set_subfiles(files, manage->save_path);
        default:
            return task_ok;
        }
    });
}

int read(std::string const& key, std::wstring const& file_name, std::uint64_t offset,
         std::uint32_t length, char* buffer) {
    std::int64_t const began = utility::run_time();
    // Under the container lock only the task's part: the range check and where its bytes
    // lie. The storage read below uses the key and that offset alone, so it runs without
    // the lock (a read held up in the file layer delays no command) and stays safe when
    // the task is removed meanwhile: storage then answers -1.
    std::optional<play_range> const range = task_container::instance()->call_task(
        key, std::optional<play_range>(), [&](task_base_interface& task) {
            return std::optional<play_range>(task.locate_play_read(file_name, offset, length));
        });
    if (!range) {
        detail::task_dump(
            [&] { return boost::format("task not found|hash=%1%|") % utility::id2string(key); });
        return -2;
    }
    int const answer =
        range->in_storage ? storage_read.get()(key, buffer, range->offset, length, true) : range->answer;
    std::int64_t const cost = utility::run_time() - began;
    detail::task_dump([&] {
        return boost::format("|read data|file_name=%1%|offset=%2%|len=%3%|ret=%4%|cost=%5%|") %
               utility::wstring2string(file_name) % offset % length % answer % cost;
    });
    return answer;
}

play_storage_read set_play_storage_read(play_storage_read read) { return storage_read.install(read); }

std::int64_t get_subfile_size(std::string const& key, std::wstring const& file_name) {
    return task_container::instance()->call_task(
        key, std::int64_t{-1}, [&](task_base_interface& task) {
            return static_cast<std::int64_t>(task.get_subfile_size(file_name));
        });
}

void set_play_status(std::string const& key, std::wstring const& file_name, bool playing) {
    detail::task_dump([&] {
        return boost::format("set_play_status|task_hash=%1%|is_playing=%2%|") %
               utility::id2string(key) % (playing ? 1 : 0);
    });
    task_container::instance()->call_task(key, 0, [&](task_base_interface& task) {
        task.set_play_status(file_name, playing);
        return 0;
    });
}

void set_current_free_memory(std::uint32_t free_kib) {
    file_io::update_free_memory(static_cast<std::uint64_t>(free_kib) * 1024u);
}

}  // namespace libvelmora::task
