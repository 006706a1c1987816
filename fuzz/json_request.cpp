// links: dransel_msg_pipe
// Fuzz target of the JSON command parser and the reply writer. Each input is parsed as
// a "/command" request text; an accepted one must be a record of its command number.
// The texts of an accepted add or query then travel back out through the reply writer
// (info-hashes, file names and masks from the input), and the written reply must read
// back as a JSON object whose "cmd" is the reply type.
//
// Input: the request text.
#include "libvelmora/msg_pipe/message_pipe.hpp"

#include "libvelmora/utility/conversions.hpp"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <cstdint>
#include <cstdlib>
#include <string>


namespace {

using namespace libvelmora::msg_pipe;

void check(bool ok) {
    if (!ok) std::abort();
}

// Writes the reply and checks the one text it queued.
void write_and_read_back(std::unique_ptr<resp_msg> reply) {
    std::int32_t const type = reply->type;
    check(message_pipe::instance()->package_json_resp(std::move(reply)) == 0);
    std::list<resp_msg*> queued;
    recv_msg(queued);
    check(queued.size() == 1);
    std::unique_ptr<resp_msg> answer(queued.front());
    auto const* json = dynamic_cast<json_resp const*>(answer.get());
    check(json != nullptr);
    Poco::JSON::Parser parser;
    Poco::JSON::Object::Ptr const document = parser.parse(json->json_text).extract<Poco::JSON::Object::Ptr>();
    check(document->getValue<int>("cmd") == type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    std::unique_ptr<req_msg> record = message_pipe::parse_json_request(text);
    if (!record) return 0;
    check(record->type >= 1 && record->type <= 5);
    switch (record->type) {
    case 1: {
        auto const* add = dynamic_cast<add_task const*>(record.get());
        check(add != nullptr);
        auto reply = std::make_unique<add_tasks_resp>();
        reply->type = 101;
        for (auto const& task : add->task_list) {
            check(task != nullptr);
            reply->task_list.push_back({libvelmora::utility::wstring2id(task->infohash), task->task_type});
        }
        write_and_read_back(std::move(reply));
        break;
    }
    case 2: {
        auto* query = dynamic_cast<query_task_info*>(record.get());
        check(query != nullptr);
        auto reply = std::make_unique<query_task_info_resp>();
        reply->type = 102;
        reply->mode = query->mode;
        reply->file_mode = query->file_mode;
        for (task_info& info : query->task_info_list) {
            for (file_info& file : info.file_list) file.play_url = file.file_name;
            info.url = libvelmora::utility::string2wstring(info.infohash);
        }
        reply->task_info_list.splice(reply->task_info_list.end(), query->task_info_list);
        write_and_read_back(std::move(reply));
        break;
    }
    case 3: check(dynamic_cast<manage_task const*>(record.get()) != nullptr); break;
    case 4: check(dynamic_cast<set_global_param const*>(record.get()) != nullptr); break;
    default: check(dynamic_cast<report_msg const*>(record.get()) != nullptr); break;
    }
    return 0;
}
