// The "torrent" and "dl_halt" statistics reports of the task layer.
#include "libvelmora/task/task_report.hpp"

#include "libvelmora/p2p_nat_facts/nat_facts.hpp"
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/url_scrub.hpp"
#include "task_log.hpp"

#include <boost/format.hpp>

namespace libvelmora::task {

namespace {

// Id under which report_torrent files its short upload-log record; task_upload_log tests it before
// the message is built.
constexpr int torrent_upload_record = 403;

// Asked again for each report, so a record carries the public address known at the moment it is
// built.
std::string public_address() { return utility::ip2string(p2p::get_nat_public_address()); }

// Shared last step of both reports: report_query turns kind and record into one path, and the
// local string keeps its characters alive until report returns.
void send(char const* kind, std::string const& record) {
    std::string const path = reporter::report_query(kind, record, reporter::report_buffer_task);
    reporter::report(path.c_str());
}

}  // namespace

// The same result goes out in up to three forms: a short upload-log record, a dump line and the
// full "torrent" report. The record's fields have no names, so adding or moving one shifts those
// after it, and the format's placeholders must match the arguments or boost::format throws.
void report_torrent(std::string const& info_hash, int dl_result, int dl_time, int error_code,
                    char const* server_address, std::string const& url, int length,
                    int metadata_size, int dld_type, int task_type, int magnet_trackers) {
    detail::task_upload_log(torrent_upload_record, [&] {
        return boost::format("%1%|%2%|%3%|%4%|%5%") % info_hash % dl_result % dl_time % error_code %
               length;
    });
    detail::task_dump([&] {
        return boost::format(
                   "download_torrent|infohash=%1%|dl_result=%2%|dl_time=%3%|error_code=%4%|dld_type=%5%|") %
               info_hash % dl_result % dl_time % error_code % dld_type;
    });

    std::string const record =
        (boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%|%8%|%9%|%10%|%11%|%12%|%13%") %
         static_cast<int>(reporter::report_version_torrent) % public_address() % info_hash % dld_type %
         dl_result % dl_time % error_code % (server_address != nullptr ? server_address : "0.0.0.0") %
         utility::scrub_url(url) % length % metadata_size % task_type % magnet_trackers)
            .str();
    send("torrent", record);
}

// Ten positional fields and no log line. progress_or_errno is written as given, and nothing in the
// record marks which of the two it holds.
void report_dl_halt(std::string const& task_id, int task_type, int elapsed, int halt_code,
                    std::uint64_t task_size, std::uint64_t resume_offset,
                    std::uint64_t progress_or_errno, std::string const& url) {
    std::string const record =
        (boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%|%8%|%9%|%10%") %
         static_cast<int>(reporter::report_version_common) % public_address() % task_id % task_type %
         elapsed % halt_code % task_size % resume_offset % progress_or_errno % utility::scrub_url(url))
            .str();
    send("dl_halt", record);
}

}  // namespace libvelmora::task
