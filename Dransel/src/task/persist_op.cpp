// The JSON record object and its file protocol: write through temporary files and
// renames, read with a fall-back to the backup copy, delete backup first.
#include "libvelmora/task/persist_op.hpp"

#include "libvelmora/logger/log.hpp"
#include "libvelmora/task/task_types.hpp"
#include "libvelmora/utility/engine_folder_guard.hpp"
#include "libvelmora/utility/replacement_file.hpp"
#include "libvelmora/utility/utf.hpp"

#include "base/JsonString.hpp"
#include "task_log.hpp"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <boost/format.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <stdexcept>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace libvelmora::task {

namespace {

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

using detail::task_log_module;

void log_line(boost::format const& message) {
    if (logger::if_dump(task_log_module)) logger::dump(task_log_module, message);
}
void log_line(char const* text) {
    if (logger::if_dump(task_log_module)) logger::dump(task_log_module, boost::format(text));
}

// ---- Deep copies: nested arrays and objects are held by shared pointers in Poco, so a
// plain copy would let two records change one array. ----

Var deep_copy(Var const& value);

Object deep_copy_object(Object const& source) {
    Object copy;
    for (auto it = source.begin(); it != source.end(); ++it) copy.set(it->first, deep_copy(it->second));
    return copy;
}

Array deep_copy_array(Array const& source) {
    Array copy;
    for (std::size_t i = 0; i < source.size(); ++i) copy.add(deep_copy(source.get(static_cast<unsigned>(i))));
    return copy;
}

Var deep_copy(Var const& value) {
    std::type_info const& type = value.type();
    if (type == typeid(Object::Ptr)) {
        Object::Ptr const p = value.extract<Object::Ptr>();
        if (p.isNull()) return value;
        return Object::Ptr(new Object(deep_copy_object(*p)));
    }
    if (type == typeid(Array::Ptr)) {
        Array::Ptr const p = value.extract<Array::Ptr>();
        if (p.isNull()) return value;
        return Array::Ptr(new Array(deep_copy_array(*p)));
    }
    if (type == typeid(Object)) return deep_copy_object(value.extract<Object>());
    if (type == typeid(Array)) return deep_copy_array(value.extract<Array>());
    return value;
}

// Containers and null never convert to a number or a text.
bool is_scalar(Var const& value) {
    if (value.isEmpty()) return false;
    std::type_info const& type = value.type();
    return type != typeid(Object::Ptr) && type != typeid(Array::Ptr) && type != typeid(Object) &&
           type != typeid(Array);
}

template <class T>
bool get_scalar(Object const& object, std::string const& key, T& out) {
    if (!object.has(key)) return false;
    try {
        Var const value = object.get(key);
        if (!is_scalar(value)) return false;
        T converted = value.convert<T>();
        out = std::move(converted);
        return true;
    } catch (Poco::Exception const& e) {   // a stored value out of the member's range
        logger::dump_failure(task_log_module, "persist read member", e);
        return false;
    }
}

bool is_utf8(std::string const& text) {
    auto const* begin = reinterpret_cast<utility::UTF8 const*>(text.data());
    return isLegalUTF8Sequence(begin, begin + text.size());
}

// ---- Compact JSON text ----
// Members in ascending byte order of their names (the order of the object's map), no
// white space, strings escaped as JSON requires ('"', '\\' and control characters, the
// latter as \u00XY with upper-case digits, the form records have always held; everything
// else as it is). Written straight into one string: the record is rewritten once per
// verified piece, so this runs often.

bool append_value(std::string& out, Var const& value);

// False when the text is not valid UTF-8 (it could not be read back); the caller then
// drops the whole text.
bool append_string(std::string& out, std::string const& text) {
    return platform::appendJsonString(out, text, platform::JsonHexCase::Upper);
}

template <class T>
void append_integer(std::string& out, T value) {
    char buffer[24];
    auto const result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

bool append_object(std::string& out, Object const& object) {
    out.push_back('{');
    bool first = true;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (!append_string(out, it->first)) return false;
        out.push_back(':');
        if (!append_value(out, it->second)) return false;
    }
    out.push_back('}');
    return true;
}

bool append_array(std::string& out, Array const& array) {
    out.push_back('[');
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (i > 0) out.push_back(',');
        if (!append_value(out, array.get(static_cast<unsigned>(i)))) return false;
    }
    out.push_back(']');
    return true;
}

bool append_value(std::string& out, Var const& value) {
    if (value.isEmpty()) {
        out += "null";
        return true;
    }
    std::type_info const& type = value.type();
    if (type == typeid(std::string)) return append_string(out, value.extract<std::string>());
    if (type == typeid(std::int32_t)) return append_integer(out, value.extract<std::int32_t>()), true;
    if (type == typeid(std::uint32_t)) return append_integer(out, value.extract<std::uint32_t>()), true;
    if (type == typeid(std::uint64_t)) return append_integer(out, value.extract<std::uint64_t>()), true;
    if (type == typeid(std::int64_t)) return append_integer(out, value.extract<std::int64_t>()), true;
    if (type == typeid(bool)) {
        out += value.extract<bool>() ? "true" : "false";
        return true;
    }
    if (type == typeid(Object::Ptr)) {
        Object::Ptr const p = value.extract<Object::Ptr>();
        if (p.isNull()) {
            out += "null";
            return true;
        }
        return append_object(out, *p);
    }
    if (type == typeid(Array::Ptr)) {
        Array::Ptr const p = value.extract<Array::Ptr>();
        if (p.isNull()) {
            out += "null";
            return true;
        }
        return append_array(out, *p);
    }
    if (type == typeid(Object)) return append_object(out, value.extract<Object>());
    if (type == typeid(Array)) return append_array(out, value.extract<Array>());
    // Anything else (a double read from a file, a narrower integer): the library's own
    // text for it.
    std::ostringstream text;
    Poco::JSON::Stringifier::condense(value, text);
    if (!text) throw std::runtime_error("JSON text of a value could not be made");
    std::string const made = text.str();
    if (!is_utf8(made)) return false;
    out += made;
    return true;
}

// Parses JSON text into an object. Logs the library's message for JSON errors under
// `what` ("persist read failed", "persist from_string failed").
bool parse_object(std::string const& text, Object::Ptr& result, char const* what) {
    try {
        Poco::JSON::Parser parser;
        Var const parsed = parser.parse(text);
        if (parsed.type() != typeid(Object::Ptr)) return false;
        Object::Ptr object = parsed.extract<Object::Ptr>();
        if (object.isNull()) return false;
        result = object;
        return true;
    } catch (Poco::JSON::JSONException const& e) {
        log_line(boost::format("%1%|reason=%2%|") % what % e.message());
    } catch (Poco::Exception const& e) {   // the parse's other errors (a bad cast)
        log_line(boost::format("%1%|reason=%2%|") % what % e.displayText());
    }
    return false;
}

// Reads the whole regular file into `text` and tells what the file was when opened in
// `seen`; false when it is missing or no regular file (a folder, a pipe: never waited
// on) and on any read error. One look-up of the path: loading many records pays for
// every path walk.
bool read_whole_file(std::string const& path, std::string& text, struct stat& seen) {
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    if (::fstat(fd, &seen) != 0 || !S_ISREG(seen.st_mode)) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    char buffer[16384];
    for (;;) {
        ssize_t const n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

// Parses the record file at `path` into `object` (see read_from_file); `seen` gets
// what the file was when it was read.
bool read_record(std::string const& path, Object& object, struct stat& seen);

}  // namespace

// ---- persist_op ----

struct persist_op::stored_file {
    std::string text;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    // Whether the file at `path` is the one seen: same device, inode, size and
    // modification time (a file put in place, written or removed since differs).
    bool same_file(std::string const& path) const {
        struct stat now {};
        return ::stat(path.c_str(), &now) == 0 && now.st_dev == device && now.st_ino == inode &&
               now.st_size == size && now.st_mtim.tv_sec == modified.tv_sec &&
               now.st_mtim.tv_nsec == modified.tv_nsec;
    }
};

persist_op::persist_op() = default;

persist_op::persist_op(std::string const& text) { from_string(text); }

// Copies share nested arrays and objects: nothing here changes a nested value in
// place (set replaces whole members), and whatever enters or leaves as a Poco object
// is copied deeply, so a shared value is never changed under another record. A copy
// leaves the stored text behind: two objects writing one file would each take the
// other's writes for their own.
persist_op::persist_op(persist_op const& other)
    : m_object(other.m_object ? std::make_unique<Object>(*other.m_object) : nullptr),
      m_path(other.m_path),
      m_backup_path(other.m_backup_path) {}

persist_op& persist_op::operator=(persist_op const& other) {
    if (this != &other) {
        m_object = other.m_object ? std::make_unique<Object>(*other.m_object) : nullptr;
        m_path = other.m_path;
        m_backup_path = other.m_backup_path;
        m_stored.reset();
    }
    return *this;
}

persist_op::persist_op(persist_op&&) noexcept = default;
persist_op& persist_op::operator=(persist_op&&) noexcept = default;
persist_op::~persist_op() = default;

Object const& persist_op::view() const {
    if (m_object) return *m_object;
    // Per thread: Poco keeps mutable caches even in an object read as const.
    thread_local Object const empty;
    return empty;
}

Object& persist_op::edit() {
    if (!m_object) m_object = std::make_unique<Object>();
    return *m_object;
}

bool persist_op::from_string(std::string const& text) {
    Object::Ptr parsed;
    if (!parse_object(text, parsed, "persist from_string failed")) {
        log_line("persist from_string failed|");
        return false;
    }
    edit() = std::move(*parsed);
    return true;
}

void persist_op::set_file_path(std::string const& path) {
    if (path.empty()) return;
    if (path != m_path) m_stored.reset();
    m_path = path;
    m_backup_path = path + ".bak";
}

void persist_op::set(std::string const& key, std::int32_t value, bool write_now) {
    edit().set(key, value);
    if (write_now) write();
}

void persist_op::set(std::string const& key, std::uint32_t value, bool write_now) {
    edit().set(key, value);
    if (write_now) write();
}

void persist_op::set(std::string const& key, std::uint64_t value, bool write_now) {
    edit().set(key, value);
    if (write_now) write();
}

void persist_op::set(std::string const& key, std::string const& value, bool write_now) {
    if (!is_utf8(value)) {
        log_line(boost::format("persist write failed|reason=text of %1% is not UTF-8|") % key);
        log_line("persist write failed|");
        return;
    }
    edit().set(key, value);
    if (write_now) write();
}

void persist_op::set(std::string const& key, Array const& value, bool write_now) {
    edit().set(key, Array::Ptr(new Array(deep_copy_array(value))));
    if (write_now) write();
}

void persist_op::set(std::string const& key, Array&& value, bool write_now) {
    edit().set(key, Array::Ptr(new Array(std::move(value))));
    if (write_now) write();
}

void persist_op::set(std::string const& key, std::vector<persist_op> const& list, bool write_now) {
    if (list.empty()) return;
    Array::Ptr array(new Array);
    for (persist_op const& element : list)
        array->add(Object::Ptr(new Object(element.view())));
    edit().set(key, array);
    if (write_now) write();
}

bool persist_op::get(std::string const& key, std::int32_t& value) const {
    return get_scalar(view(), key, value);
}
bool persist_op::get(std::string const& key, std::uint32_t& value) const {
    return get_scalar(view(), key, value);
}
bool persist_op::get(std::string const& key, std::uint64_t& value) const {
    return get_scalar(view(), key, value);
}
bool persist_op::get(std::string const& key, std::string& value) const {
    return get_scalar(view(), key, value);
}

bool persist_op::get(std::string const& key, std::vector<persist_op>& list) const {
    if (!view().has(key)) return false;
    Var const member = view().get(key);
    Array const* array = nullptr;
    if (member.type() == typeid(Array::Ptr)) {
        Array::Ptr const p = member.extract<Array::Ptr>();
        array = p.get();
    } else if (member.type() == typeid(Array)) {
        array = &member.extract<Array>();
    }
    if (array == nullptr) return false;
    for (std::size_t i = 0; i < array->size(); ++i) {
        Var const element = array->get(static_cast<unsigned>(i));
        persist_op item;
        if (element.type() == typeid(Object::Ptr)) {
            Object::Ptr const p = element.extract<Object::Ptr>();
            if (p.isNull()) return false;
            item.edit() = *p;
        } else if (element.type() == typeid(Object)) {
            item.edit() = element.extract<Object>();
        } else {
            return false;
        }
        list.push_back(std::move(item));
    }
    return true;
}

bool persist_op::serialise(std::string& text) const {
    bool utf8 = true;
    try {
        text.clear();
        utf8 = append_object(text, view());
    } catch (Poco::JSON::JSONException const& e) {
        log_line(boost::format("persist write failed|reason=%1%|") % e.message());
        log_line("persist write failed|");
        return false;
    } catch (...) {
        log_line("persist write failed|");
        return false;
    }
    // Text that is not UTF-8 would not read back, so it is never stored.
    if (!utf8) {
        log_line("persist write failed|reason=text is not UTF-8|");
        log_line("persist write failed|");
        return false;
    }
    return true;
}

void persist_op::remember_stored(std::string&& text) {
    struct stat seen {};
    if (::stat(m_path.c_str(), &seen) != 0) {
        m_stored.reset();
        return;
    }
    remember_stored(std::move(text), seen);
}

void persist_op::remember_stored(std::string&& text, struct stat const& seen) {
    if (!m_stored) m_stored = std::make_unique<stored_file>();
    m_stored->text = std::move(text);
    m_stored->device = seen.st_dev;
    m_stored->inode = seen.st_ino;
    m_stored->size = seen.st_size;
    m_stored->modified = seen.st_mtim;
}

bool persist_op::holds(std::string const& text) const {
    return m_stored && m_stored->text == text && m_stored->same_file(m_path);
}

bool persist_op::write() {
    if (m_path.empty()) return false;
    // An engine whose folder path now names another folder (moved or replaced while it
    // runs) writes no record: the records at the path may be another engine's.
    if (!utility::engine_folder_guard::intact()) return false;
    std::string text;
    if (!serialise(text)) return false;
    // The file holds this text already: rewriting it would change nothing but its
    // inode and time (a start that loads many records would rewrite them all).
    if (holds(text)) return true;
    m_stored.reset();

    // Both temporary files ("<path>.tmp", removed by name after a killed writer) are
    // complete and closed before either target changes, so a failure (a full disk, a
    // removed folder, a delayed write error) leaves the old record and backup copy
    // whole. Each then takes its target's place by an exchange of names: surviving a
    // power loss is not asked of the record, and a plain rename over an existing file
    // would make ext4 write the data out first, costing milliseconds on every write.
    // A temporary file not put in place is removed when its writer goes.
    utility::replacement_file record(m_path, m_path + ".tmp");
    utility::replacement_file backup(m_backup_path, m_backup_path + ".tmp");
    auto const whole = [&text](utility::replacement_file& file) {
        return file.open() && file.write(text.data(), text.size()) && file.close(false);
    };
    if (!whole(record) || !whole(backup) || !record.commit(false, utility::replacement_file::replace_by::exchange)) {
        log_line("persist write failed|");
        return false;
    }
    // A backup copy left behind is made again by the next write, even of the same text.
    if (backup.commit(false, utility::replacement_file::replace_by::exchange))
        remember_stored(std::move(text));
    else
        log_line("persist bake write failed|");
    return true;
}

bool persist_op::knows_stored() const { return m_stored != nullptr; }

bool persist_op::holds_integer(std::string const& key, std::int64_t value) const {
    if (!view().has(key)) return false;
    Var const member = view().get(key);
    std::type_info const& type = member.type();
    if (type == typeid(std::int32_t)) return member.extract<std::int32_t>() == value;
    if (type == typeid(std::int64_t)) return member.extract<std::int64_t>() == value;
    if (type == typeid(std::uint32_t)) return value >= 0 && member.extract<std::uint32_t>() == std::uint64_t(value);
    if (type == typeid(std::uint64_t)) return value >= 0 && member.extract<std::uint64_t>() == std::uint64_t(value);
    return false;
}

bool persist_op::read() {
    m_stored.reset();
    struct stat seen {};
    if (!m_path.empty() && read_record(m_path, edit(), seen)) {
        // What a write of the loaded object would store: the record file holds it, in
        // that form or another (an older writer's spacing or escapes), so writing it
        // back would change nothing a reader sees.
        std::string text;
        bool made = false;
        try {
            made = append_object(text, view());
        } catch (...) {   // a value the JSON writer refuses: the next write tries and logs
        }
        if (made) remember_stored(std::move(text), seen);
        return true;
    }
    // From the backup copy: the record file is missing or damaged, and the next write
    // makes it again.
    return read_from_file(m_backup_path, edit());
}

bool persist_op::delete_persist() {
    m_stored.reset();
    if (!utility::engine_folder_guard::intact()) return false;
    if (!m_path.empty()) {
        // A writer killed between writing and renaming leaves its temporary files.
        ::unlink((m_backup_path + ".tmp").c_str());
        ::unlink((m_path + ".tmp").c_str());
    }
    delete_file(m_backup_path);
    return delete_file(m_path);
}

void persist_op::remove(std::string const& key) {
    if (m_object) m_object->remove(key);
}

void persist_op::clear() {
    if (m_object) m_object->clear();
}

std::string persist_op::to_string() const {
    std::string text;
    serialise(text);
    return text;
}

persist_op::operator Poco::JSON::Object() const { return deep_copy_object(view()); }

void persist_op::set_json_obj(Poco::JSON::Object const& object) { edit() = deep_copy_object(object); }

// ---- Free functions ----

namespace {

// Whether a top-level text member that holds a URL, name, path or hash ("url", "b_url",
// "file_name", "m_path", "s_name", "hash") is longer than max_text_bytes, found by one
// pass over the JSON text before it is parsed (an escape counts as one byte, so no
// text the add command took is ever refused here). Other members, the sub-files'
// bit arrays among them, may be long.
bool has_oversized_text(std::string const& text) {
    static char const* const capped[] = {"url", "b_url", "file_name", "m_path", "s_name", "hash"};
    int depth = 0;
    std::string key;
    std::size_t i = 0;
    while (i < text.size()) {
        char const c = text[i];
        if (c == '{' || c == '[') {
            ++depth;
            ++i;
            continue;
        }
        if (c == '}' || c == ']') {
            --depth;
            ++i;
            continue;
        }
        if (c != '"') {
            ++i;
            continue;
        }
        // A string: its start, its length with escapes counted as one, its end.
        std::size_t const start = ++i;
        std::size_t length = 0;
        while (i < text.size() && text[i] != '"') {
            if (text[i] == '\\') {
                i += (i + 1 < text.size() && text[i + 1] == 'u') ? 6 : 2;
            } else {
                ++i;
            }
            ++length;
        }
        std::size_t const end = std::min(i, text.size());
        ++i;   // past the closing quote
        std::size_t next = i;
        while (next < text.size() && (text[next] == ' ' || text[next] == '\n' ||
                                      text[next] == '\r' || text[next] == '\t'))
            ++next;
        if (next < text.size() && text[next] == ':') {
            key.assign(text, start, std::min<std::size_t>(end - start, 16));
            continue;
        }
        if (depth != 1 || length <= max_text_bytes) continue;
        for (char const* name : capped)
            if (key == name) return true;
    }
    return false;
}

bool read_record(std::string const& path, Object& object, struct stat& seen) {
    std::string text;
    if (path.empty() || !read_whole_file(path, text, seen)) {
        log_line(boost::format("persist read failed|%1%|") % path);
        return false;
    }
    if (has_oversized_text(text)) {
        log_line(boost::format("persist read failed|reason=text member over %1% bytes|%2%|") %
                 max_text_bytes % path);
        return false;
    }
    Object::Ptr parsed;
    if (!parse_object(text, parsed, "persist read failed")) {
        log_line(boost::format("persist read failed|%1%|") % path);
        return false;
    }
    object = std::move(*parsed);
    return true;
}

}  // namespace

bool read_from_file(std::string const& path, Poco::JSON::Object& object) {
    struct stat seen {};
    return read_record(path, object, seen);
}

bool delete_file(std::string const& path) {
    if (path.empty()) return true;
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    log_line(boost::format("delete persist failed|%1%|") % path);
    return false;
}

}  // namespace libvelmora::task
