// Encoder and fixed-shape decoder of the FILE_LIST JSON (layout in FileListCodec.hpp).
#include "Corbelle/store/FileListCodec.hpp"

#include "base/JsonScanner.hpp"
#include "base/JsonString.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>

namespace corbelle {

namespace {

// ---- encoder ----

class Writer {
public:
    // Appends to the caller's vector, which must outlive the writer.
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

    void put(char c) { out_.push_back(static_cast<std::uint8_t>(c)); }
    void put(const unsigned char* first, const unsigned char* last) { out_.insert(out_.end(), first, last); }
    void put(std::string_view s) {
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        put(p, p + s.size());
    }

    // Strings are escaped by the platform's JSON string writer (lower-case \u00xy,
    // U+FFFD for a byte that is not UTF-8).
    void string(std::string_view s) { platform::appendJsonString(out_, s); }

    void value(const FileListValue& v) {
        char buf[64];
        if (const auto* s = std::get_if<std::string>(&v)) {
            string(*s);
        } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
            // to_chars ignores the locale and writes no terminating zero, so the length comes from
            // r.ptr.
            const auto r = std::to_chars(buf, buf + sizeof buf, *i);
            put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
        } else {
            const double d = std::get<double>(v);
            // to_chars would write "inf" or "nan" here, which the decoder could not read back,
            // losing the whole list.
            if (!std::isfinite(d)) {
                put("0.0");
                return;
            }
            // Without a precision to_chars gives the shortest digits that restore the same double:
            // 0.5 stays "0.5", and 1e22 becomes "1e+22", whose exponent already marks it as a
            // real.
            const auto r = std::to_chars(buf, buf + sizeof buf, d);
            const std::string_view digits(buf, static_cast<std::size_t>(r.ptr - buf));
            put(digits);
            // Keep it a real on the way back: "5" would read as an integer.
            if (digits.find_first_of(".eE") == std::string_view::npos) put(".0");
        }
    }

private:
    std::vector<std::uint8_t>& out_;
};

// ---- decoder ----

// The fixed shape over the platform's JSON cursor, which reads the strings and numbers.
class Reader {
public:
    explicit Reader(std::string_view bytes) : in_(bytes) {}

    std::optional<FileList> list() {
        in_.skipSpace();
        if (!in_.eat('[')) return std::nullopt;
        FileList out;
        in_.skipSpace();
        // The empty list is settled before the loop, because the loop demands an entry after each
        // comma; "[{},]" is therefore refused.
        if (!in_.eat(']')) {
            for (;;) {
                in_.skipSpace();
                FileListEntry e;
                if (!entry(e)) return std::nullopt;
                out.push_back(std::move(e));
                in_.skipSpace();
                if (in_.eat(',')) continue;
                if (in_.eat(']')) break;
                return std::nullopt;
            }
        }
        in_.skipSpace();
        // Anything but white space after the closing bracket voids the list, even though all its
        // entries were read.
        if (!in_.atEnd()) return std::nullopt;
        return out;
    }

private:
    // Reads one object into `e`. On false `e` may be partly filled; list() then gives up the whole
    // list, so no partial entry gets out.
    bool entry(FileListEntry& e) {
        if (!in_.eat('{')) return false;
        in_.skipSpace();
        if (in_.eat('}')) return true;
        for (;;) {
            in_.skipSpace();
            std::optional<FileListValue>* slot = key(e);
            // Refuses an unknown key and, since a filled slot means the key was seen before, a
            // duplicate one.
            if (!slot || slot->has_value()) return false;
            in_.skipSpace();
            if (!in_.eat(':')) return false;
            in_.skipSpace();
            if (!value(*slot)) return false;
            in_.skipSpace();
            if (in_.eat(',')) continue;
            return in_.eat('}');
        }
    }

    // The member of `e` that the key names, or nullptr for any other key (a key spelled
    // with escapes included).
    std::optional<FileListValue>* key(FileListEntry& e) {
        // The pointer returned leads into `e` itself, so entry() can check the slot and fill it in
        // place.
        const auto k = in_.plainString();
        if (!k) return nullptr;
        if (*k == "file_name") return &e.file_name;
        if (*k == "file_size") return &e.file_size;
        if (*k == "play_url") return &e.play_url;
        if (*k == "file_id") return &e.file_id;
        return nullptr;
    }

    bool value(std::optional<FileListValue>& slot) {
        if (in_.atEnd()) return false;
        // The first byte decides: a quote starts a string, and all else must read as a number, so
        // true, null and nested values fail there.
        if (in_.peek() == '"') {
            std::string s;
            if (!in_.string(s)) return false;
            slot = std::move(s);
            return true;
        }
        // An integer beyond 64 bits makes the whole list unreadable.
        const auto number = in_.number(platform::JsonScanner::WideIntegers::Reject);
        if (!number) return false;
        // Stores the alternative the scanner chose, so 12 stays an integer and 12.0 a real.
        std::visit([&slot](auto n) { slot = n; }, *number);
        return true;
    }

    platform::JsonScanner in_;
};

} // namespace

std::vector<std::uint8_t> FileListCodec::encode(const FileList& list) {
    // Only sizes the reservation; a low guess costs a reallocation, not correctness. One entry
    // whose only text is a 16-byte name gives 2 + 80 + 16 + 2 = 100, the last 2 being an eighth
    // extra for escapes.
    std::size_t estimate = 2;
    for (const FileListEntry& e : list) {
        estimate += 80;
        for (const auto* v : {&e.file_name, &e.file_size, &e.play_url, &e.file_id})
            if (*v)
                if (const auto* s = std::get_if<std::string>(&**v)) estimate += s->size() + s->size() / 8;
    }
    std::vector<std::uint8_t> out;
    out.reserve(estimate);
    Writer w(out);
    w.put('[');
    bool firstEntry = true;
    for (const FileListEntry& e : list) {
        if (!firstEntry) w.put(',');
        firstEntry = false;
        w.put('{');
        bool firstMember = true;
        // An absent member returns before firstMember changes, so no stray comma appears: with
        // only a size of 5 and the id "0" the entry is {"file_size":5,"file_id":"0"}. Keys go out
        // unescaped, which holds because the four names below contain nothing to escape.
        auto member = [&](std::string_view key, const std::optional<FileListValue>& v) {
            if (!v) return;
            if (!firstMember) w.put(',');
            firstMember = false;
            w.put('"');
            w.put(key);
            w.put("\":");
            w.value(*v);
        };
        member("file_name", e.file_name);
        member("file_size", e.file_size);
        member("play_url", e.play_url);
        member("file_id", e.file_id);
        w.put('}');
    }
    // An empty list comes out as "[]", which decodes to an empty list and not to no value.
    w.put(']');
    return out;
}

std::optional<FileList> FileListCodec::decode(std::span<const std::uint8_t> bytes) {
    return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The reader works on the caller's bytes, which must stay alive for the call; the texts in the
// returned list are its own copies.
std::optional<FileList> FileListCodec::decode(std::string_view bytes) { return Reader(bytes).list(); }

} // namespace corbelle
