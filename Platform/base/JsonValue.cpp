// Reading and writing the text form of JsonValue.
#include "base/JsonValue.hpp"

#include "base/JsonString.hpp"

#include <charconv>
#include <cmath>

namespace platform {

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

void writeDouble(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    out.append(text);
    // Keep it a double on the way back: "2" would read as an integer.
    if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

void indent(std::string& out, int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void writeValue(std::string& out, const JsonValue& v, int level) {
    switch (v.type()) {
    case JsonValue::Type::Null: out += "null"; break;
    case JsonValue::Type::Bool: out += *v.boolValue() ? "true" : "false"; break;
    case JsonValue::Type::Int: {
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, *v.intValue());
        out.append(buf, res.ptr);
        break;
    }
    case JsonValue::Type::Double: writeDouble(out, *v.doubleValue()); break;
    case JsonValue::Type::String: appendJsonString(out, *v.stringValue()); break;
    case JsonValue::Type::Array: {
        const auto& a = *v.arrayValue();
        if (a.empty()) {
            out += "[]";
            break;
        }
        out += '[';
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (i) out += ',';
            indent(out, level + 1);
            writeValue(out, a[i], level + 1);
        }
        indent(out, level);
        out += ']';
        break;
    }
    case JsonValue::Type::Object: {
        const auto& o = *v.objectValue();
        if (o.empty()) {
            out += "{}";
            break;
        }
        out += '{';
        bool first = true;
        for (const auto& [key, member] : o) {
            if (!first) out += ',';
            first = false;
            indent(out, level + 1);
            appendJsonString(out, key);
            out += ": ";
            writeValue(out, member, level + 1);
        }
        indent(out, level);
        out += '}';
        break;
    }
    }
}

bool writable(const JsonValue& v, int depth) {
    switch (v.type()) {
    case JsonValue::Type::Double: return std::isfinite(*v.doubleValue());
    case JsonValue::Type::String: return isValidUtf8(*v.stringValue());
    case JsonValue::Type::Array:
        if (depth >= JsonValue::kMaxDepth) return false;
        for (const auto& e : *v.arrayValue()) {
            if (!writable(e, depth + 1)) return false;
        }
        return true;
    case JsonValue::Type::Object:
        if (depth >= JsonValue::kMaxDepth) return false;
        for (const auto& [k, e] : *v.objectValue()) {
            if (!isValidUtf8(k) || !writable(e, depth + 1)) return false;
        }
        return true;
    default: return true;
    }
}

// Recursive-descent reader over the whole text; every failure returns false.
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    std::optional<JsonValue> document() {
        JsonValue v;
        skipSpace();
        if (!value(v, 0)) return std::nullopt;
        skipSpace();
        if (pos_ != s_.size()) return std::nullopt;
        return v;
    }

private:
    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
    }

    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    bool value(JsonValue& out, int depth) {
        if (pos_ >= s_.size()) return false;
        switch (s_[pos_]) {
        case 'n': out = nullptr; return literal("null");
        case 't': out = true; return literal("true");
        case 'f': out = false; return literal("false");
        case '"': {
            std::string str;
            if (!string(str)) return false;
            out = std::move(str);
            return true;
        }
        case '[': return array(out, depth + 1);
        case '{': return object(out, depth + 1);
        default: return number(out);
        }
    }

    bool digits() {
        const std::size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }

    bool number(JsonValue& out) {
        const std::size_t start = pos_;
        if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
        if (pos_ >= s_.size()) return false;
        if (s_[pos_] == '0') {
            ++pos_;
        } else if (!digits()) {
            return false;
        }
        bool integral = true;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            if (!digits()) return false;
            integral = false;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (!digits()) return false;
            integral = false;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + pos_;
        if (integral) {
            std::int64_t i;
            auto res = std::from_chars(first, last, i);
            if (res.ec == std::errc() && res.ptr == last) {
                out = i;
                return true;
            }
            // Too large for 64 bits: read it as a double below.
        }
        double d;
        auto res = std::from_chars(first, last, d);
        if (res.ec != std::errc() || res.ptr != last || !std::isfinite(d)) return false;
        out = d;
        return true;
    }

    bool hex4(std::uint32_t& out) {
        if (pos_ + 4 > s_.size()) return false;
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[pos_++];
            out <<= 4;
            if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    bool string(std::string& out) {
        ++pos_; // opening quote
        for (;;) {
            if (pos_ >= s_.size()) return false;
            const char c = s_[pos_];
            const auto u = static_cast<unsigned char>(c);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (u < 0x20) return false;
            if (u >= 0x80) {
                const std::size_t n = utf8SequenceLength(s_, pos_);
                if (n == 0) return false;
                out.append(s_.substr(pos_, n));
                pos_ += n;
                continue;
            }
            ++pos_;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) return false;
            const char e = s_[pos_++];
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
                std::uint32_t cp;
                if (!hex4(cp)) return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false; // low half alone
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low;
                    if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default: return false;
            }
        }
    }

    bool array(JsonValue& out, int depth) {
        if (depth > JsonValue::kMaxDepth) return false;
        ++pos_; // [
        JsonValue::Array a;
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            out = std::move(a);
            return true;
        }
        for (;;) {
            skipSpace();
            JsonValue element;
            if (!value(element, depth)) return false;
            a.push_back(std::move(element));
            skipSpace();
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] != ']') return false;
            ++pos_;
            out = std::move(a);
            return true;
        }
    }

    bool object(JsonValue& out, int depth) {
        if (depth > JsonValue::kMaxDepth) return false;
        ++pos_; // {
        JsonValue::Object o;
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            out = std::move(o);
            return true;
        }
        for (;;) {
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != '"') return false;
            std::string key;
            if (!string(key)) return false;
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != ':') return false;
            ++pos_;
            skipSpace();
            JsonValue member;
            if (!value(member, depth)) return false;
            o.insert_or_assign(std::move(key), std::move(member));
            skipSpace();
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] != '}') return false;
            ++pos_;
            out = std::move(o);
            return true;
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

} // namespace

std::optional<bool> JsonValue::boolValue() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b;
    return std::nullopt;
}

std::optional<std::int64_t> JsonValue::intValue() const {
    if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
    return std::nullopt;
}

std::optional<double> JsonValue::doubleValue() const {
    if (auto* d = std::get_if<double>(&v_)) return *d;
    return std::nullopt;
}

bool JsonValue::isWritable() const { return writable(*this, 0); }

std::string JsonValue::write() const {
    std::string out;
    writeValue(out, *this, 0);
    return out;
}

std::optional<JsonValue> JsonValue::parse(std::string_view text) { return Reader(text).document(); }

} // namespace platform
