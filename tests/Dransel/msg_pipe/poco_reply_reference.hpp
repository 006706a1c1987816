// The reply text as it was written through a Poco JSON tree (objects without insertion
// order, pretty-printed with indent 1, step 1): the reference the streaming reply
// writer is compared with byte for byte, and the baseline its benchmark times.
// Header-only, for the msg_pipe tests and bench/progress_tick.
#pragma once

#include "libvelmora/msg_pipe_records/command_records.hpp"
#include "libvelmora/utility/conversions.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Stringifier.h>

#include <sstream>
#include <string>

namespace velmora_test {

namespace poco_reply_detail {

using namespace libvelmora::msg_pipe;
using Poco::JSON::Array;
using Poco::JSON::Object;
namespace utility = libvelmora::utility;

// Each bit of file_mode admits one key, and a clear bit leaves the key out altogether instead of
// writing null. With file_mode 5 (1 + 4) the object holds just file_name and file_progress, in
// that order: Poco sorts the keys by name here, so the order of the set calls does not show in the
// text.
inline Object::Ptr file_object(file_info const& file, std::uint32_t file_mode) {
    Object::Ptr o = new Object();
    if (file_mode & 1) o->set("file_progress", file.file_progress);
    if (file_mode & 2) o->set("file_speed", file.file_speed);
    if (file_mode & 4) o->set("file_name", utility::WSTRINGtoUTF8(file.file_name));
    if (file_mode & 8) o->set("file_status", file.file_status);
    if (file_mode & 16) o->set("play_url", utility::WSTRINGtoUTF8(file.play_url));
    if (file_mode & 32) o->set("file_last_error", file.file_last_error);
    if (file_mode & 64) o->set("file_size", Poco::UInt64(file.file_size));
    // As an unsigned value the initial estimate 0xFFFFFFFF is written as 4294967295, not as -1.
    if (file_mode & 128) o->set("file_required_download_time", Poco::UInt32(file.file_required_download_time));
    if (file_mode & 256) o->set("file_id", file.file_id);
    return o;
}

inline Object::Ptr task_object(task_info const& info, std::uint32_t mode, std::uint32_t file_mode) {
    Object::Ptr o = new Object();
    // Written whatever the modes are, so a task asked for with mode 0 and file_mode 0 still yields
    // an object with this one key.
    o->set("infohash", utility::id2string(info.infohash));
    if (mode & 1) o->set("download_progress", info.download_progress);
    if (mode & 2) o->set("download_speed", info.download_speed);
    if (mode & 4) o->set("file_path", utility::WSTRINGtoUTF8(info.file_path));
    if (mode & 8) o->set("task_status", info.task_status);
    if (mode & 16) o->set("last_error", info.last_error);
    if (mode & 32) o->set("torrent_status", info.torrent_status);
    // Bit 64 is passed over between the keys above and this one: it belongs to the reply as a
    // whole and is tested in poco_reply_text.
    if (mode & 128) o->set("required_download_time", Poco::UInt32(info.required_download_time));
    if (mode & 256) o->set("load_task_error", info.load_task_error);
    if (mode & 512) o->set("is_playing", info.is_playing);
    if (mode & 1024) o->set("url", utility::WSTRINGtoUTF8(info.url));
    if (mode & 2048) o->set("type", info.type);
    if (mode & 4096) o->set("name", info.name);
    if (mode & 8192) o->set("task_type", info.task_type);
    // No bit of mode governs the list. A nonzero file_mode writes it even for a task without
    // files, as an empty array; a file_mode of 512, which matches no file key, gives one empty
    // object per file.
    if (file_mode != 0) {
        Array::Ptr files = new Array();
        for (file_info const& file : info.file_list) files->add(file_object(file, file_mode));
        o->set("file_list", files);
    }
    return o;
}

}  // namespace poco_reply_detail

// The text of a reply record (types 101..105), or "" for a record that is no command
// reply.
inline std::string poco_reply_text(libvelmora::msg_pipe::resp_msg const& reply) {
    using namespace poco_reply_detail;
    Object::Ptr document = new Object();
    document->set("cmd", reply.type);
    // A constant: reply.status does not influence the text.
    document->set("status", 0);
    // Class and type must both match. A record typed 101 of another class falls through every
    // branch and ends as "".
    if (auto const* add = dynamic_cast<add_tasks_resp const*>(&reply); add && reply.type == 101) {
        Array::Ptr tasks = new Array();
        for (add_task_resp const& answer : add->task_list) {
            Object::Ptr o = new Object();
            o->set("infohash", utility::id2string(answer.infohash));
            o->set("error_code", answer.error_code);
            tasks->add(o);
        }
        Object::Ptr data = new Object();
        data->set("task_list", tasks);
        document->set("data", data);
    } else if (auto const* query = dynamic_cast<query_task_info_resp const*>(&reply); query && reply.type == 102) {
        Array::Ptr tasks = new Array();
        for (task_info const& info : query->task_info_list)
            tasks->add(task_object(info, query->mode, query->file_mode));
        Object::Ptr data = new Object();
        data->set("mode", Poco::UInt32(query->mode));
        data->set("file_mode", Poco::UInt32(query->file_mode));
        // Tells about the whole query, so it stands beside the task list and not in each task.
        if (query->mode & 64) data->set("load_task_finished", query->load_task_finished);
        data->set("task_info_list", tasks);
        document->set("data", data);
    } else if (auto const* manage = dynamic_cast<manage_task_resp const*>(&reply); manage && reply.type == 103) {
        Object::Ptr data = new Object();
        data->set("error_code", manage->error_code);
        data->set("infohash", utility::id2string(manage->infohash));
        document->set("data", data);
    } else if (reply.type != 104 && reply.type != 105) {
        // Types 104 and 105 skip this return whatever their class and are written with cmd and
        // status alone, without data.
        return {};
    }
    std::ostringstream text;
    // Indent and step shape the whitespace of every nested line, so changing either breaks the
    // byte-for-byte comparison.
    Poco::JSON::Stringifier::stringify(document, text, 1, 1);
    return text.str();
}

}  // namespace velmora_test
