// Encoder and fixed-shape decoder of the FILE_LIST JSON (layout in FileListCodec.hpp).
#include "Corbelle/store/FileListCodec.hpp"

#include "base/JsonString.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>

namespace corbelle {

namespace {

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// ---- encoder ----

class Writer {
public:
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
            const auto r = std::to_chars(buf, buf + sizeof buf, *i);
            put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
        } else {
            const double d = std::get<double>(v);
            if (!std::isfinite(d)) {
                put("0.0");
                return;
            }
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

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : p_(bytes.data()), size_(bytes.size()) {}

    std::optional<FileList> list() {
        ws();
        if (!eat('[')) return std::nullopt;
        FileList out;
        ws();
        if (!eat(']')) {
            for (;;) {
                ws();
                FileListEntry e;
                if (!entry(e)) return std::nullopt;
                out.push_back(std::move(e));
                ws();
                if (eat(',')) continue;
                if (eat(']')) break;
                return std::nullopt;
            }
        }
        ws();
        if (pos_ != size_) return std::nullopt;
        return out;
    }

private:
    bool atEnd() const { return pos_ >= size_; }
    bool eat(char c) {
        if (!atEnd() && p_[pos_] == static_cast<unsigned char>(c)) {
            ++pos_;
            return true;
        }
        return false;
    }
    void ws() {
        while (!atEnd() && (p_[pos_] == ' ' || p_[pos_] == '\t' || p_[pos_] == '\n' || p_[pos_] == '\r')) ++pos_;
    }

    bool entry(FileListEntry& e) {
        if (!eat('{')) return false;
        ws();
        if (eat('}')) return true;
        for (;;) {
            ws();
            std::optional<FileListValue>* slot = key(e);
            if (!slot || slot->has_value()) return false;
            ws();
            if (!eat(':')) return false;
            ws();
            if (!value(*slot)) return false;
            ws();
            if (eat(',')) continue;
            return eat('}');
        }
    }

    // The member of `e` that the key names, or nullptr for any other key.
    std::optional<FileListValue>* key(FileListEntry& e) {
        if (!eat('"')) return nullptr;
        const std::size_t start = pos_;
        while (!atEnd() && p_[pos_] != '"') {
            if (p_[pos_] == '\\' || p_[pos_] < 0x20) return nullptr;
            ++pos_;
        }
        if (atEnd()) return nullptr;
        const std::string_view k(reinterpret_cast<const char*>(p_ + start), pos_ - start);
        ++pos_; // closing quote
        if (k == "file_name") return &e.file_name;
        if (k == "file_size") return &e.file_size;
        if (k == "play_url") return &e.play_url;
        if (k == "file_id") return &e.file_id;
        return nullptr;
    }

    bool value(std::optional<FileListValue>& slot) {
        if (atEnd()) return false;
        if (p_[pos_] == '"') {
            std::string s;
            if (!string(s)) return false;
            slot = std::move(s);
            return true;
        }
        return number(slot);
    }

    bool hex4(std::uint32_t& v) {
        if (size_ - pos_ < 4) return false;
        v = 0;
        for (int k = 0; k < 4; ++k) {
            const unsigned char c = p_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    bool string(std::string& out) {
        ++pos_; // opening quote
        for (;;) {
            // Copy a run of plain bytes at once.
            const unsigned char* run = p_ + pos_;
            const unsigned char* q = run;
            const unsigned char* end = p_ + size_;
            while (q < end && *q >= 0x20 && *q < 0x80 && *q != '"' && *q != '\\') ++q;
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(q - run));
            pos_ = static_cast<std::size_t>(q - p_);
            if (atEnd()) return false;
            const unsigned char c = p_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                const std::size_t n =
                    platform::utf8SequenceLength(std::string_view(reinterpret_cast<const char*>(p_), size_), pos_);
                if (n == 0) return false;
                out.append(reinterpret_cast<const char*>(p_ + pos_), n);
                pos_ += n;
                continue;
            }
            // Backslash escape.
            ++pos_;
            if (atEnd()) return false;
            const unsigned char e = p_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!hex4(cp)) return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false; // lone low surrogate
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (!eat('\\') || !eat('u') || !hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default: return false;
            }
        }
    }

    bool digits() {
        const std::size_t start = pos_;
        while (!atEnd() && p_[pos_] >= '0' && p_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }

    bool number(std::optional<FileListValue>& slot) {
        const std::size_t start = pos_;
        eat('-');
        if (eat('0')) {
            // a leading zero stands alone
        } else if (!atEnd() && p_[pos_] >= '1' && p_[pos_] <= '9') {
            digits();
        } else {
            return false;
        }
        bool real = false;
        if (eat('.')) {
            if (!digits()) return false;
            real = true;
        }
        if (eat('e') || eat('E')) {
            if (!eat('+')) eat('-');
            if (!digits()) return false;
            real = true;
        }
        const char* first = reinterpret_cast<const char*>(p_ + start);
        const char* last = reinterpret_cast<const char*>(p_ + pos_);
        if (real) {
            double d = 0;
            const auto r = std::from_chars(first, last, d);
            if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d)) return false;
            slot = d;
        } else {
            std::int64_t i = 0;
            const auto r = std::from_chars(first, last, i);
            if (r.ec != std::errc() || r.ptr != last) return false;
            slot = i;
        }
        return true;
    }

    const unsigned char* p_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

} // namespace

std::vector<std::uint8_t> FileListCodec::encode(const FileList& list) {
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
    w.put(']');
    return out;
}

std::optional<FileList> FileListCodec::decode(std::span<const std::uint8_t> bytes) {
    return Reader(bytes).list();
}

std::optional<FileList> FileListCodec::decode(std::string_view bytes) {
    return decode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

} // namespace corbelle
