// links: dransel_download_service_replies
// Fuzz target of the command bridge's reply readers: any bytes as an engine reply text,
// parsed as the commands read it, then through the add, query (all tasks and seed) and
// manage readers and the file reply's reader (the root object taken as a file object).
// No input may crash, hang or leak; every record read must answer its getters.
//
// Input: the reply text.
#include "DownloadSerivce/ZelKernelCmd.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string const text(reinterpret_cast<const char*>(data), size);
    Poco::JSON::Object::Ptr const reply = ZelKernelCmd::parseReply(text);
    if (!reply) return 0;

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
