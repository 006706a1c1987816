// The BitTorrent task: phases, the bridge to the download task, sub-files, the query
// entry, reads and the play URL.
#include "libvelmora/task/bt_task.hpp"

#include "libvelmora/downloader/downloader_factory.hpp"
#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/msg_pipe_records/msg_records.hpp"
#include "libvelmora/task/magnet_uri.hpp"
#include "libvelmora/task/task_collaborators.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/engine_folder_guard.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/utility_torrent/announce_entry.hpp"
#include "libvelmora/utility_torrent/file_storage.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"
#include "libvelmora/utility/url.hpp"
#include "task_log.hpp"

namespace libvelmora::task {

using detail::task_dump;
using detail::task_upload_log;

// Drives one BitTorrent task by joining its record side, its metainfo side and a download task
// that is made on first need. push_collaborators comes first, as most calls use the two sub-tasks
// untested. dispatch_downloader then picks the phase: without a valid torrent it asks for the
// metainfo, and with one it sends the parameters once and the missing ranges on each call. Piece
// storage is addressed by the same task id throughout. Progress is counted in thousandths, so 1000
// means complete.
bt_task::~bt_task() {
    torrent_sub_task.reset();
    entity_sub_task.reset();
    download_task.reset();
    torrent_files.clear();
}

// ---- Collaborators and identity ---------------------------------------------------------

int bt_task::push_collaborators(task_collaborators* bundle) {
    // All four tests come before the first transfer, so a refused bundle is left untouched and its
    // contents still belong to the caller.
    if (bundle == nullptr) return task_no_collaborators;
    if (bundle->entity_sub_task == nullptr) return task_no_entity_sub_task;
    if (bundle->record == nullptr) return task_no_record;
    if (bundle->torrent_sub_task == nullptr) return task_no_torrent_sub_task;
    entity_sub_task.reset(bundle->entity_sub_task);
    entity_sub_task->set_persist(bundle->record);
    torrent_sub_task.reset(bundle->torrent_sub_task);
    // A task that stopped on a storage error shows it again after a restart, until the
    // user starts or stops it.
    error_code = entity_sub_task->get_error();
    // Ownership has moved to this task; clearing the pointers keeps the bundle from handing out or
    // freeing the same objects a second time.
    bundle->entity_sub_task = nullptr;
    bundle->record = nullptr;
    bundle->torrent_sub_task = nullptr;
    return 0;
}

std::string bt_task::get_task_id() { return entity_sub_task->get_hash(); }
std::string bt_task::hash40() { return utility::id2string(get_task_id()); }
int bt_task::get_task_type() { return entity_sub_task->get_task_type(); }
std::uint64_t bt_task::get_task_size() { return entity_sub_task->get_task_size(); }
int bt_task::get_task_state() { return entity_sub_task->get_task_state(); }
int bt_task::get_download_progress() { return static_cast<int>(entity_sub_task->get_download_progress()); }
// Errors set through here are subject to the folder test; stop calls store_error directly to get
// past it.
void bt_task::set_error_code(int code) {
    // A task the folder guard stopped keeps its file error: storage, whose files it let
    // go, has nothing more to say about it.
    if (stopped_by_folder_loss()) return;
    store_error(code);
}
void bt_task::store_error(int code) {
    // Storage reports its state on every look; the record is written only on a change.
    if (code == error_code) return;
    error_code = code;
    if (entity_sub_task) entity_sub_task->set_error(code);
}
// True only while all three conditions hold, so clearing the error, running the task again or an
// intact folder lets set_error_code store new codes.
bool bt_task::stopped_by_folder_loss() {
    return error_code == task_file_error && get_task_state() == task_state_stopped &&
           !utility::engine_folder_guard::intact();
}
int bt_task::get_magnet_tracker_number() { return static_cast<int>(magnet_tracker_count); }
std::shared_ptr<char[]> bt_task::get_metadata() { return torrent_sub_task->get_metadata(); }
std::wstring bt_task::get_task_name() { return torrent_sub_task->get_task_name(); }

int bt_task::set_task_state(std::vector<std::wstring> const& files, int state) {
    entity_sub_task->set_task_state(files, state);
    return 0;
}

// Swaps the extension of the record's file name: "abc.dat" gives "abc.torrent". The dot itself is
// kept by erasing from dot + 1, and a name without any dot gives plain "torrent".
std::wstring bt_task::get_torrent_name() {
    std::wstring name = entity_sub_task->get_dat_name();
    std::size_t const dot = name.rfind(L'.');
    if (dot == std::wstring::npos) return L"torrent";
    name.erase(dot + 1);
    return name + L"torrent";
}

int bt_task::set_torrent(std::wstring const& torrent_path, bool attach) {
    return torrent_sub_task->set_torrent_path(torrent_path, attach);
}

int bt_task::take_torrent(std::wstring const& torrent_path, std::unique_ptr<utility::torrent_info> parsed,
                          bool attach) {
    return torrent_sub_task->set_torrent_path(torrent_path, std::move(parsed), attach);
}

// ---- The download task -------------------------------------------------------------------

void bt_task::make_download_task() {
    // An existing download task is kept. The factory's answer is not checked here, which is why
    // users of the pointer test it first.
    if (!download_task) download_task.reset(downloader::init_downloader(get_task_id(), get_task_type()));
}

void bt_task::dispatch_downloader() {
    make_download_task();
    int const type = get_task_type();
    // A magnet link can name trackers before any metainfo is there, so they are handed over ahead
    // of the phase choice below.
    if (type == task_type_magnet && !magnet_trackers_sent) {
        add_torrent_params params;
        boost::system::error_code ec;
        parse_magnet_uri(utility::wstring2string(entity_sub_task->get_torrent_url()), params, ec);
        if (!ec && !params.tracker_urls.empty()) {
            std::vector<utility::announce_entry> entries;
            for (auto const& url : params.tracker_urls) {
                utility::announce_entry e(url);
                e.tier = 0;
                e.fail_limit = 0;
                e.origin = utility::announce_entry::source_magnet_link;
                entries.push_back(e);
            }
            magnet_tracker_count = static_cast<std::uint32_t>(entries.size());
            if (download_task) download_task->set_announce_entry(entries);
        }
        // Set even when the link did not parse or named no tracker, so the link is read once per
        // task object and not on every dispatch.
        magnet_trackers_sent = true;
    }
    if (torrent_sub_task->is_torrent_valid()) {
        // Trackers and sizes do not change once the torrent is known, so they go out once;
        // torrent_downloaded sets the same flag when it has sent them itself.
        if (!params_sent) {
            if (download_task) {
                download_task->set_announce_entry(torrent_sub_task->get_announce_entry());
                download_task->init_task_param(get_task_size(), torrent_sub_task->get_piece_len(),
                                               torrent_sub_task->get_metadata_size());
            }
            params_sent = true;
        }
        // Ranges are read afresh on each dispatch, because starting or stopping single files and
        // choosing sub-files change what is wanted. An empty list is not sent and leaves
        // ranges_sent as it was.
        std::vector<downloader::download_info> ranges;
        entity_sub_task->get_download_info(ranges);
        if (!ranges.empty()) {
            if (download_task) download_task->update_task_item(ranges);
            ranges_sent = true;
        }
        return;
    }
    // No valid metainfo yet, so the metainfo is what gets downloaded. A torrent-URL task uses its
    // own address, a magnet task the backup address, and other types pass an empty string.
    torrent_sub_task->init_param(get_torrent_name());
    std::wstring url;
    if (type == task_type_torrent_url) url = entity_sub_task->get_torrent_url();
    else if (type == task_type_magnet) url = entity_sub_task->get_backup_url();
    if (download_task) download_task->download_torrent(url);
}

void bt_task::torrent_downloaded(utility::torrent_info* torrent, bool attach) {
    // This has to run first: get_task_size below reads the size from the record, and this call is
    // what puts it there.
    update_task_info_from_torrent(*torrent);
    // Without attach, only the record and the file list are brought up to date; the download task
    // is neither made nor told anything.
    if (!attach) return;
    make_download_task();
    if (download_task) {
        download_task->set_announce_entry(torrent->trackers());
        download_task->init_task_param(get_task_size(), static_cast<std::uint32_t>(torrent->piece_length()),
                                       static_cast<std::uint32_t>(torrent->metadata_size()));
    }
    params_sent = true;
}

// ---- Start, stop, destroy ----------------------------------------------------------------

int bt_task::start(std::vector<std::wstring> const& files, bool ui_start) {
    std::string const hex = hash40();
    task_dump([&] { return boost::format("[ui_op]start_task|hash=%1%|ui_start=%2%|") % hex % (ui_start ? 1 : 0); });
    task_upload_log(417, [&] { return boost::format("%1%|%2%") % "start_virtual_task" % hex; });
    std::string const key = get_task_id();
    // A start by the user after a failed write (a folder removed, refused or full):
    // pieces whose files are gone are fetched again, and storage may write once more.
    if (ui_start && media_loaded) entity_sub_task->forget_lost_files();
    file_io::set_start_stop_file_list(key, files, true);
    int state_result = 0;
    // A start that does not come from the user leaves the recorded file states alone, so files the
    // user had stopped stay stopped.
    if (ui_start) {
        state_result = entity_sub_task->set_task_state(files, task_state_running);
        file_io::create_zero_size_file(key);
    }
    dispatch_downloader();
    // Until ranges were sent there is no content to start; in the metainfo phase download_torrent
    // has already been called by the dispatch.
    if (ranges_sent && download_task) download_task->manage(downloader::manage_start);
    // A refused state change is reported only at the end: the download was dispatched all the
    // same.
    return state_result != 0 ? task_invalid_param : task_ok;
}

int bt_task::stop(std::vector<std::wstring> const& files) {
    std::string const hex = hash40();
    std::string const name = utility::WSTRINGtoUTF8(get_task_name());
    task_dump([&] { return boost::format("[ui_op]stop_task|hash=%1%|name=%2%|") % hex % name; });
    task_upload_log(417, [&] { return boost::format("%1%|%2%|%3%") % "stop_virtual_task" % hex % name; });
    // A complete task is left as it is and the stop counts as successful, unless the net type is
    // 2. In that early return the recorded state, the error and the open files are all untouched.
    if (get_download_progress() == 1000 && global_info::get_instance()->net_type() != 2) return 0;
    int const state_result = stop_files(files);
    // Cleared through store_error because set_error_code could refuse it: the task is stopped by
    // now, and with a file error and a lost folder it would count as stopped by the guard.
    store_error(0);
    return state_result != 0 ? task_invalid_param : task_ok;
}

int bt_task::stop_files(std::vector<std::wstring> const& files) {
    int const state_result = entity_sub_task->stop(files);
    std::string const key = get_task_id();
    file_io::set_start_stop_file_list(key, files, false);
    // An empty list means the whole task, as does one that covers its sub-files. The download task
    // is then stopped before storage closes the files. For a partial stop the task keeps running
    // and the dispatch sends the ranges that remain.
    if (files.empty() || entity_sub_task->contain_all_sub_files(files)) {
        if (download_task) download_task->manage(downloader::manage_stop);
        file_io::close(key);
    } else {
        dispatch_downloader();
    }
    return state_result;
}

// Stops the download before anything is deleted, so no new pieces are requested for files on their
// way out. A torrent copy that cannot be deleted is only logged; the return value depends on the
// record alone. remove_files is passed on to storage, which decides about the content.
int bt_task::destroy(bool remove_files) {
    if (download_task) download_task->manage(downloader::manage_stop);
    std::wstring const copy = torrent_sub_task->get_torrent_path();
    int error = 0;
    if (utility::delete_file(copy, error) != 0) {
        std::string const hex = hash40();
        std::string const path = utility::WSTRINGtoUTF8(copy);
        task_dump([&] {
            return boost::format("delete_torrent_file err|hash=%1%|error=%2%|file_path=%3%|err=%4%|") % hex % error %
                   path % error;
        });
    }
    // A record that could not be deleted brings the task back at the next load: the
    // answer says the record could not be written (9).
    int const record_result = entity_sub_task->delete_dat_file();
    // The id still works here, since the sub-task holds its key in memory and does not read it
    // from the record just deleted.
    file_io::remove(get_task_id(), remove_files);
    return record_result == 0 ? 0 : task_dat_create_fail;
}

// ---- Pieces and metadata -----------------------------------------------------------------

void bt_task::load_media_file() {
    // Loading happens once per task object. Later calls, such as a second choice of sub-files,
    // only refresh the list that storage already has.
    if (media_loaded) {
        entity_sub_task->update_file_info();
        return;
    }
    // Piece size and task size come from the record, so update_task_info_from_torrent must have
    // filled them before the first load.
    entity_sub_task->load_media_file(get_task_name(), entity_sub_task->get_piece_size(), get_task_size());
    // The hashes are a view into the metainfo's reference-counted info bytes; storage
    // gets a share of those bytes, so the list it verifies against stays valid when this
    // task (or its metainfo) is freed while the file thread still has pieces of it.
    file_io::set_sha(get_task_id(),
                     std::shared_ptr<char const>(torrent_sub_task->get_metadata(), torrent_sub_task->get_sha()));
    media_loaded = true;
}

void bt_task::check_mediafile_status() {
    // The repair check is the left operand on purpose of order: it runs, and corrects the record,
    // even when there is no download task to stop.
    if (entity_sub_task->media_file_need_repair() && download_task) download_task->manage(downloader::manage_stop);
}

int bt_task::on_downloaded(std::uint32_t piece) {
    task_dump([&] { return boost::format("[on_dld]piece_idx=%1%|") % piece; });
    entity_sub_task->on_downloaded(torrent_sub_task->get_piece_len(), static_cast<std::int32_t>(piece));
    return 0;
}

int bt_task::on_downloaded_torrent(char const* data, int length, char const* server_address, std::string torrent_url,
                                   std::uint32_t size, torrent_dld_type how) {
    // A negative length becomes 0; cast directly, -1 would turn into a length of about four
    // billion bytes.
    int const result = torrent_sub_task->check_torrent_file(data, length < 0 ? 0u : std::uint32_t(length),
                                                            server_address, std::move(torrent_url), size, how);
    task_dump([&] { return boost::format("[on_dld_torrent]len=%1%|ret=%2%|") % length % result; });
    return 0;
}

int bt_task::on_torrent_fail(int error, std::uint32_t received, char const* server_address, std::string torrent_url,
                             std::uint32_t size) {
    torrent_sub_task->on_downloaded_torrent_fail(error, received, server_address, torrent_url, size);
    task_dump([&] { return boost::format("[on_dld_torrent_fail]error_code=%1%|") % error; });
    return 0;
}

// ---- Sub-files ---------------------------------------------------------------------------

std::wstring bt_task::get_subfile_name(std::wstring const& torrent_path) {
    // Drops the first path component and doubles the slashes that remain: "Show/s1/e1.mkv" gives
    // "s1//e1.mkv". A path without a slash, as in "movie.mkv", comes back unchanged. These names
    // are the keys that set_subfiles compares, so both sides must use this form.
    std::wstring rest = torrent_path;
    std::size_t const first = rest.find(L'/');
    if (first != std::wstring::npos) rest.erase(0, first + 1);
    std::wstring out;
    out.reserve(rest.size() + 8);
    for (wchar_t c : rest) {
        if (c == L'/') out += L"//";
        else out += c;
    }
    return out;
}

void bt_task::update_task_info_from_torrent(utility::torrent_info const& torrent) {
    utility::file_storage const& fs = torrent.files();
    std::uint64_t const piece_len = static_cast<std::uint64_t>(torrent.piece_length());
    torrent_files.clear();
    for (int i = 0; i < fs.num_files(); ++i) {
        // Pad files are left out of the list but still use up an index, so f.index is the
        // torrent's own number and can differ from the position in torrent_files.
        if (fs.pad_file_at(i)) continue;
        sub_file_info f;
        f.index = static_cast<std::uint32_t>(i);
        f.offset = static_cast<std::uint64_t>(fs.file_offset(i));
        f.len = static_cast<std::uint64_t>(fs.file_size(i));
        f.name = get_subfile_name(utility::UTF8toWSTRING(fs.file_path(i)));
        std::uint64_t bits = 1;
        // Counts the pieces the file touches, from its first byte to its last. With pieces of 100
        // bytes, an offset of 250 and a length of 200, the last byte is 449, so pieces 2 to 4 give
        // 4 - 2 + 1 = 3 bits. An empty file keeps one bit, because the formula would otherwise
        // step back before its offset.
        if (piece_len != 0 && f.len != 0) bits = (f.offset + f.len - 1) / piece_len - f.offset / piece_len + 1;
        // Held by shared pointer, so copying the entry does not copy the bits: copies see each
        // other's changes.
        f.bits = std::make_shared<utility::bitfield>();
        f.bits->resize(static_cast<int>(bits));
        torrent_files.push_back(std::move(f));
    }
    // A record that holds these already (a task given its own copy again, as every load
    // does) is left as it is: storing the same values would write nothing new, and each
    // write looks at the record file.
    auto const size = static_cast<std::uint64_t>(torrent.total_size());
    auto const piece = static_cast<std::uint32_t>(torrent.piece_length());
    if (entity_sub_task->get_task_size() != size) entity_sub_task->set_task_size(size);
    if (entity_sub_task->get_piece_size() != piece) entity_sub_task->set_piece_size(piece);
}

int bt_task::set_subfiles(std::vector<std::wstring> const& file_names, std::wstring const& save_path) {
    bool const valid = torrent_sub_task->is_torrent_valid();
    std::string const hex = hash40();
    task_dump([&] {
        return boost::format("[ui_op]set_subfiles|hash=%1%|size=%2%|torrent_valid=%3%|file_path=%4%|") % hex %
               file_names.size() % (valid ? 1 : 0) % utility::WSTRINGtoUTF8(save_path);
    });
    if (!valid) return task_invalid_torrent;
    std::vector<sub_file_info> taken;
    for (auto const& name : file_names) {
        sub_file_info recorded;
        // A file the record already knows is taken from there, which keeps its state and the
        // pieces it has. Only a file new to the record falls through to the torrent's list.
        if (entity_sub_task->get_subfile_info_by_filename(name, recorded) == 0) {
            taken.push_back(recorded);
            continue;
        }
        for (auto const& f : torrent_files) {
            if (f.name != name) continue;
            // The bits are cleared before the copy, so a newly chosen file starts with no pieces;
            // the copy shares this same bitfield.
            if (f.bits) f.bits->clear_all();
            taken.push_back(f);
            break;
        }
    }
    // Unknown names were skipped silently above. If none is left, the call ends here with the
    // record unchanged.
    if (taken.empty()) return task_invalid_param;
    // The order matters: storage loads its list from the record, and the dispatch collects its
    // ranges from there, so the record has to take the selection first.
    entity_sub_task->set_subfiles(taken, save_path);
    load_media_file();
    dispatch_downloader();
    // With some names unknown, the known files are still set and dispatched, yet the answer is
    // task_invalid_param.
    return taken.size() == file_names.size() ? task_ok : task_invalid_param;
}

std::uint64_t bt_task::get_subfile_size(std::wstring const& file_name) {
    return entity_sub_task->get_size_by_filename(file_name);
}

// ---- Query entry ------------------------------------------------------------------------

std::uint32_t bt_task::get_required_dl_time(std::uint32_t progress, std::uint32_t rate, int state,
                                            std::uint64_t bytes_left) {
    // Answers in seconds when the rate is in bytes per second: 5000 bytes left at 1000 give 5. A
    // complete item needs 0, and the largest 32-bit value stands for no estimate, which also
    // covers a rate of 0 that could not be divided by.
    if (progress == 1000) return 0;
    if (torrent_sub_task->is_torrent_valid() && state == task_state_running && rate != 0)
        return static_cast<std::uint32_t>(bytes_left / rate);
    return 0xFFFFFFFFu;
}

// A name the record does not hold reads as stopped and returns -1. Only when the caller asked for
// that name is it also an error; in a full listing it is just a file that was not chosen.
int bt_task::get_subfile_info(std::wstring const& name, msg_pipe::file_info& entry, bool asked_for) {
    sub_file_info f;
    if (entity_sub_task->get_subfile_info_by_filename(name, f) != 0) {
        entry.file_status = task_state_stopped;
        if (asked_for) entry.file_last_error = task_invalid_param;
        return -1;
    }
    entry.play_url = get_play_url(name);
    entry.file_size = f.len;
    entry.file_status = f.state;
    entry.file_speed = download_task ? download_task->get_download_rate(static_cast<int>(f.index)) : 0;
    // A file of no bytes holds no piece of its own: it is whole once it exists.
    std::uint32_t const bits = f.bits && f.len != 0 ? static_cast<std::uint32_t>(f.bits->size()) : 0;
    std::uint32_t const set = f.bits && f.len != 0 ? static_cast<std::uint32_t>(f.bits->count()) : 0;
    // With 3 of 8 pieces this gives 3 * 1000 / 8 = 375. The product is taken in 64 bits so a large
    // piece count cannot overflow, and zero bits count as complete instead of dividing by zero.
    std::uint32_t const progress = bits == 0 ? 1000u : static_cast<std::uint32_t>(std::uint64_t(set) * 1000 / bits);
    entry.file_progress = static_cast<std::int32_t>(progress);
    // The bytes left are counted in whole pieces. Pieces at the file's edges may belong partly to
    // its neighbours, so the time can come out somewhat too high.
    entry.file_required_download_time =
        get_required_dl_time(progress, static_cast<std::uint32_t>(entry.file_speed), f.state,
                             std::uint64_t(bits - set) * entity_sub_task->get_piece_size());
    entry.file_last_error = reported_error();
    // The header hash is asked for only while the file has an open play count; otherwise file_id
    // is left as the caller gave it.
    auto const playing = play_counts.find(name);
    if (playing != play_counts.end() && playing->second > 0)
        entry.file_id = file_io::get_file_header_hash(get_task_id(), static_cast<int>(f.index));
    return 0;
}

// A stored error takes precedence. The network error is worked out at each call for a running,
// incomplete task at net type 3 and is not stored, so it disappears as soon as one of those
// conditions does.
int bt_task::reported_error() {
    if (error_code != task_ok) return error_code;
    if (get_task_state() == task_state_running && get_download_progress() < 1000 &&
        global_info::get_instance()->net_type() == 3)
        return task_network_down;
    return task_ok;
}

void bt_task::stop_on_folder_loss() {
    // Acts once per loss: stop_files leaves the task stopped, so the next call returns at the
    // state test. Unlike stop, this path keeps error_code, which stopped_by_folder_loss needs in
    // order to recognise the case.
    if (error_code != task_file_error || get_task_state() != task_state_running ||
        utility::engine_folder_guard::intact())
        return;
    task_dump([&] { return boost::format("[folder_lost]stop_task|hash=%1%|") % hash40(); });
    // Stopped in memory only: the guard refuses the record's write, as the record at the
    // path may be another engine's now.
    stop_files({});
}

void bt_task::get_info(msg_pipe::task_info& info) {
    // A task storage stopped for the guard reads stopped from the first answer that
    // carries its error, with no speed: not running with its rate fading.
    stop_on_folder_loss();
    bool const stopped_by_guard = stopped_by_folder_loss();
    entity_sub_task->get_detail_info(info);
    info.infohash = get_task_id();
    info.last_error = reported_error();
    info.download_speed = download_task && !stopped_by_guard ? download_task->get_download_rate() : 0;
    info.torrent_status = static_cast<std::int32_t>(torrent_sub_task->get_torrent_status());
    info.required_download_time =
        get_required_dl_time(entity_sub_task->get_download_progress(), static_cast<std::uint32_t>(info.download_speed),
                             entity_sub_task->get_task_state(), entity_sub_task->get_undownloaded_size());
    // A caller that fills in file names gets exactly those entries completed; an empty list is
    // answered with the torrent's files, pad files excepted.
    if (!info.file_list.empty()) {
        for (auto& entry : info.file_list) get_subfile_info(entry.file_name, entry, true);
    } else {
        for (auto const& f : torrent_files) {
            msg_pipe::file_info entry;
            entry.file_name = f.name;
            // Set beforehand because get_subfile_info returns early for a file the record does not
            // hold, and the entry would then lack its size.
            entry.file_size = f.len;
            get_subfile_info(f.name, entry, false);
            info.file_list.push_back(std::move(entry));
        }
    }
    info.is_playing = false;
    // Entries remain in the map after their count has dropped to zero, so the count has to be
    // tested and not just the presence of a name.
    for (auto const& [name, count] : play_counts)
        if (count > 0) info.is_playing = true;
    std::string const s_name = entity_sub_task->get_s_name();
    info.name = s_name.empty() ? utility::WSTRINGtoUTF8(get_task_name()) : s_name;
}

// Counts players per file, so two starts need two stops before the file reads as not playing. A
// stop without a matching start is ignored and the count does not go below zero.
void bt_task::set_play_status(std::wstring const& file_name, bool playing) {
    auto const it = play_counts.find(file_name);
    if (it != play_counts.end()) {
        if (playing) ++it->second;
        else if (it->second > 0) --it->second;
    } else if (playing) {
        play_counts.emplace(file_name, 1);
    }
}

// Builds a loopback address on the client's own web server port. The name is turned into UTF-8
// before the percent-encoding, which works on bytes, and the resulting text is widened again for
// the URL.
std::wstring bt_task::get_play_url(std::wstring const& name) {
    std::uint16_t const port = global_info::get_instance()->get_web_server_http_port();
    return L"http://127.0.0.1:" + std::to_wstring(port) + L"/play?infohash=" + utility::id2wstring(get_task_id()) +
           L"&file_name=" + utility::UTF8toWSTRING(utility::url_encode(utility::WSTRINGtoUTF8(name)));
}

// ---- Reads --------------------------------------------------------------------------------

play_range bt_task::locate_play_read(std::wstring const& file_name, std::uint64_t offset, std::uint32_t length) {
    std::string const hex = hash40();
    task_dump([&] {
        return boost::format("read_buffer idx info|needlen=%1%|offset=%2%|filename=%3%|prog=%4%|") % length % offset %
               utility::WSTRINGtoUTF8(file_name) % get_download_progress();
    });
    task_upload_log(103, [&] { return boost::format("%1%|%2%|%3%|%4%|%5%") % hex % 0 % 0 % length % offset; });
    // The player's offset comes from outside: a range that does not lie inside the
    // named sub-file is refused before it can reach the scheduler or piece storage.
    std::uint64_t const size = entity_sub_task->get_size_by_filename(file_name);
    // All bits set is the size that marks an unknown name. Testing offset first keeps size -
    // offset from wrapping, and subtracting avoids a sum that could overflow: for size 1000 and
    // offset 900, a length of 200 exceeds the remaining 100 and is refused.
    if (size == ~std::uint64_t(0) || offset > size || length > size - offset) return {};
    std::uint64_t const absolute = entity_sub_task->get_offset_by_filename(file_name) + offset;
    std::uint32_t const piece_len = torrent_sub_task->get_piece_len();
    // Moves the download's starting point to the piece being played: position 2500000 with pieces
    // of 1048576 bytes is piece 2. The test for zero protects the division while no piece length
    // is known.
    if (download_task && piece_len != 0)
        download_task->set_download_begin_idx(static_cast<std::uint32_t>(absolute / piece_len));
    play_range range;
    range.in_storage = true;
    range.offset = absolute;
    return range;
}

int bt_task::read_buffer(std::wstring const& file_name, std::uint64_t offset, std::uint32_t length, char* buffer) {
    play_range const range = locate_play_read(file_name, offset, length);
    if (!range.in_storage) return range.answer;
    return file_io::read(get_task_id(), buffer, range.offset, length, true);
}

int bt_task::read_piece(char* buffer, std::uint32_t piece, std::uint32_t offset, std::uint32_t length) {
    // Widened before multiplying, as the product soon leaves 32 bits: piece 5000 of 1048576 bytes
    // starts at 5242880000.
    std::uint64_t const absolute =
        std::uint64_t(piece) * std::uint64_t(torrent_sub_task->get_piece_len()) + std::uint64_t(offset);
    return file_io::read(get_task_id(), buffer, absolute, length, false);
}

}  // namespace libvelmora::task
