// The reply side of the JSON command language: a command's reply record becomes the
// JSON text that the local server returns in the form field "resp". The text is
// written straight into one string, in the one layout the interface layer has always
// received (the layout of a sorted-key, pretty-printed tree), without building a tree.
//
// Reply document (keys exactly as written; every object's keys in ascending byte
// order, which is the order of the lists below):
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
// Byte layout. The document is an object at depth 1; a member's value is written at
// its object's depth + 1 (so "data" is at 2, its lists at 3, their objects at 4, a
// task's "file_list" at 5 and its file objects at 6).
//   object at depth d:  "{\n" then the members, each as d spaces, '"', key, "\": ",
//                       value, joined by ",\n"; then "\n" when there was a member;
//                       then d - 1 spaces and "}".   (empty: "{\n" + (d-1) spaces + "}")
//   list at depth d:    "[\n" then the elements, each as d spaces and the element
//                       (an object at depth d + 1), joined by ",\n"; then "\n",
//                       d - 1 spaces and "]".        (empty: "[\n\n" + (d-1) spaces + "]")
//   numbers             decimal, '-' for negative signed values, no '+' or padding
//   booleans            true / false
//   texts               '"', the bytes, '"'; byte by byte: '\' -> \\  '"' -> \"
//                       0x08 \b  0x09 \t  0x0A \n  0x0C \f  0x0D \r, any other byte
//                       below 0x20 -> \u00XX (upper-case hex); every other byte
//                       (0x7F and all bytes >= 0x80 included) as it is.
// Wide texts are converted to UTF-8 first (ending at a NUL or at a value that is no
// Unicode scalar value, as the text conversions do); narrow ones ("name", "file_id")
// are written as they are held, valid UTF-8 or not.
// The per-file progress and rate keep the names "file_progress" and "file_speed",
// which is what the interface layer reads.
#include "libvelmora/msg_pipe/message_pipe.hpp"

#include "libvelmora/utility/conversions.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace libvelmora::msg_pipe {

namespace {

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

// Depths of the document's levels (see the layout above).
constexpr int document_depth = 1;
constexpr int data_depth = 2;
constexpr int list_depth = 3;        // "task_list", "task_info_list"
constexpr int element_depth = 4;     // their objects
constexpr int file_list_depth = 5;
constexpr int file_depth = 6;

template <typename Integer>
void append_decimal(std::string& out, Integer value) {
    char digits[24];
    auto const result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// Signed fields are written through std::int64_t, unsigned ones through std::uint64_t.
void append_number(std::string& out, std::int64_t value) { append_decimal(out, value); }
void append_unsigned(std::string& out, std::uint64_t value) { append_decimal(out, value); }

// A text between quotes, escaped byte by byte (see the layout above).
void append_text(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '"';
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + plain_from, i - plain_from);
        plain_from = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: {
            char const escaped[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(escaped, sizeof escaped);
        }
        }
    }
    out.append(text.data() + plain_from, text.size() - plain_from);
    out += '"';
}

// A wide text as its UTF-8 form, escaped. Printable ASCII texts without quotes or
// backslashes (nearly every file name and address) are copied in place; any other
// goes through the shared conversion first.
void append_text(std::string& out, std::wstring const& text) {
    for (wchar_t const c : text) {
        if (c < 0x20 || c > 0x7e || c == L'"' || c == L'\\') {
            append_text(out, utility::WSTRINGtoUTF8(text));
            return;
        }
    }
    std::size_t const at = out.size();
    out.resize(at + text.size() + 2);
    char* p = out.data() + at;
    *p++ = '"';
    for (wchar_t const c : text) *p++ = static_cast<char>(c);
    *p = '"';
}

// One object being written: opened on construction, members through `key`, ended by
// `close`.
class object_writer {
public:
    object_writer(std::string& out, int depth) : out_(out), depth_(depth) { out_ += "{\n"; }

    // Starts the next member: separator, indentation and the key; the caller writes
    // the value.
    std::string& key(std::string_view name) {
        if (any_) out_ += ",\n";
        any_ = true;
        out_.append(static_cast<std::size_t>(depth_), ' ');
        out_ += '"';
        out_ += name;
        out_ += "\": ";
        return out_;
    }

    void close() {
        if (any_) out_ += '\n';
        out_.append(static_cast<std::size_t>(depth_ - 1), ' ');
        out_ += '}';
    }

private:
    std::string& out_;
    int depth_;
    bool any_ = false;
};

// A list at `depth` of `items`, each written as an object at depth + 1 by `write_item`.
template <typename Items, typename Write>
void append_list(std::string& out, int depth, Items const& items, Write write_item) {
    out += "[\n";
    bool first = true;
    for (auto const& item : items) {
        if (!first) out += ",\n";
        first = false;
        out.append(static_cast<std::size_t>(depth), ' ');
        object_writer element(out, depth + 1);
        write_item(element, item);
        element.close();
    }
    out += '\n';
    out.append(static_cast<std::size_t>(depth - 1), ' ');
    out += ']';
}

void write_file(object_writer& o, file_info const& file, std::uint32_t file_mode) {
    if (file_mode & file_id_bit) append_text(o.key("file_id"), file.file_id);
    if (file_mode & file_last_error_bit) append_number(o.key("file_last_error"), file.file_last_error);
    if (file_mode & file_name_bit) append_text(o.key("file_name"), file.file_name);
    if (file_mode & file_progress_bit) append_number(o.key("file_progress"), file.file_progress);
    if (file_mode & file_required_time_bit)
        append_unsigned(o.key("file_required_download_time"), file.file_required_download_time);
    if (file_mode & file_size_bit) append_unsigned(o.key("file_size"), file.file_size);
    if (file_mode & file_speed_bit) append_number(o.key("file_speed"), file.file_speed);
    if (file_mode & file_status_bit) append_number(o.key("file_status"), file.file_status);
    if (file_mode & file_play_url_bit) append_text(o.key("play_url"), file.play_url);
}

void write_task(object_writer& o, task_info const& info, std::uint32_t mode, std::uint32_t file_mode) {
    if (mode & mode_progress) append_number(o.key("download_progress"), info.download_progress);
    if (mode & mode_speed) append_number(o.key("download_speed"), info.download_speed);
    if (file_mode != 0) {
        append_list(o.key("file_list"), file_list_depth, info.file_list,
                    [file_mode](object_writer& f, file_info const& file) { write_file(f, file, file_mode); });
    }
    if (mode & mode_file_path) append_text(o.key("file_path"), info.file_path);
    append_text(o.key("infohash"), utility::id2string(info.infohash));
    if (mode & mode_is_playing) o.key("is_playing") += info.is_playing ? "true" : "false";
    if (mode & mode_last_error) append_number(o.key("last_error"), info.last_error);
    if (mode & mode_load_task_error) append_number(o.key("load_task_error"), info.load_task_error);
    if (mode & mode_name) append_text(o.key("name"), info.name);
    if (mode & mode_required_time) append_unsigned(o.key("required_download_time"), info.required_download_time);
    if (mode & mode_task_status) append_number(o.key("task_status"), info.task_status);
    if (mode & mode_task_type) append_number(o.key("task_type"), info.task_type);
    if (mode & mode_torrent_status) append_number(o.key("torrent_status"), info.torrent_status);
    if (mode & mode_type) append_number(o.key("type"), info.type);
    if (mode & mode_url) append_text(o.key("url"), info.url);
}

void write_add_data(std::string& out, add_tasks_resp const& reply) {
    object_writer data(out, data_depth);
    append_list(data.key("task_list"), list_depth, reply.task_list, [](object_writer& o, add_task_resp const& answer) {
        append_number(o.key("error_code"), answer.error_code);
        append_text(o.key("infohash"), utility::id2string(answer.infohash));
    });
    data.close();
}

void write_query_data(std::string& out, query_task_info_resp const& reply) {
    object_writer data(out, data_depth);
    append_unsigned(data.key("file_mode"), reply.file_mode);
    if (reply.mode & mode_load_finished) data.key("load_task_finished") += reply.load_task_finished ? "true" : "false";
    append_unsigned(data.key("mode"), reply.mode);
    append_list(data.key("task_info_list"), list_depth, reply.task_info_list,
                [&reply](object_writer& o, task_info const& info) { write_task(o, info, reply.mode, reply.file_mode); });
    data.close();
}

void write_manage_data(std::string& out, manage_task_resp const& reply) {
    object_writer data(out, data_depth);
    append_number(data.key("error_code"), reply.error_code);
    append_text(data.key("infohash"), utility::id2string(reply.infohash));
    data.close();
}

// What the text of a query reply will about take: generous, since reserved pages that
// are never written cost nothing, while growing the string copies all of it.
std::size_t query_estimate(query_task_info_resp const& reply) {
    constexpr std::size_t per_file = 420;    // every file key, its indentation and numbers
    constexpr std::size_t per_task = 900;    // every task key and the "file_list" frame
    std::size_t size = 256;
    for (task_info const& info : reply.task_info_list) {
        size += per_task + 4 * (info.file_path.size() + info.url.size()) + info.name.size();
        if (reply.file_mode == 0) continue;
        for (file_info const& file : info.file_list)
            size += per_file + 4 * (file.file_name.size() + file.play_url.size()) + file.file_id.size();
    }
    return size;
}

// Writes the whole document of a reply record into `out`. False for a type that is no
// command reply (or a record that does not match its type); `out` is then unspecified.
bool write_document(resp_msg const& reply, std::string& out) {
    add_tasks_resp const* add = nullptr;
    query_task_info_resp const* query = nullptr;
    manage_task_resp const* manage = nullptr;
    switch (reply.type) {
    case reply_add:
        add = dynamic_cast<add_tasks_resp const*>(&reply);
        if (add == nullptr) return false;
        out.reserve(128 + 96 * add->task_list.size());
        break;
    case reply_query:
        query = dynamic_cast<query_task_info_resp const*>(&reply);
        if (query == nullptr) return false;
        out.reserve(query_estimate(*query));
        break;
    case reply_manage:
        manage = dynamic_cast<manage_task_resp const*>(&reply);
        if (manage == nullptr) return false;
        break;
    case reply_set_global_param:
    case reply_report:
        break;
    default:
        return false;
    }

    object_writer document(out, document_depth);
    append_number(document.key("cmd"), reply.type);
    if (add != nullptr) write_add_data(document.key("data"), *add);
    if (query != nullptr) write_query_data(document.key("data"), *query);
    if (manage != nullptr) write_manage_data(document.key("data"), *manage);
    append_number(document.key("status"), 0);
    document.close();
    return true;
}

}  // namespace

int message_pipe::package_json_resp(std::unique_ptr<resp_msg> reply) {
    if (!reply) return -1;
    std::string text;
    if (!write_document(*reply, text)) return -1;

    auto* answer = new json_resp();
    answer->status = 0;
    answer->handler_id = reply->handler_id;
    answer->json_text = std::move(text);
    recv_resp(answer);
    return 0;
}

}  // namespace libvelmora::msg_pipe
