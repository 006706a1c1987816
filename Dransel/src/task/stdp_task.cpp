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

#include "libvelmora/msg_pipe/records/msg_records.hpp"
#include "libvelmora/task/persist_interface.hpp"
#include "libvelmora/task/task_collaborators.hpp"
#include "libvelmora/task/task_report.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/utility/url_scrub.hpp"
#include "task_log.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/URI.h>
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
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

}  // namespace

stdp_task::stdp_task() = default;

stdp_task::~stdp_task() {
    worker.stop();
    if (file) std::fclose(file);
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

int stdp_task::get_download_progress() {
    std::uint64_t const size = get_task_size();
    if (size == 0) return 0;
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
    downloaded_size.store(file_size_or_zero(get_full_path()));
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

    std::uint64_t const size = get_task_size();
    if (size != 0 && size == file_size_or_zero(get_full_path())) return 0;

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

    set_task_state(files, task_state_stopped);
    worker.stop();   // ends a pause at once; a transfer ends at its next progress call
    last_error.store(0);
    return 0;
}

int stdp_task::destroy(bool remove_files) {
    stop({});
    delete_dat_file();
    if (remove_files) {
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
    return 0;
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
int stdp_task::read_buffer(std::wstring, std::uint64_t, std::uint32_t, char*) { return 0; }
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

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Each attempt may only use its task type's schemes, redirect targets included.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, type == task_type_http ? "http,https" : "ftp");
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
        if (support_resume.load()) {
            resume_offset.store(file_size_or_zero(full_path));
            curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE,
                             static_cast<curl_off_t>(resume_offset.load()));
        } else {
            resume_offset.store(0);
        }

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
        std::fclose(file);
        file = nullptr;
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
        return next_step::retry;
    case CURLE_OK: {
        last_error.store(task_ok);
        // The file on disk is the whole download; a transfer that never learned the
        // size (no Content-Length) records it now, so the task reads complete and is
        // not fetched again.
        std::uint64_t const on_disk = file_size_or_zero(get_full_path());
        downloaded_size.store(on_disk);
        std::lock_guard<std::recursive_mutex> lock(name_lock);
        if (record->get_task_size() == 0) record->set_task_size(on_disk);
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

int stdp_task::open_file_handle() {
    if (file) return 0;
    std::wstring const path = get_full_path();
    bool const resume = support_resume.load();
    // Directly beneath the save folder (the name holds no "/"), never through a
    // symbolic link planted at the name; never executable.
    int const flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (resume ? O_APPEND : O_TRUNC);
    int const fd = ::open(utility::wstring2string(path).c_str(), flags, 0666);
    int error = errno;
    if (fd >= 0) {
        file = ::fdopen(fd, resume ? "ab+" : "wb+");
        error = errno;
        if (!file)
            ::close(fd);
        else
            // libcurl hands the body over in pieces of at most 16 KiB: gather them
            // into large writes.
            std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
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

    Poco::Net::MessageHeader header;
    try {
        std::istringstream in(block);
        std::string status_line;
        std::getline(in, status_line);
        header.read(in);
    } catch (Poco::Exception const& e) {
        detail::task_dump(
            [&] { return boost::format("head_callback_parse_fail|message=%1%|") % e.displayText(); });
        return 0;
    }

    // Only a 2xx body is the file. The body of a redirect is read and dropped (libcurl
    // works out the redirect target once the response is whole); any other final
    // response ends the attempt here.
    if (status / 100 == 3) return bytes;
    if (status / 100 != 2) return 0;

    if (header.has("Content-Disposition")) {
        std::string value;
        Poco::Net::NameValueCollection parameters;
        Poco::Net::MessageHeader::splitParameters(header.get("Content-Disposition"), value,
                                                  parameters);
        if (parameters.has("filename")) {
            // Only the last component, and only a plain name; otherwise the URL names it.
            std::string const name = last_component(parameters.get("filename"));
            if (is_plain_name(name)) {
                std::lock_guard<std::recursive_mutex> lock(task.name_lock);
                task.record->set_file_name(name);
            }
        }
    }
    if (task.open_file_handle() != 0) return 0;
    return bytes;
}

std::size_t stdp_task::write_callback(char* data, std::size_t size, std::size_t count,
                                      void* user) {
    auto& task = *static_cast<stdp_task*>(user);
    if (!task.file) return task.header_status / 100 == 3 ? size * count : 0;
    return std::fwrite(data, size, count, task.file) * size;
}

int stdp_task::progress_callback(void* user, std::int64_t total, std::int64_t received,
                                 std::int64_t, std::int64_t) {
    auto& task = *static_cast<stdp_task*>(user);
    if (task.worker.stopRequested()) return 1;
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
    task.downloaded_size.store(offset + static_cast<std::uint64_t>(received));
    std::lock_guard<std::recursive_mutex> lock(task.name_lock);
    if (task.record->get_task_size() == 0)
        task.record->set_task_size(offset + static_cast<std::uint64_t>(total));
    return 0;
}

}  // namespace libvelmora::task
