// stdp_task: HTTP/HTTPS and FTP downloads of one file with libcurl's easy interface on
// the task's own worker thread.
//
// One start runs a loop of transfer attempts on the worker: a redirect (301, 302, 303,
// 307, 308 with a usable target) runs the next attempt on its target, up to
// max_redirects; a server that refuses to resume (libcurl 31, 33) makes one attempt from
// the first byte; send and receive errors (55, 56) are retried after pauses that double
// from first_retry_pause_ms, up to max_retries, and stop() cuts a pause short. Every
// attempt is limited to its task type's schemes, so a redirect to another scheme fails.
//
// The body of a response goes to the file only when the response is 2xx: the file is
// opened when the header block of a 2xx response is complete. A redirect's body is read
// and dropped; any other final response ends the attempt at its header block. Either
// way the file is left untouched.
#include "libvelmora/task/stdp_task.hpp"

#include "libvelmora/logger/deployment.hpp"
#include "libvelmora/msg_pipe_records/msg_records.hpp"
#include "libvelmora/task/persist_interface.hpp"
#include "libvelmora/task/task_collaborators.hpp"
#include "libvelmora/task/task_report.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/engine_folder_guard.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/utility/path.hpp"
#include "libvelmora/utility/url_scrub.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"
#include "task_log.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/URI.h>
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <limits>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace libvelmora::task {

namespace {

constexpr int start_stop_log_id = 417;

constexpr int halt_http_error = dl_halt_http_error;
constexpr int halt_redirect = dl_halt_http_redirect;   // any 3xx
constexpr int halt_folder = dl_halt_create_folder;
constexpr int halt_open = dl_halt_open_file;

CURL* handle_of(void* h) { return static_cast<CURL*>(h); }

// A name that can only mean a file directly inside the save folder: not empty, not "."
// or "..", no "/" and no control byte (NUL included).
bool is_plain_name(std::string const& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        return c == '/' || byte < 0x20 || byte == 0x7F;
    });
}

// The text after the last "/" (the whole text when it holds none).
std::string last_component(std::string const& path) {
    auto const slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::uint64_t file_size_or_zero(std::wstring const& path) {
    auto const size = utility::get_file_size(path);
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

// A write error that means the storage is full (or the file may grow no further).
bool is_storage_full(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// A time-out setting of the "deployment" section in milliseconds (at most an int's
// range, as libcurl takes them).
long timeout_ms(std::wstring const& name, long def) {
    return static_cast<long>(logger::deployment::positive_value_of(name, def, std::numeric_limits<int>::max()));
}

// Aborts a size query when the task is asked to stop.
int stop_only_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<platform::WorkerThread*>(user)->stopRequested() ? 1 : 0;
}

}  // namespace

stdp_task::stdp_task() = default;

stdp_task::~stdp_task() {
    worker.stop();
    if (file) close_file();
}

// ---- Record-backed operations --------------------------------------------------------

int stdp_task::set_task_state(std::vector<std::wstring> const&, int state) {
    std::lock_guard<std::recursive_mutex> lock(name_lock);
    record->set_state(state);
    return 0;
}

int stdp_task::get_task_state() {
    std::lock_guard<std::recursive_mutex> lock(name_lock);
    return record->get_state();
}

std::uint64_t stdp_task::get_task_size() {
    std::lock_guard<std::recursive_mutex> lock(name_lock);
    return record->get_task_size();
}

std::string stdp_task::get_task_id() {
    std::lock_guard<std::recursive_mutex> lock(name_lock);
    return utility::wstring2id(record->get_hash());
}

int stdp_task::get_task_type() {
    std::lock_guard<std::recursive_mutex> lock(name_lock);
    return record->get_task_type();
}

void stdp_task::set_error_code(int code) { last_error.store(code); }

bool stdp_task::owns_file() {
    std::lock_guard<std::recursive_mutex> lock(name_lock);
    return record->get_file_own();
}

bool stdp_task::is_complete() {
    std::lock_guard<std::recursive_mutex> lock(name_lock);
    // Only a file this task wrote can be its finished download; a 0-byte download is
    // known complete by the record's mark, since its size says nothing.
    if (!record->get_file_own()) return false;
    std::wstring const path = get_full_path();
    if (utility::is_file_exist(path) != 0) return false;
    std::uint64_t const size = record->get_task_size();
    if (size != file_size_or_zero(path)) return false;
    return size != 0 || record->get_done();
}

int stdp_task::get_download_progress() {
    std::uint64_t const size = get_task_size();
    if (size == 0) return is_complete() ? 1000 : 0;
    std::uint64_t const done = downloaded_size.load();
    return static_cast<int>(std::min<std::uint64_t>(done * 1000 / size, 1000));
}

std::string stdp_task::hash_text() { return utility::id2string(get_task_id()); }

int stdp_task::delete_dat_file() {
    std::lock_guard<std::recursive_mutex> lock(name_lock);
    return record->del_persistFile();
}

int stdp_task::push_collaborators(task_collaborators* bundle) {
    if (!bundle) return task_no_collaborators;
    if (!bundle->record) return task_no_record;
    record.reset(bundle->record);
    bundle->record = nullptr;
    // A file of that name that the task did not create is none of its progress.
    downloaded_size.store(owns_file() ? file_size_or_zero(get_full_path()) : 0);
    return 0;
}

// ---- The file's name and path ----------------------------------------------------------

std::wstring stdp_task::get_task_name() {
    std::lock_guard<std::recursive_mutex> lock(name_lock);
    std::string const stored = record->get_file_name();
    if (is_plain_name(stored)) return utility::UTF8toWSTRING(stored);
    std::string from_url;
    try {
        Poco::URI const uri(utility::wstring2string(record->get_url()));
        from_url = last_component(uri.getPath());
    } catch (Poco::Exception const&) {
        // A URL that does not parse names no file.
    }
    return is_plain_name(from_url) ? utility::UTF8toWSTRING(from_url) : std::wstring();
}

std::wstring stdp_task::get_full_path() {
    std::lock_guard<std::recursive_mutex> lock(name_lock);
    return record->get_media_dir() + L"/" + get_task_name();
}

// ---- Start, stop, destroy --------------------------------------------------------------

int stdp_task::start(std::vector<std::wstring> const&, bool ui_start) {
    std::string const hash = hash_text();
    detail::task_dump([&] {
        return boost::format("[ui_op]start_task|hash=%1%|ui_start=%2%|") % hash % ui_start;
    });
    detail::task_upload_log(start_stop_log_id,
                            [&] { return boost::format("%1%|%2%") % "start_task" % hash; });

    set_task_state({}, task_state_running);

    if (is_complete()) return 0;

    // A transfer runs: nothing more to start. One that has ended is joined so this start
    // can run a new one (its stop flag cleared).
    if (!worker.finished()) return 0;
    worker.join();
    // No thread to run the transfer: the task shows a transfer error.
    if (!worker.start([this] { (*this)(); })) last_error.store(task_transfer_error);
    return 0;
}

int stdp_task::stop(std::vector<std::wstring> const& files) {
    std::string const hash = hash_text();
    std::string const name = utility::wstring2string(get_task_name());
    detail::task_dump(
        [&] { return boost::format("[ui_op]stop_task|hash=%1%|name=%2%|") % hash % name; });
    detail::task_upload_log(start_stop_log_id, [&] {
        return boost::format("%1%|%2%|%3%") % "stop_task" % hash % name;
    });

    bool saved = false;
    {
        std::lock_guard<std::recursive_mutex> lock(name_lock);
        saved = record->set_state(task_state_stopped);
    }
    worker.stop();   // ends a pause at once; a transfer ends at its next progress call
    last_error.store(0);
    // Not saved: the task would run again at the next start of the engine.
    return saved ? 0 : task_dat_create_fail;
}

int stdp_task::destroy(bool remove_files) {
    stop({});
    int const record_result = delete_dat_file();
    // Only a file the task created is its own to delete: a same-named file of the user
    // or of another task stays.
    if (remove_files && owns_file()) {
        std::wstring const path = get_full_path();
        int error = 0;
        if (utility::delete_file(path, error) != 0) {
            std::string const hash = hash_text();
            detail::task_dump([&] {
                return boost::format("delete_file_err|hash=%1%|error=%2%|file_path=%3%|") % hash %
                       error % utility::wstring2string(path);
            });
        }
    }
    // A record still on disk brings the task back at the next load.
    return record_result == 0 ? 0 : task_dat_create_fail;
}

// ---- Query entry -----------------------------------------------------------------------

void stdp_task::get_info(msg_pipe::task_info& info) {
    std::lock_guard<std::recursive_mutex> lock(name_lock);
    double const speed = download_speed.load();
    std::int32_t const reported_speed =
        speed >= static_cast<double>(std::numeric_limits<std::int32_t>::max())
            ? std::numeric_limits<std::int32_t>::max()
            : static_cast<std::int32_t>(speed);
    std::uint64_t const size = record->get_task_size();
    std::uint64_t const done = downloaded_size.load();
    int const progress = get_download_progress();
    int const state = record->get_state();

    info.infohash = get_task_id();
    info.last_error = last_error.load();
    info.download_speed = reported_speed;
    info.download_progress = progress;
    info.file_path = record->get_media_dir();
    info.file_list.clear();
    msg_pipe::file_info file;
    file.file_name = get_task_name();
    file.file_size = size;
    info.file_list.push_back(file);
    info.load_task_error = 0;
    info.torrent_status = 0;
    info.task_status = state;
    info.url = record->get_url();
    info.task_type = record->get_task_type();
    info.type = record->get_s_type();
    info.name = record->get_s_name();
    if (progress == 1000) {
        info.required_download_time = 0;
    } else if (state == task_state_running && reported_speed > 0 && size != 0) {
        // No estimate while the size is unknown (0).
        std::uint64_t const left = size > done ? size - done : 0;
        info.required_download_time = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(left / static_cast<std::uint64_t>(reported_speed),
                                    0xFFFFFFFEu));
    } else {
        info.required_download_time = 0xFFFFFFFFu;
    }
    info.is_playing = false;
}

// ---- Torrent-only operations: nothing to do for a single-file download --------------------

void stdp_task::set_play_status(std::wstring const&, bool) {}
// The play path reads nothing of a single-file download and answers 0, as it always has.
play_range stdp_task::locate_play_read(std::wstring const&, std::uint64_t, std::uint32_t) {
    play_range range;
    range.answer = 0;
    return range;
}
int stdp_task::read_piece(char*, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
int stdp_task::on_downloaded(std::uint32_t) { return 0; }
int stdp_task::on_downloaded_torrent(char const*, int, char const*, std::string, std::uint32_t,
                                     torrent_dld_type) {
    return 0;
}
int stdp_task::on_torrent_fail(int, std::uint32_t, char const*, std::string, std::uint32_t) {
    return 0;
}
std::shared_ptr<char[]> stdp_task::get_metadata() { return nullptr; }
void stdp_task::check_mediafile_status() {}
int stdp_task::set_torrent(std::wstring const&, bool) { return 0; }
int stdp_task::take_torrent(std::wstring const&, std::unique_ptr<utility::torrent_info>, bool) { return 0; }
void stdp_task::load_media_file() {}
std::uint64_t stdp_task::get_subfile_size(std::wstring const&) { return 0; }
int stdp_task::set_subfiles(std::vector<std::wstring> const&, std::wstring const&) { return 0; }

// ---- The worker ---------------------------------------------------------------------------

void stdp_task::operator()() {
    std::string url;
    {
        std::lock_guard<std::recursive_mutex> lock(name_lock);
        url = utility::wstring2string(record->get_url());
    }
    int retries = 0;
    int redirects = 0;
    while (!worker.stopRequested()) {
        std::string next_url;
        next_step const step = download_media(url, next_url);
        if (step == next_step::done) break;
        if (step == next_step::redirect) {
            if (++redirects > max_redirects) {
                last_error.store(task_http_error);
                break;
            }
            url = next_url;
        } else if (step == next_step::retry) {
            if (retries >= max_retries) {
                last_error.store(task_transfer_error);
                break;
            }
            if (!pause(first_retry_pause_ms << retries)) break;
            ++retries;
        }
        // next_step::restart: the same URL again, from the first byte.
    }
}

bool stdp_task::pause(int ms) { return worker.waitFor(std::chrono::milliseconds(ms)); }

stdp_task::next_step stdp_task::download_media(std::string const& url, std::string& next_url) {
    std::string const hash = hash_text();
    std::wstring folder;
    int type = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(name_lock);
        folder = utility::wadd_slash(record->get_media_dir() + L"/");
        type = record->get_task_type();
    }
    attempt_failed_on_file = false;
    if (utility::is_dir_exist(folder) != 0) {
        int error = 0;
        if (utility::create_directory(folder, error) != 0) {
            last_error.store(task_file_error);
            send_halt_report(halt_folder, static_cast<std::uint64_t>(error), url);
            detail::task_dump([&] {
                return boost::format("create_directory_error|err_code=%1%|dir=%2%") % error %
                       utility::wstring2string(folder);
            });
            return next_step::done;
        }
    }

    std::wstring const full_path = get_full_path();
    detail::task_dump([&] {
        std::string record_url;
        {
            std::lock_guard<std::recursive_mutex> lock(name_lock);
            record_url = utility::wstring2string(record->get_url());
        }
        return boost::format(
                   "download_media_start|hash=%1%|dld_url=%2%|support_resume=%3%|get_full_path=%4%|") %
               hash % utility::scrub_url(record_url) % support_resume.load() %
               utility::wstring2string(full_path);
    });

    start_time.store(utility::run_time());
    CURL* const curl = curl_easy_init();
    if (!curl) {
        last_error.store(task_transfer_error);
        send_halt_report(CURLE_FAILED_INIT, downloaded_size.load(), url);
        return next_step::done;
    }
    curl_handle = curl;
    header_buffer.clear();
    header_status = 0;
    transfer_type = type;
    write_error = 0;

    // Resumed only into a file this task created; any other file at the name is left
    // alone and the transfer goes to a free name from the first byte.
    std::uint64_t const offset =
        support_resume.load() && owns_file() ? file_size_or_zero(full_path) : 0;
    resume_offset.store(offset);
    received_size.store(offset);
    if (type == task_type_ftp && offset > 0 && get_task_size() == 0) {
        // An FTP server announces the whole size, not the rest: learn it first.
        std::uint64_t const whole = ftp_whole_size(url);
        if (whole > 0) {
            std::lock_guard<std::recursive_mutex> lock(name_lock);
            record->set_task_size(whole);
        }
    }

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Large reads from the connection: fewer reads, polls and write callbacks per byte.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
    // Each attempt may only use its task type's schemes, redirect targets included.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, type == task_type_http ? "http,https" : "ftp");
    set_time_limits(curl);
    bool opened = true;
    if (type == task_type_http) {
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &stdp_task::head_callback);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    } else {
        opened = open_file_handle() == 0;
    }

    CURLcode result = CURLE_OK;
    long status = 0;
    char* redirect = nullptr;
    int redirect_query = 0;   // libcurl's answer to the redirect query; 0 when not asked
    if (opened) {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &stdp_task::write_callback);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &stdp_task::progress_callback);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));

        result = curl_easy_perform(curl);
        next_url = url;
        if (type == task_type_http) {
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            if (is_followed_redirect(status)) {
                next_url.clear();
                redirect_query = curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect);
                if (redirect_query == CURLE_OK && redirect) next_url = redirect;
            }
        }
        detail::task_dump([&] {
            return boost::format(
                       "download_media_end|hash=%1%|ret_code=%2%|resp_code=%3%|redirect_code=%4%|") %
                   hash % static_cast<int>(result) % status % redirect_query;
        });
    }

    curl_easy_cleanup(curl);
    curl_handle = nullptr;
    if (file) {
        // The last gathered bytes are written here, also after a stop, so a stopped
        // transfer loses nothing it received: a failure is a failed write, even after
        // a transfer that ended well.
        int const error = close_file();
        if (error != 0) {
            if (write_error == 0) write_error = error;
            if (result == CURLE_OK) result = CURLE_WRITE_ERROR;
        } else {
            // Everything received is in the file now.
            downloaded_size.store(received_size.load());
        }
    }
    download_speed.store(0);
    if (!opened) return next_step::done;
    return handle_download_code(static_cast<int>(result), status, next_url, url);
}

stdp_task::next_step stdp_task::handle_download_code(int result, long status,
                                                    std::string const& next_url,
                                                    std::string const& url) {
    // A folder or file failure has been reported where it happened.
    if (attempt_failed_on_file) return next_step::done;

    bool const http_error = status / 100 == 4 || status / 100 == 5;
    bool const redirect_status = status / 100 == 3;
    int halt = result;
    if (http_error || redirect_status) {
        downloaded_size.store(0);
        {
            std::lock_guard<std::recursive_mutex> lock(name_lock);
            record->set_task_size(0);
        }
        halt = redirect_status ? halt_redirect : halt_http_error;
    }
    send_halt_report(halt, downloaded_size.load(), url);

    if (http_error) {
        last_error.store(task_http_error);
        return next_step::done;
    }
    if (redirect_status) {
        if (is_followed_redirect(status) && !next_url.empty()) return next_step::redirect;
        // No usable target, or a 3xx that names no new location to fetch.
        last_error.store(task_http_error);
        return next_step::done;
    }

    switch (result) {
    case CURLE_FTP_COULDNT_USE_REST:
    case CURLE_RANGE_ERROR:
        support_resume.store(false);
        last_error.store(task_resume_refused);
        return next_step::restart;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    // No connection within the connect time-out, or no byte within the low-speed
    // time-out: a stalled attempt is retried like a broken one.
    case CURLE_OPERATION_TIMEDOUT:
        return next_step::retry;
    case CURLE_WRITE_ERROR:
        // The file could not take the bytes: a full disk says so, any other failure is
        // a file error. (Writes refused on purpose, a non-2xx body, were handled above.)
        last_error.store(is_storage_full(write_error) ? task_disk_full : task_file_error);
        return next_step::done;
    case CURLE_OK: {
        last_error.store(task_ok);
        // The file on disk is the whole download; a transfer that never learned the
        // size (no Content-Length) records it now, so the task reads complete and is
        // not fetched again. A 0-byte download is marked done for the same reason.
        std::uint64_t const on_disk = file_size_or_zero(get_full_path());
        downloaded_size.store(on_disk);
        std::lock_guard<std::recursive_mutex> lock(name_lock);
        if (record->get_task_size() == 0) record->set_task_size(on_disk);
        if (record->get_file_own()) record->set_done(true);
        return next_step::done;
    }
    default:
        last_error.store(task_transfer_error);
        return next_step::done;
    }
}

void stdp_task::send_halt_report(int code, std::uint64_t count, std::string const& url) {
    std::uint64_t size = 0;
    int type = 0;
    std::string report_url = url;
    {
        std::lock_guard<std::recursive_mutex> lock(name_lock);
        size = record->get_task_size();
        type = record->get_task_type();
        if (code == halt_open) report_url = utility::wstring2string(record->get_url());
    }
    auto const seconds = static_cast<int>((utility::run_time() - start_time.load()) / 1000);
    report_dl_halt(hash_text(), type, seconds, code, size, resume_offset.load(), count,
                   utility::scrub_url(report_url));
}

int stdp_task::claim_free_name(std::wstring& path, int& error) {
    std::lock_guard<std::recursive_mutex> lock(name_lock);
    std::string const name = utility::WSTRINGtoUTF8(get_task_name());
    std::string const folder = utility::wstring2string(record->get_media_dir()) + "/";
    if (name.empty()) {
        path = utility::UTF8toWSTRING(folder);
        error = EINVAL;
        return -1;
    }
    // A claim in the record: an earlier run was creating its file there and may have
    // been killed after the creation, before the own mark. An empty regular file at
    // the claimed name is that file (the task writes no byte before the mark); one
    // with bytes is another's and stays untouched.
    std::string const claim = record->get_file_claim();
    if (is_plain_name(claim)) {
        std::string const full = folder + claim;
        int const fd = ::open(full.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
            record->set_own_file_name(claim);
            path = utility::UTF8toWSTRING(full);
            return fd;
        }
        if (fd >= 0) ::close(fd);
    }
    // "name.ext", then "name.1.ext", "name.2.ext", ...: the rule the torrent file list
    // uses for clashing names. A name without an extension (or a dot file) gets the
    // number at its end.
    for (int n = 0; n <= max_name_tries; ++n) {
        std::string const candidate = utility::numbered_name(name, static_cast<unsigned>(n));
        std::string const full = folder + candidate;
        // A name in use is passed over before it is claimed; one made between this look
        // and the creation below fails the creation.
        struct stat st {};
        if (::lstat(full.c_str(), &st) == 0) continue;
        // The name is claimed in the record before the file exists, so that a kill at
        // any moment leaves no file of the task that its next start takes for another's.
        record->set_file_claim(candidate);
        // Made here and now (O_EXCL): never an existing file, never through a symbolic
        // link planted at the name; directly beneath the save folder; never executable.
        int const fd = ::open(full.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            record->set_own_file_name(candidate);
            path = utility::UTF8toWSTRING(full);
            return fd;
        }
        if (errno != EEXIST) {
            error = errno;
            path = utility::UTF8toWSTRING(full);
            return -1;
        }
    }
    path = utility::UTF8toWSTRING(folder + name);
    error = EEXIST;
    return -1;
}

int stdp_task::open_file_handle() {
    if (file) return 0;
    bool const resume = support_resume.load();
    std::wstring path;
    int fd = -1;
    int error = 0;
    if (!utility::engine_folder_guard::intact()) {
        // The engine's folder was moved or replaced: another engine may run from its
        // path now, with this task's record and file. This one writes nothing more.
        path = get_full_path();
        error = ESTALE;
        stop_on_folder_loss();
    } else if (owns_file()) {
        // The task's own file: appended to when resuming, else written from the start
        // (emptied once it is held). Directly beneath the save folder (the name holds
        // no "/"), never through a symbolic link planted at the name; never executable.
        path = get_full_path();
        int const flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (resume ? O_APPEND : 0);
        fd = ::open(utility::wstring2string(path).c_str(), flags, 0666);
        error = errno;
    } else {
        fd = claim_free_name(path, error);
    }
    if (fd >= 0) {
        // One writer a file: the task holds the file's lock while it writes, so the same
        // task run by a second engine (one started on a copy of this engine's folder)
        // cannot write it too. A file system without such locks writes unguarded.
        int rc = 0;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        struct stat st {};
        if (rc != 0 && errno == EWOULDBLOCK) {
            error = EWOULDBLOCK;
        } else if (resume && (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != resume_offset.load())) {
            // Resumed from its size when the attempt began: a file that changed since was
            // written by someone else, and appending the rest would spoil it.
            error = EBUSY;
        } else if (!resume && ::ftruncate(fd, 0) != 0) {
            error = errno;
        } else {
            error = 0;
        }
        if (error != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) {
        file = ::fdopen(fd, resume ? "ab+" : "wb+");
        error = errno;
        if (!file) {
            ::close(fd);
        } else {
            // The stream writes at once what it is given: the task gathers the pieces
            // itself (put), so that no byte is copied twice.
            std::setvbuf(file, nullptr, _IONBF, 0);
            write_buffer = std::make_unique_for_overwrite<char[]>(write_buffer_bytes);
            gathered = 0;
        }
    }
    if (!file) {
        last_error.store(task_file_error);
        attempt_failed_on_file = true;
        std::string url;
        {
            std::lock_guard<std::recursive_mutex> lock(name_lock);
            url = utility::wstring2string(record->get_url());
        }
        send_halt_report(halt_open, static_cast<std::uint64_t>(error), url);
        detail::task_dump([&] {
            return boost::format("file open fail|path=%1%|err=%2%|") %
                   utility::wstring2string(path) % error;
        });
        return -1;
    }
    return 0;
}

// ---- libcurl callbacks (worker thread) -------------------------------------------------------

std::size_t stdp_task::head_callback(char* data, std::size_t size, std::size_t count, void* user) {
    auto& task = *static_cast<stdp_task*>(user);
    std::size_t const bytes = size * count;
    task.header_buffer.append(data, bytes);
    detail::task_dump([&] {
        return boost::format("[header_callback]size=%1%|nmemb=%2%|head_size=%3%|") % size % count %
               task.header_buffer.size();
    });

    // libcurl hands one line per call; an empty line ends a header block.
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (!line.empty()) return bytes;

    std::string block;
    block.swap(task.header_buffer);
    long status = 0;
    curl_easy_getinfo(handle_of(task.curl_handle), CURLINFO_RESPONSE_CODE, &status);
    // An interim response (1xx) is followed by the real one; trailers after a chunked
    // body arrive once the file is already open.
    if (status / 100 == 1 || task.file) return bytes;
    task.header_status = status;

    // Only a 2xx body is the file. The body of a redirect is read and dropped (libcurl
    // works out the redirect target once the response is whole); any other final
    // response ends the attempt here.
    if (status / 100 == 3) return bytes;
    if (status / 100 != 2) return 0;

    // The name a server suggests is used only for a file the task has yet to create,
    // and only when it is usable: a header block the parser refuses (a field over its
    // length limit, too many fields) or an unusable name leaves the URL's name.
    if (!task.owns_file()) {
        try {
            Poco::Net::MessageHeader header;
            std::istringstream in(block);
            std::string status_line;
            std::getline(in, status_line);
            header.read(in);
            if (header.has("Content-Disposition")) {
                std::string value;
                Poco::Net::NameValueCollection parameters;
                Poco::Net::MessageHeader::splitParameters(header.get("Content-Disposition"),
                                                          value, parameters);
                if (parameters.has("filename")) {
                    // Only the last component, and only a plain name.
                    std::string const name = last_component(parameters.get("filename"));
                    if (is_plain_name(name) && name.size() <= max_text_bytes) {
                        std::lock_guard<std::recursive_mutex> lock(task.name_lock);
                        task.record->set_file_name(name);
                    }
                }
            }
        } catch (Poco::Exception const& e) {
            detail::task_dump(
                [&] { return boost::format("head_callback_parse_fail|message=%1%|") % e.displayText(); });
        }
    }
    // The size is recorded before the first byte reaches the file: whenever a kill
    // comes later, the next start finds the size beside the file and tells a complete
    // file from a partial one (a complete file taken for a partial one would be resumed
    // past its end and refused). Only a body that is the file or its rest counts, as in
    // the progress callback.
    curl_off_t length = -1;
    curl_easy_getinfo(handle_of(task.curl_handle), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::uint64_t const offset = task.resume_offset.load();
    if (length > 0 && (offset == 0 || status == 206)) {
        std::lock_guard<std::recursive_mutex> lock(task.name_lock);
        if (task.record->get_task_size() == 0) task.record->set_task_size(offset + static_cast<std::uint64_t>(length));
    }
    if (task.open_file_handle() != 0) return 0;
    return bytes;
}

std::size_t stdp_task::write_callback(char* data, std::size_t size, std::size_t count,
                                      void* user) {
    auto& task = *static_cast<stdp_task*>(user);
    if (!task.file) return task.header_status / 100 == 3 ? size * count : 0;
    // A short count makes libcurl end the transfer with a write error.
    return task.put(data, size * count) ? size * count : 0;
}

bool stdp_task::put(char const* data, std::size_t size) {
    if (gathered + size <= write_buffer_bytes && size < direct_write_bytes) {
        std::memcpy(write_buffer.get() + gathered, data, size);
        gathered += size;
        return gathered < write_buffer_bytes || flush_gathered();
    }
    if (!flush_gathered()) return false;
    if (size < direct_write_bytes) {
        std::memcpy(write_buffer.get(), data, size);
        gathered = size;
        return true;
    }
    errno = 0;
    if (std::fwrite(data, 1, size, file) == size) return true;
    if (write_error == 0) write_error = errno != 0 ? errno : EIO;
    return false;
}

bool stdp_task::flush_gathered() {
    if (gathered == 0) return true;
    errno = 0;
    std::size_t const written = std::fwrite(write_buffer.get(), 1, gathered, file);
    if (written == gathered) {
        gathered = 0;
        return true;
    }
    // What reached the file leaves the buffer; the rest stays for the close to try
    // once more. The file is a prefix of the body either way.
    std::memmove(write_buffer.get(), write_buffer.get() + written, gathered - written);
    gathered -= written;
    if (write_error == 0) write_error = errno != 0 ? errno : EIO;
    return false;
}

void stdp_task::stop_on_folder_loss() {
    last_error.store(task_file_error);
    attempt_failed_on_file = true;
    download_speed.store(0);
    // Stopped in memory only: the guard refuses the record's write, as the record at
    // the path may be another engine's now.
    std::lock_guard<std::recursive_mutex> lock(name_lock);
    record->set_state(task_state_stopped);
}

int stdp_task::close_file() {
    int error = 0;
    if (!flush_gathered()) error = write_error != 0 ? write_error : EIO;
    gathered = 0;
    write_buffer.reset();   // held only while a transfer writes
    errno = 0;
    if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    file = nullptr;
    return error;
}

int stdp_task::progress_callback(void* user, std::int64_t total, std::int64_t received,
                                 std::int64_t, std::int64_t) {
    auto& task = *static_cast<stdp_task*>(user);
    if (task.worker.stopRequested()) return 1;
    if (task.file && !utility::engine_folder_guard::intact_lately()) {
        // The engine's folder was moved or replaced (the guard said so): the transfer
        // ends here and the file is let go; the task stops with a file failure.
        task.stop_on_folder_loss();
        return 1;
    }
    if (total <= 0) return 0;
    if (!task.file) return 0;
    std::uint64_t const offset = task.resume_offset.load();
    // Only the body of a 2xx response is the file; a 200 to a range request carries
    // the whole file again (libcurl ends that transfer as not resumable), so its size
    // is not offset + total.
    if (task.header_status != 0 &&
        (task.header_status / 100 != 2 || (offset > 0 && task.header_status != 206)))
        return 0;
    curl_off_t speed = 0;
    curl_easy_getinfo(handle_of(task.curl_handle), CURLINFO_SPEED_DOWNLOAD_T, &speed);
    task.download_speed.store(static_cast<double>(speed));
    // The progress counts only bytes handed to the file: a reader that takes 1000 per
    // mille as finished must find the whole file. Bytes still gathered in the write
    // buffer are not there yet (`gathered` is the worker's, as is this callback).
    auto const got = static_cast<std::uint64_t>(received);
    task.received_size.store(offset + got);
    task.downloaded_size.store(offset + (got > task.gathered ? got - task.gathered : 0));
    std::lock_guard<std::recursive_mutex> lock(task.name_lock);
    // An FTP server's announced size is the whole file even when resuming: offset +
    // total is no size there (it was learned before the transfer when it could be).
    bool const total_is_rest = task.transfer_type != task_type_ftp || offset == 0;
    if (task.record->get_task_size() == 0 && total_is_rest)
        task.record->set_task_size(offset + static_cast<std::uint64_t>(total));
    return 0;
}

void stdp_task::set_time_limits(void* handle) {
    CURL* const curl = handle_of(handle);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     timeout_ms(logger::deployment::transfer_connect_timeout_ms,
                                default_connect_timeout_ms));
    // Fewer than 1 byte a second for the whole low-speed time-out ends the attempt.
    long const low_speed_ms = timeout_ms(logger::deployment::transfer_low_speed_timeout_ms,
                                         default_low_speed_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, (low_speed_ms + 999) / 1000));
}

std::uint64_t stdp_task::ftp_whole_size(std::string const& url) {
    CURL* const curl = curl_easy_init();
    if (!curl) return 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    set_time_limits(curl);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &stop_only_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &worker);
    curl_off_t size = -1;
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    curl_easy_cleanup(curl);
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

}  // namespace libvelmora::task
