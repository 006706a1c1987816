// Reading and writing the text form of JsonValue.
#include "base/JsonValue.hpp"

#include "base/JsonScanner.hpp"
#include "base/JsonString.hpp"

#include <charconv>
#include <cmath>

namespace platform {

namespace {

// std::to_chars without a precision gives the shortest digits that read back to the same double,
// at most 24 characters, so the buffer always suffices. For example 1e21 becomes "1e+21" and stays
// as it is, while -0.0 becomes "-0" and then "-0.0", which keeps its sign.
void writeDouble(std::string& out, double d) {
    // JSON has no spelling for NaN or infinity, and to_chars would write "nan" or "inf" here.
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

// `level` is the indentation of the line on which the value starts. The caller has already written
// that indentation, so only the inner lines and the closing bracket are indented here. Each
// dereference of an accessor relies on the case having matched the type.
void writeValue(std::string& out, const JsonValue& v, int level) {
    switch (v.type()) {
    case JsonValue::Type::Null: out += "null"; break;
    case JsonValue::Type::Bool: out += *v.boolValue() ? "true" : "false"; break;
    case JsonValue::Type::Int: {
        // The longest int64, -9223372036854775808, takes 20 characters. to_chars writes no
        // terminator, so the text ends at res.ptr.
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, *v.intValue());
        out.append(buf, res.ptr);
        break;
    }
    case JsonValue::Type::Double: writeDouble(out, *v.doubleValue()); break;
    case JsonValue::Type::String: appendJsonString(out, *v.stringValue()); break;
    case JsonValue::Type::Array: {
        const auto& a = *v.arrayValue();
        // Without this case the closing indent would split an empty array over two lines.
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
        // The map iterates in key order, so equal objects give the same text whatever order their
        // members were inserted in.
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

// `depth` is the number of containers around `v`. The root has 0, so a container at depth 511 is
// the 512th level and passes, while one at depth 512 is refused even when empty. Reader counts the
// container itself, hence its test is `>` where this one is `>=`; both must allow the same
// nesting.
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
    explicit Reader(std::string_view text) : in_(text) {}

    // value() expects white space before it to be skipped already. The check at the end rejects
    // leftovers: "1 2" reads the 1, then finds the 2 and gives nullopt.
    std::optional<JsonValue> document() {
        JsonValue v;
        in_.skipSpace();
        if (!value(v, 0)) return std::nullopt;
        in_.skipSpace();
        if (!in_.atEnd()) return std::nullopt;
        return v;
    }

private:
    // Chooses by the first byte without consuming it; each branch reads its token from the start.
    // `depth` counts the containers already open. `out` means something only when the result is
    // true, since the literal branches assign it before the rest of the word is checked.
    bool value(JsonValue& out, int depth) {
        if (in_.atEnd()) return false;
        switch (in_.peek()) {
        case 'n': out = nullptr; return in_.literal("null");
        case 't': out = true; return in_.literal("true");
        case 'f': out = false; return in_.literal("false");
        case '"': {
            std::string str;
            if (!in_.string(str)) return false;
            out = std::move(str);
            return true;
        }
        case '[': return array(out, depth + 1);
        case '{': return object(out, depth + 1);
        default: {
            // An integer too large for 64 bits reads as a double.
            const auto number = in_.number(JsonScanner::WideIntegers::AsDouble);
            if (!number) return false;
            // The alternative held by the number selects the JsonValue constructor, so an integer
            // becomes Int and a double becomes Double.
            std::visit([&out](auto n) { out = n; }, *number);
            return true;
        }
        }
    }

    // `depth` includes this array. Testing it before anything is read bounds the recursion, and so
    // the stack: 512 nested brackets pass, the 513th fails.
    bool array(JsonValue& out, int depth) {
        if (depth > JsonValue::kMaxDepth) return false;
        in_.eat('[');
        JsonValue::Array a;
        in_.skipSpace();
        if (in_.eat(']')) {
            out = std::move(a);
            return true;
        }
        // After a comma the loop demands another value, so "[1,]" fails in value() at the bracket.
        // The empty array therefore needs its own exit above.
        for (;;) {
            in_.skipSpace();
            JsonValue element;
            if (!value(element, depth)) return false;
            a.push_back(std::move(element));
            in_.skipSpace();
            if (in_.eat(',')) continue;
            if (!in_.eat(']')) return false;
            out = std::move(a);
            return true;
        }
    }

    bool object(JsonValue& out, int depth) {
        if (depth > JsonValue::kMaxDepth) return false;
        in_.eat('{');
        JsonValue::Object o;
        in_.skipSpace();
        if (in_.eat('}')) {
            out = std::move(o);
            return true;
        }
        for (;;) {
            in_.skipSpace();
            // This also rejects a trailing comma: in {"a":1,} the byte after the comma is a brace,
            // not a quote.
            if (in_.atEnd() || in_.peek() != '"') return false;
            std::string key;
            if (!in_.string(key)) return false;
            in_.skipSpace();
            if (!in_.eat(':')) return false;
            in_.skipSpace();
            JsonValue member;
            if (!value(member, depth)) return false;
            // Plain insert would keep the first of two equal keys; with this, {"a":1,"a":2} yields
            // 2.
            o.insert_or_assign(std::move(key), std::move(member));
            in_.skipSpace();
            if (in_.eat(',')) continue;
            if (!in_.eat('}')) return false;
            out = std::move(o);
            return true;
        }
    }

    JsonScanner in_;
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

// The Reader lives only for this call, and the result owns its strings, so `text` need not outlive
// it.
std::optional<JsonValue> JsonValue::parse(std::string_view text) { return Reader(text).document(); }

} // namespace platform
