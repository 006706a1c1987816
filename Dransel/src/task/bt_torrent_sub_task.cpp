// The metadata phase of a BitTorrent task: loading, checking and keeping the torrent.
#include "libvelmora/task/bt_torrent_sub_task.hpp"

#include "libvelmora/task/task_report.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/engine_folder_guard.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/utility/replacement_file.hpp"
#include "libvelmora/utility_torrent/announce_entry.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"
#include "task_log.hpp"

#include <cerrno>
#include <cstdio>

namespace libvelmora::task {

using detail::task_dump;
using detail::task_upload_log;

// Obtains the torrent metadata of a task and tells the owner once it is usable. It arrives either
// as an already existing file through set_torrent_path, or as downloaded bytes through
// check_torrent_file, which parses them, compares the info hash with the task id and writes the
// .torrent file. init_param comes before a download, since it sets the path and the start time
// that elapsed() counts from. m_status and m_torrent carry the outcome, and the getters at the end
// answer from m_torrent or give an empty value without one. The owner pointer is used without a
// null check, so it must outlive this object.
bt_torrent_sub_task::bt_torrent_sub_task(bt_torrent_owner* owner) : m_owner(owner) {}

bt_torrent_sub_task::~bt_torrent_sub_task() = default;

bool bt_torrent_sub_task::is_torrent_valid() const {
    return m_status == torrent_status_valid && !m_torrent_path.empty();
}

int bt_torrent_sub_task::set_torrent_path(std::wstring const& path, bool attach) {
    // Tested before the parse below, so a task that already holds a torrent does not read the file
    // again.
    if (m_torrent) return 0;
    return set_torrent_path(path, std::make_unique<utility::torrent_info>(path, 0), attach);
}

int bt_torrent_sub_task::set_torrent_path(std::wstring const& path, std::unique_ptr<utility::torrent_info> parsed,
                                          bool attach) {
    // The first torrent stays: once one is held, a further call returns 0 and leaves path, status
    // and owner alone. A null parsed pointer also gives 0, so 0 alone does not prove that a
    // torrent was taken.
    if (m_torrent || !parsed) return 0;
    m_torrent_path = path;
    m_torrent = std::move(parsed);
    if (!m_torrent->is_valid()) return -1;
    // Set before the owner is told, so is_torrent_valid() already holds if the owner asks during
    // the callback.
    m_status = torrent_status_valid;
    m_owner->torrent_downloaded(m_torrent.get(), attach);
    return 0;
}

void bt_torrent_sub_task::init_param(std::wstring const& path) {
    m_torrent_path = path;
    m_fetch_start = static_cast<std::uint64_t>(utility::run_time());
}

std::uint32_t bt_torrent_sub_task::elapsed() const {
    // The subtraction is done in 64 bits and only the difference is narrowed, so a large clock
    // value does no harm.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(utility::run_time()) - m_fetch_start);
}

// The result number tells the stages apart: 0 for data that arrived, 1 for a failed fetch, 2 for a
// torrent that does not parse or has another hash, 3 for a file that could not be written. A 0 is
// sent before the checks, so one attempt can report 0 and then 2 or 3.
void bt_torrent_sub_task::report(int result, std::uint32_t elapsed_ms, int error, char const* server_address,
                                 std::string const& url, std::uint32_t length, std::uint32_t size, int dld_type) {
    report_torrent(utility::id2string(m_owner->get_task_id()), result, static_cast<int>(elapsed_ms), error,
                   server_address, url, static_cast<int>(length), static_cast<int>(size), dld_type,
                   m_owner->get_task_type(), m_owner->get_magnet_tracker_number());
}

int bt_torrent_sub_task::check_torrent_file(char const* data, std::uint32_t length, char const* server_address,
                                            std::string url, std::uint32_t size, torrent_dld_type dld_type) {
    task_dump([&] { return boost::format("[torrent subtask]check torrent file|length=%1%|") % length; });
    std::uint32_t const elapsed_ms = elapsed();
    // Only a valid status ends the call here. After a rejected or failed attempt new data is
    // checked again and replaces the torrent held in m_torrent.
    if (m_status == torrent_status_valid) return 1;

    std::string const hash40 = utility::id2string(m_owner->get_task_id());
    task_upload_log(405, [&] {
        return boost::format("%1%|%2%|%3%|%4%|%5%|%6%") % utility::WSTRINGtoUTF8(m_torrent_path) % length % 0 %
               hash40 % elapsed_ms % 0;
    });
    if (data == nullptr || length == 0) return -1;

    report(0, elapsed_ms, 0, server_address, url, length, size, dld_type);

    std::size_t const dot = m_torrent_path.rfind(L'.');
    if (dot == std::wstring::npos || m_torrent_path.compare(dot + 1, std::wstring::npos, L"torrent") != 0)
        m_torrent_path += L"torrent";

    std::string content;
    // Peers deliver the bare info dictionary, while a .torrent file is a dictionary that contains
    // it. The wrapper adds the 7 bytes "d4:info" (a dictionary whose key has 4 characters) and a
    // closing "e", 8 in all, so 1000 received bytes become 1008. The info hash covers the inner
    // dictionary alone, so wrapping does not change it.
    if (dld_type == torrent_dld_peers) {
        content.reserve(std::size_t(length) + 8);
        content.append("d4:info").append(data, length).append("e");
    } else {
        content.assign(data, length);
    }

    // The error is a member and would otherwise still hold the value of an earlier attempt.
    m_parse_error.clear();
    m_torrent = std::make_unique<utility::torrent_info>(content.data(), static_cast<int>(content.size()),
                                                        m_parse_error, 0);
    auto const content_length = static_cast<std::uint32_t>(content.size());
    // Data can parse well and still belong to another torrent, so the hash must equal the task id
    // too. In that case the reported parse error can be 0 although the result is 2.
    if (!m_torrent->is_valid() || m_torrent->info_hash().to_string() != m_owner->get_task_id()) {
        m_status = torrent_status_rejected;
        report(2, elapsed_ms, m_parse_error.value(), server_address, url, content_length, size, dld_type);
        task_dump([&] { return boost::format("check fail|err=%1%|") % m_parse_error.message(); });
        task_upload_log(452, [&] { return boost::format("check torrent fail|%1%") % m_parse_error.value(); });
        return torrent_status_rejected;
    }

    std::string const path_text = utility::WSTRINGtoUTF8(m_torrent_path);
    task_dump([&] { return boost::format("check torrent file ok|path=%1%|") % path_text; });
    task_upload_log(452, [&] { return boost::format("check torrent ok|%1%") % path_text; });

    // Writes the wrapped content and not the raw data, so the file can be parsed again as a
    // complete torrent.
    int const error = write_file(m_torrent_path, content.data(), static_cast<int>(content.size()));
    if (error != 0) {
        m_status = torrent_status_rejected;
        task_dump([&] { return boost::format("[torrent subtask]open fail|path=%1%|err=%2%|") % path_text % error; });
        task_upload_log(452, [&] { return boost::format("torrent open fail|%1%|%2%") % path_text % error; });
        report(3, elapsed_ms, error, server_address, url, content_length, size, dld_type);
        return torrent_status_rejected;
    }

    // Reached only after the file is on disk: the status turns valid first, then the owner is
    // called with a pointer that m_torrent continues to own.
    m_status = torrent_status_valid;
    m_owner->torrent_downloaded(m_torrent.get(), true);
    task_dump([&] { return boost::format("write torrent file ok|path=%1%|") % path_text; });
    task_upload_log(452, [&] { return boost::format("write torrent ok|%1%") % path_text; });
    return torrent_status_valid;
}

int bt_torrent_sub_task::on_downloaded_torrent_fail(int error, std::uint32_t received, char const* server_address,
                                                    std::string const& url, std::uint32_t size) {
    task_dump([&] { return boost::format("[torrent subtask]on_downloaded_torrent_fail|error_code=%1%|") % error; });
    std::uint32_t const elapsed_ms = elapsed();
    // Does not block a later attempt, because check_torrent_file turns away only a valid status.
    m_status = torrent_status_fetch_failed;
    report(1, elapsed_ms, error, server_address, url, received, size, torrent_dld_http);
    return 0;
}

int bt_torrent_sub_task::write_file(std::wstring const& path, char const* data, int length) {
    // The copy belongs in the engine folder: none is written once that path names
    // another folder (moved or replaced while this engine runs).
    if (!utility::engine_folder_guard::intact()) return ESTALE;
    // The copy is written beside its final name ("<path>.tmp") and renamed over it once
    // complete, so a failed write never leaves a truncated .torrent where the task looks
    // for one; the temporary file goes with a failed write.
    std::wstring const temp = path + L".tmp";
    utility::replacement_file file(utility::wstring2string(path), utility::wstring2string(temp));
    if (!file.open()) {
        // Copied at once, since the logging below may itself change errno.
        int const error = errno;
        task_dump([&] {
            return boost::format("[torrent subtask]write_file open fail|path=%1%|err=%2%|") %
                   utility::WSTRINGtoUTF8(temp) % error;
        });
        return error != 0 ? error : EIO;
    }
    // A negative length would turn into a huge size_t, so it counts as 0.
    std::size_t const want = length > 0 ? static_cast<std::size_t>(length) : 0;
    // Cleared so that a failure which sets no errno is not reported with a stale value. It then
    // becomes EIO, because 0 would tell the caller that the write succeeded.
    errno = 0;
    if (!file.write(data, want) || !file.commit(false)) {
        int const error = errno != 0 ? errno : EIO;
        task_dump([&] {
            return boost::format("[torrent subtask]write_file fail|path=%1%|err=%2%|") %
                   utility::WSTRINGtoUTF8(path) % error;
        });
        return error;
    }
    return 0;
}

std::uint32_t bt_torrent_sub_task::get_piece_len() const {
    return m_torrent ? static_cast<std::uint32_t>(m_torrent->piece_length()) : 0;
}

std::wstring bt_torrent_sub_task::get_task_name() const {
    return m_torrent ? utility::UTF8toWSTRING(m_torrent->name()) : std::wstring();
}

char const* bt_torrent_sub_task::get_sha() const { return m_torrent ? m_torrent->get_sha() : nullptr; }

std::shared_ptr<char[]> bt_torrent_sub_task::get_metadata() const {
    return m_torrent ? m_torrent->metadata() : nullptr;
}

std::uint32_t bt_torrent_sub_task::get_metadata_size() const {
    return m_torrent ? static_cast<std::uint32_t>(m_torrent->metadata_size()) : 0;
}

std::vector<utility::announce_entry> const& bt_torrent_sub_task::get_announce_entry() const {
    // The method returns a reference, so the empty list has to outlive the call. A reference to
    // the real list lasts only as long as the torrent in m_torrent.
    static std::vector<utility::announce_entry> const none;
    return m_torrent ? m_torrent->trackers() : none;
}

}  // namespace libvelmora::task
