// The reply readers of the engine command objects (see ZelKernelCmd.hpp): the reply
// text parsed into its root object, and what the add, query and manage commands read
// from it. They touch only their arguments, so they live in the small library
// dransel_download_service_replies with the task records, without the engine link.
#include "ZelKernelCmd.hpp"

#include "KernelJson.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <cstdint>

namespace {

// One query record filled from a task object: every field, or (seed) only the info-hash,
// the torrent state and the files.
std::shared_ptr<ZelQueryTaskResp> queryRecord(Poco::JSON::Object const& task, bool seed) {
    auto record = std::make_shared<ZelQueryTaskResp>();
    auto const files = kernel_json::arrayOf(task, "file_list");
    record->setFile_list(files.get());
    record->setHashId(kernel_json::textOf(task, "infohash"));
    if (seed) {
        record->setTorrent_status(kernel_json::int32Of(task, "torrent_status"));
        return record;
    }
    record->setDownload_speed(kernel_json::int32Of(task, "download_speed"));
    record->setDownload_progress(kernel_json::int32Of(task, "download_progress"));
    record->setFile_path(kernel_json::textOf(task, "file_path"));
    record->setLast_error(static_cast<std::uint64_t>(kernel_json::integerOf(task, "last_error")));
    record->setLoad_task_error(kernel_json::int32Of(task, "load_task_error"));
    record->setRequired_download_time(kernel_json::int32Of(task, "required_download_time"));
    record->setTask_status(kernel_json::int32Of(task, "task_status"));
    return record;
}

// "data"."task_info_list" of a reply, or null.
Poco::JSON::Array::Ptr taskInfoList(Poco::JSON::Object const& reply) {
    auto const data = kernel_json::objectOf(reply, "data");
    return data ? kernel_json::arrayOf(*data, "task_info_list") : Poco::JSON::Array::Ptr();
}

}  // namespace

Poco::JSON::Object::Ptr ZelKernelCmd::parseReply(std::string const& text) {
    try {
        Poco::JSON::Parser parser;
        Poco::Dynamic::Var const root = parser.parse(text);
        if (root.type() == typeid(Poco::JSON::Object::Ptr)) return root.extract<Poco::JSON::Object::Ptr>();
    } catch (...) {
    }
    return {};
}

ZelAddTaskCmd::Outcome ZelAddTaskCmd::outcomeOf(Poco::JSON::Object const& reply) {
    Outcome outcome;
    auto const data = kernel_json::objectOf(reply, "data");
    auto const list = data ? kernel_json::arrayOf(*data, "task_list") : Poco::JSON::Array::Ptr();
    auto const first = list ? kernel_json::objectAt(*list, 0) : Poco::JSON::Object::Ptr();
    std::int64_t const code = first ? kernel_json::integerOf(*first, "error_code") : 0;
    outcome.added = code == 0 || code == 1;
    if (outcome.added && first) outcome.infohash = kernel_json::textOf(*first, "infohash");
    return outcome;
}

QueryReplies ZelQueryTaskCmd::tasksOf(Poco::JSON::Object const& reply) {
    QueryReplies records;
    if (auto const list = taskInfoList(reply)) {
        records.reserve(list->size());
        for (std::size_t i = 0; i < list->size(); ++i)
            if (auto const task = kernel_json::objectAt(*list, i)) records.push_back(queryRecord(*task, false));
    }
    return records;
}

std::optional<QueryReplies> ZelQueryTaskCmd::seedOf(Poco::JSON::Object const& reply) {
    auto const list = taskInfoList(reply);
    if (!list) return std::nullopt;
    auto const first = kernel_json::objectAt(*list, 0);
    return QueryReplies{first ? queryRecord(*first, true) : std::make_shared<ZelQueryTaskResp>()};
}

bool ZelManageTaskCmd::doneOf(Poco::JSON::Object const& reply) {
    auto const data = kernel_json::objectOf(reply, "data");
    return !data || kernel_json::integerOf(*data, "error_code") == 0;
}
