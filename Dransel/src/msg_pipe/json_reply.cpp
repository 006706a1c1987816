// The reply side of the JSON command language: a command's reply record becomes the
// JSON text that the local server returns in the form field "resp".
//
// Reply document (keys exactly as written; every object's keys come out in ascending
// byte order because the objects are not insertion-ordered; one member a line, each
// level indented one space more; numbers in decimal, unsigned fields never signed):
//
//   {"cmd": 101..105, "data": {...}, "status": 0}      "data" for 101..103 only
//
//   101 data  "task_list": [{"error_code": int, "infohash": 40 upper-case hex or ""}]
//   102 data  "file_mode": uint, "load_task_finished": bool (mode bit 64 only),
//             "mode": uint, "task_info_list": [task object]
//       task object: "infohash" always, and one key per set bit of "mode":
//           1 "download_progress"  2 "download_speed"   4 "file_path"
//           8 "task_status"       16 "last_error"      32 "torrent_status"
//         128 "required_download_time" (uint)          256 "load_task_error"
//         512 "is_playing" (bool)  1024 "url"  2048 "type"  4096 "name"  8192 "task_type"
//         "file_list": [file object] whenever "file_mode" is not 0
//       file object: one key per set bit of "file_mode":
//           1 "file_progress"  2 "file_speed"  4 "file_name"  8 "file_status"
//          16 "play_url"  32 "file_last_error"  64 "file_size" (uint64)
//         128 "file_required_download_time" (uint)  256 "file_id"
//   103 data  "error_code": int, "infohash": 40 upper-case hex
//   104, 105  no "data"
//
// Wide texts are written as UTF-8; narrow ones ("name", "file_id") as they are held.
// The per-file progress and rate keep the names "file_progress" and "file_speed",
// which is what the interface layer reads.
#include "libvelmora/msg_pipe/message_pipe.hpp"

#include "libvelmora/utility/conversions.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Stringifier.h>

#include <sstream>

namespace libvelmora::msg_pipe {

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// Task keys by "mode" bit.
constexpr std::uint32_t mode_progress = 1;
constexpr std::uint32_t mode_speed = 2;
constexpr std::uint32_t mode_file_path = 4;
constexpr std::uint32_t mode_task_status = 8;
constexpr std::uint32_t mode_last_error = 16;
constexpr std::uint32_t mode_torrent_status = 32;
constexpr std::uint32_t mode_load_finished = 64;   // a key of "data", not of the tasks
constexpr std::uint32_t mode_required_time = 128;
constexpr std::uint32_t mode_load_task_error = 256;
constexpr std::uint32_t mode_is_playing = 512;
constexpr std::uint32_t mode_url = 1024;
constexpr std::uint32_t mode_type = 2048;
constexpr std::uint32_t mode_name = 4096;
constexpr std::uint32_t mode_task_type = 8192;

// File keys by "file_mode" bit.
constexpr std::uint32_t file_progress_bit = 1;
constexpr std::uint32_t file_speed_bit = 2;
constexpr std::uint32_t file_name_bit = 4;
constexpr std::uint32_t file_status_bit = 8;
constexpr std::uint32_t file_play_url_bit = 16;
constexpr std::uint32_t file_last_error_bit = 32;
constexpr std::uint32_t file_size_bit = 64;
constexpr std::uint32_t file_required_time_bit = 128;
constexpr std::uint32_t file_id_bit = 256;

constexpr std::int32_t reply_add = 101;
constexpr std::int32_t reply_query = 102;
constexpr std::int32_t reply_manage = 103;
constexpr std::int32_t reply_set_global_param = 104;
constexpr std::int32_t reply_report = 105;

Object::Ptr new_object() { return new Object(); }   // not insertion-ordered

Object::Ptr file_object(file_info const& file, std::uint32_t file_mode) {
    Object::Ptr o = new_object();
    if (file_mode & file_progress_bit) o->set("file_progress", file.file_progress);
    if (file_mode & file_speed_bit) o->set("file_speed", file.file_speed);
    if (file_mode & file_name_bit) o->set("file_name", utility::WSTRINGtoUTF8(file.file_name));
    if (file_mode & file_status_bit) o->set("file_status", file.file_status);
    if (file_mode & file_play_url_bit) o->set("play_url", utility::WSTRINGtoUTF8(file.play_url));
    if (file_mode & file_last_error_bit) o->set("file_last_error", file.file_last_error);
    if (file_mode & file_size_bit) o->set("file_size", Poco::UInt64(file.file_size));
    if (file_mode & file_required_time_bit)
        o->set("file_required_download_time", Poco::UInt32(file.file_required_download_time));
    if (file_mode & file_id_bit) o->set("file_id", file.file_id);
    return o;
}

Object::Ptr task_object(task_info const& info, std::uint32_t mode, std::uint32_t file_mode) {
    Object::Ptr o = new_object();
    o->set("infohash", utility::id2string(info.infohash));
    if (mode & mode_progress) o->set("download_progress", info.download_progress);
    if (mode & mode_speed) o->set("download_speed", info.download_speed);
    if (mode & mode_file_path) o->set("file_path", utility::WSTRINGtoUTF8(info.file_path));
    if (mode & mode_task_status) o->set("task_status", info.task_status);
    if (mode & mode_last_error) o->set("last_error", info.last_error);
    if (mode & mode_torrent_status) o->set("torrent_status", info.torrent_status);
    if (mode & mode_required_time) o->set("required_download_time", Poco::UInt32(info.required_download_time));
    if (mode & mode_load_task_error) o->set("load_task_error", info.load_task_error);
    if (mode & mode_is_playing) o->set("is_playing", info.is_playing);
    if (mode & mode_url) o->set("url", utility::WSTRINGtoUTF8(info.url));
    if (mode & mode_type) o->set("type", info.type);
    if (mode & mode_name) o->set("name", info.name);
    if (mode & mode_task_type) o->set("task_type", info.task_type);
    if (file_mode != 0) {
        Array::Ptr files = new Array();
        for (file_info const& file : info.file_list) files->add(file_object(file, file_mode));
        o->set("file_list", files);
    }
    return o;
}

Object::Ptr add_data(add_tasks_resp const& reply) {
    Array::Ptr tasks = new Array();
    for (add_task_resp const& answer : reply.task_list) {
        Object::Ptr o = new_object();
        o->set("infohash", utility::id2string(answer.infohash));
        o->set("error_code", answer.error_code);
        tasks->add(o);
    }
    Object::Ptr data = new_object();
    data->set("task_list", tasks);
    return data;
}

Object::Ptr query_data(query_task_info_resp const& reply) {
    Array::Ptr tasks = new Array();
    for (task_info const& info : reply.task_info_list) tasks->add(task_object(info, reply.mode, reply.file_mode));
    Object::Ptr data = new_object();
    data->set("mode", Poco::UInt32(reply.mode));
    data->set("file_mode", Poco::UInt32(reply.file_mode));
    if (reply.mode & mode_load_finished) data->set("load_task_finished", reply.load_task_finished);
    data->set("task_info_list", tasks);
    return data;
}

Object::Ptr manage_data(manage_task_resp const& reply) {
    Object::Ptr data = new_object();
    data->set("error_code", reply.error_code);
    data->set("infohash", utility::id2string(reply.infohash));
    return data;
}

// The "data" object of a reply type, or null for 104 and 105. Sets `known` false
// for a type that is no command reply (or a record that does not match its type).
Object::Ptr data_of(resp_msg const& reply, bool& known) {
    known = true;
    switch (reply.type) {
    case reply_add:
        if (auto const* r = dynamic_cast<add_tasks_resp const*>(&reply)) return add_data(*r);
        break;
    case reply_query:
        if (auto const* r = dynamic_cast<query_task_info_resp const*>(&reply)) return query_data(*r);
        break;
    case reply_manage:
        if (auto const* r = dynamic_cast<manage_task_resp const*>(&reply)) return manage_data(*r);
        break;
    case reply_set_global_param:
    case reply_report:
        return nullptr;
    default:
        break;
    }
    known = false;
    return nullptr;
}

}  // namespace

int message_pipe::package_json_resp(std::unique_ptr<resp_msg> reply) {
    if (!reply) return -1;
    bool known = false;
    Object::Ptr const data = data_of(*reply, known);
    if (!known) return -1;

    Object::Ptr document = new_object();
    document->set("cmd", reply->type);
    document->set("status", 0);
    if (data) document->set("data", data);
    std::ostringstream text;
    Poco::JSON::Stringifier::stringify(document, text, 1, 1);

    auto* answer = new json_resp();
    answer->status = 0;
    answer->handler_id = reply->handler_id;
    answer->json_text = text.str();
    recv_resp(answer);
    return 0;
}

}  // namespace libvelmora::msg_pipe
