// The request side of the JSON command language: the text of one "/command" request
// becomes one command record (add, query, manage, set global parameters, report).
//
// Request document (UTF-8 JSON; keys exact and case-sensitive; other keys ignored at
// every level; a key whose value is null counts as absent):
//
//   {"cmd": 1..5, "param": {...}}                     both required, "param" an object
//
//   cmd 1  "task_list"      array of objects, optional (absent: no tasks)
//            "task_type"    integer, required         -> single_task::task_type
//            "url"          text, required            -> url (wide)
//            "infohash"     text                      -> infohash (wide, unchanged)
//            "type"         integer (absent: 0)       -> type
//            "name"         text                      -> name (UTF-8, as given)
//            "save_path"    text                      -> save_path (wide)
//            "backup_url"   text                      -> backup_url (wide)
//   cmd 2  "mode"           integer 0..4294967295, required
//          "file_mode"      integer 0..4294967295, required
//          "infohash_list"  array of objects, optional (absent or empty: every task)
//            "infohash"     text of 40 hex digits, either case, required -> raw key
//            "file_list"    array of texts; absent, empty or not an array: every file
//   cmd 3  "infohash"       text of 40 hex digits, required -> raw key
//          "key_id"         integer, required
//          "save_path"      text, optional (wide)
//          "file_list"      array of texts, optional; any other value refuses
//   cmd 4  "global_params"  array of objects, optional
//            "key_id"       integer, required;  "value" integer 0..4294967295, required
//   cmd 5  "message"        JSON string, required (any other type refuses)
//
// A request is all or nothing: text that is not JSON, a root that is not an object,
// a required key absent, a value of the wrong type or out of its range refuses the
// whole request. Where a list is expected, an empty text counts as an empty list;
// any other text or a number refuses. An info-hash text that is not hexadecimal of
// even length becomes an empty raw key, which names no task.
//
// Nesting is limited at the parser (a request needs five levels), so a hostile text
// of deeply nested brackets cannot exhaust the worker's stack; the body size is
// capped by the web server before the text gets here.
#include "libvelmora/msg_pipe/message_pipe.hpp"

#include "libvelmora/utility/conversions.hpp"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <exception>
#include <typeinfo>
#include <vector>

namespace libvelmora::msg_pipe {

namespace {

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

// Deepest nesting a request text may have; real requests use five levels.
constexpr std::size_t max_request_depth = 16;

// Thrown while reading a request that must be refused; caught in parse_json_request.
struct refused {};

bool is_object(Var const& v) { return v.type() == typeid(Object::Ptr); }
bool is_array(Var const& v) { return v.type() == typeid(Array::Ptr); }

// The value under `key`; empty when the key is absent or null.
Var value_of(Object const& object, std::string const& key) {
    return object.has(key) ? object.get(key) : Var();
}

Var required(Object const& object, std::string const& key) {
    Var v = value_of(object, key);
    if (v.isEmpty()) throw refused{};
    return v;
}

// Numbers and texts convert by the JSON library's rules (a text of digits counts, a
// value out of range throws); objects and arrays never stand for a number or a text,
// and true/false never for a number.
template <typename Number>
Number to_number(Var const& v) {
    // A boolean is no number ("cmd": true would otherwise run command 1).
    if (is_object(v) || is_array(v) || v.type() == typeid(bool)) throw refused{};
    return v.convert<Number>();
}

std::string to_text(Var const& v) {
    if (is_object(v) || is_array(v)) throw refused{};
    return v.convert<std::string>();
}

Object const& as_object(Var const& v) {
    if (!is_object(v)) throw refused{};
    Object::Ptr const& object = v.extract<Object::Ptr>();
    if (object.isNull()) throw refused{};
    return *object;
}

// The elements of a list key: none when absent, null or the empty text; an array's
// elements in order; anything else refuses.
std::vector<Var> list_of(Object const& object, std::string const& key) {
    Var const v = value_of(object, key);
    std::vector<Var> items;
    if (v.isEmpty()) return items;
    if (is_array(v)) {
        Array::Ptr const& array = v.extract<Array::Ptr>();
        if (array.isNull()) throw refused{};
        for (std::size_t i = 0; i < array->size(); ++i) items.push_back(array->get(static_cast<unsigned>(i)));
        return items;
    }
    if (v.isString() && v.extract<std::string>().empty()) return items;
    throw refused{};
}

std::unique_ptr<req_msg> read_add(Object const& param) {
    auto command = std::make_unique<add_task>();
    for (Var const& item : list_of(param, "task_list")) {
        Object const& element = as_object(item);
        auto task = std::make_unique<single_task>();
        task->task_type = to_number<Poco::Int32>(required(element, "task_type"));
        task->url = utility::UTF8toWSTRING(to_text(required(element, "url")));
        if (Var v = value_of(element, "infohash"); !v.isEmpty())
            task->infohash = utility::string2wstring(to_text(v));
        if (Var v = value_of(element, "type"); !v.isEmpty()) task->type = to_number<Poco::Int32>(v);
        if (Var v = value_of(element, "name"); !v.isEmpty()) task->name = to_text(v);
        if (Var v = value_of(element, "save_path"); !v.isEmpty())
            task->save_path = utility::UTF8toWSTRING(to_text(v));
        if (Var v = value_of(element, "backup_url"); !v.isEmpty())
            task->backup_url = utility::string2wstring(to_text(v));
        command->task_list.push_back(std::move(task));
    }
    return command;
}

std::unique_ptr<req_msg> read_query(Object const& param) {
    auto command = std::make_unique<query_task_info>();
    command->mode = to_number<Poco::UInt32>(required(param, "mode"));
    command->file_mode = to_number<Poco::UInt32>(required(param, "file_mode"));
    for (Var const& item : list_of(param, "infohash_list")) {
        Object const& element = as_object(item);
        task_info entry;
        entry.infohash = utility::string2id(to_text(required(element, "infohash")));
        // A file list that is not an array asks for every file, like an absent one.
        if (Var files = value_of(element, "file_list"); is_array(files)) {
            Array::Ptr const& array = files.extract<Array::Ptr>();
            for (std::size_t i = 0; array && i < array->size(); ++i) {
                file_info file;
                file.file_name = utility::UTF8toWSTRING(to_text(array->get(static_cast<unsigned>(i))));
                entry.file_list.push_back(std::move(file));
            }
        }
        command->task_info_list.push_back(std::move(entry));
    }
    return command;
}

std::unique_ptr<req_msg> read_manage(Object const& param) {
    auto command = std::make_unique<manage_task>();
    command->infohash = utility::string2id(to_text(required(param, "infohash")));
    command->key_id = to_number<Poco::Int32>(required(param, "key_id"));
    if (Var v = value_of(param, "save_path"); !v.isEmpty())
        command->save_path = utility::UTF8toWSTRING(to_text(v));
    if (Var files = value_of(param, "file_list"); !files.isEmpty()) {
        if (!is_array(files)) throw refused{};
        Array::Ptr const& array = files.extract<Array::Ptr>();
        for (std::size_t i = 0; array && i < array->size(); ++i)
            command->file_list.push_back(utility::UTF8toWSTRING(to_text(array->get(static_cast<unsigned>(i)))));
    }
    return command;
}

std::unique_ptr<req_msg> read_global_params(Object const& param) {
    auto command = std::make_unique<set_global_param>();
    for (Var const& item : list_of(param, "global_params")) {
        Object const& element = as_object(item);
        std::int32_t const key = to_number<Poco::Int32>(required(element, "key_id"));
        std::uint32_t const value = to_number<Poco::UInt32>(required(element, "value"));
        command->global_params.emplace_back(key, value);
    }
    return command;
}

std::unique_ptr<req_msg> read_report(Object const& param) {
    Var const message = required(param, "message");
    if (!message.isString()) throw refused{};
    auto command = std::make_unique<report_msg>();
    command->message = message.extract<std::string>();
    return command;
}

}  // namespace

std::unique_ptr<req_msg> message_pipe::parse_json_request(std::string const& text) {
    try {
        Poco::JSON::Parser parser;   // default handler: objects keyed in byte order
        parser.setDepth(max_request_depth);
        Var const root = parser.parse(text);
        Object const& request = as_object(root);

        std::int32_t const cmd = to_number<Poco::Int32>(required(request, "cmd"));
        if (cmd < cmd_add_task || cmd > cmd_report) return nullptr;
        Object const& param = as_object(required(request, "param"));

        std::unique_ptr<req_msg> command;
        switch (cmd) {
        case cmd_add_task: command = read_add(param); break;
        case cmd_query_task_info: command = read_query(param); break;
        case cmd_manage_task: command = read_manage(param); break;
        case cmd_set_global_param: command = read_global_params(param); break;
        default: command = read_report(param); break;
        }
        command->type = cmd;
        return command;
    } catch (refused const&) {
        return nullptr;   // no failure: a request this engine refuses, answered as such
    } catch (Poco::Exception const&) {
        return nullptr;   // not JSON, too deep, or a value the library cannot convert
    } catch (std::exception const&) {
        return nullptr;   // bad_cast from a value's extraction, bad_alloc
    }
}

}  // namespace libvelmora::msg_pipe
