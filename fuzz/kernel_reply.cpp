// links: dransel_download_service_replies
// Fuzz target of the command bridge's reply readers: any bytes as an engine reply text,
// parsed as the commands read it, then through the add, query (all tasks and seed) and
// manage readers and the file reply's reader (the root object taken as a file object);
// the query reply's one-pass reader must give the same records and status as the tree.
// No input may crash, hang or leak; every record read must answer its getters.
//
// Input: the reply text.
#include "DownloadSerivce/ZelKernelCmd.hpp"

#include "DownloadSerivce/KernelJson.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::size_t touch(std::shared_ptr<ZelTaskFileResp> const& file) {
    std::size_t n = file->file_name().value_or("").size() + file->play_url().value_or("").size() +
                    file->file_id().value_or("").size();
    double const size = file->file_size();
    check(size == size);   // never NaN
    return n + static_cast<std::size_t>(file->file_status() & 1);
}

bool sameFile(ZelTaskFileResp const& a, ZelTaskFileResp const& b) {
    auto const sameNumber = [](double x, double y) { return x == y || (x != x && y != y); };
    return a.file_name() == b.file_name() && a.play_url() == b.play_url() && a.file_id() == b.file_id() &&
           sameNumber(a.file_size(), b.file_size()) && a.file_download_speed() == b.file_download_speed() &&
           a.file_download_progress() == b.file_download_progress() && a.file_status() == b.file_status() &&
           a.file_last_error() == b.file_last_error() &&
           a.file_required_download_time() == b.file_required_download_time();
}

bool sameTasks(QueryReplies const& a, QueryReplies const& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto const& x = *a[i];
        auto const& y = *b[i];
        if (x.hashId() != y.hashId() || x.file_path() != y.file_path() || x.download_progress() != y.download_progress() ||
            x.download_speed() != y.download_speed() || x.torrent_status() != y.torrent_status() ||
            x.task_status() != y.task_status() || x.last_error() != y.last_error() ||
            x.load_task_error() != y.load_task_error() || x.required_download_time() != y.required_download_time())
            return false;
        auto const xf = x.file_list();
        auto const yf = y.file_list();
        if (xf.size() != yf.size()) return false;
        for (std::size_t f = 0; f < xf.size(); ++f)
            if (!sameFile(*xf[f], *yf[f])) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string const text(reinterpret_cast<const char*>(data), size);
    Poco::JSON::Object::Ptr const reply = ZelKernelCmd::parseReply(text);
    auto const scanned = ZelQueryTaskCmd::scanTasks(text);
    check(scanned.object == (reply != nullptr));
    if (!reply) return 0;
    check(scanned.status == kernel_json::int32Of(*reply, "status"));
    check(sameTasks(scanned.tasks, ZelQueryTaskCmd::tasksOf(*reply)));

    ZelAddTaskCmd::Outcome const added = ZelAddTaskCmd::outcomeOf(*reply);
    check(added.added || !added.infohash);

    std::size_t n = 0;
    for (auto const& task : ZelQueryTaskCmd::tasksOf(*reply)) {
        n += task->hashId().value_or("").size() + task->file_path().value_or("").size();
        for (auto const& file : task->file_list()) n += touch(file);
    }
    if (auto const seed = ZelQueryTaskCmd::seedOf(*reply)) {
        check(seed->size() == 1);
        for (auto const& file : (*seed)[0]->file_list()) n += touch(file);
    }
    ZelManageTaskCmd::doneOf(*reply);
    n += touch(ZelTaskFileResp::initWithJson(*reply));
    return n == static_cast<std::size_t>(-1) ? 1 : 0;
}
