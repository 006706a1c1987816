// The one-pass XML tokenizer of the UPnP client.
#include "libvelmora/upnp/xml_parse.hpp"

#include "libvelmora/utility/conversions.hpp"

#include <algorithm>
#include <cstring>

namespace libvelmora::upnp {
namespace {

using utility::is_space;

int length(char const* from, char const* to) { return static_cast<int>(to - from); }

// Errors travel through the same callback as tokens, with the message in place of the name. The
// length leaves out the terminating NUL.
void report_error(xml_callback const& callback, char const* message) {
    callback(parse_error, message, static_cast<int>(std::strlen(message)), nullptr, 0);
}

// Both pointers must have `n` readable bytes, as no terminator is looked for. The callers compare
// the remaining length first.
bool begins_no_case(char const* p, char const* prefix, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (utility::to_lower(p[i]) != utility::to_lower(prefix[i])) return false;
    }
    return true;
}

// The attributes of one tag, from the end of its name up to `attr_end`.
void parse_attributes(char const* p, char const* attr_end, xml_callback const& callback) {
    while (p < attr_end) {
        while (p < attr_end && is_space(*p)) ++p;
        if (p >= attr_end) return;
        char const* const name = p;
        while (p < attr_end && *p != '=' && !is_space(*p)) ++p;
        char const* const name_end = p;
        // The search starts after the name, so white space before the equals sign is skipped: in
        // `a = "1"` the name stays `a`.
        char const* const eq = std::find(p, attr_end, '=');
        // With no equals sign left, everything from this name to the end of the tag goes out as
        // one token.
        if (eq == attr_end) {
            callback(tag_content, name, length(name, attr_end), nullptr, 0);
            return;
        }
        p = eq + 1;
        while (p < attr_end && is_space(*p)) ++p;
        if (p >= attr_end || (*p != '\'' && *p != '"')) {
            report_error(callback, "unquoted attribute value");
            return;
        }
        // Only the same kind of quote closes the value, so `"it's"` keeps its apostrophe.
        char const quote = *p++;
        char const* const value = p;
        char const* const close = std::find(p, attr_end, quote);
        if (close == attr_end) {
            report_error(callback, "missing end quote on attribute");
            return;
        }
        callback(attribute, name, length(name, name_end), value, length(value, close));
        p = close + 1;
    }
}

}  // namespace

// Tokens are pointers into the input with a length, neither copied nor NUL-terminated, so a
// callback that keeps one depends on the buffer staying alive.
void xml_parse(char const* p, char const* const end, xml_callback const& callback) {
    while (p < end) {
        // Character data up to the next tag.
        char const* const text_start = p;
        auto const* lt = static_cast<char const*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
        p = lt ? lt : end;
        if (p != text_start) callback(text, text_start, length(text_start, p), nullptr, 0);
        if (p == end) return;
        ++p;

        // A CDATA section: its content is one text token.
        if (end - p > 8 && begins_no_case(p, "![CDATA[", 8)) {
            p += 8;
            char const* const start = p;
            while (p < end && !(p - start >= 2 && p[-2] == ']' && p[-1] == ']' && p[0] == '>')) ++p;
            if (p == end) {
                report_error(callback, "unexpected end of file");
                return;
            }
            // `p` stands on the closing ">", so stopping two bytes earlier drops the brackets: for
            // `ab]]>` the length is 4 - 2 = 2.
            callback(text, start, length(start, p - 2), nullptr, 0);
            ++p;
            continue;
        }

        // A tag: its name runs to ">" or white space, the tag itself to ">".
        char const* const s = p;
        while (p < end && *p != '>' && !is_space(*p)) ++p;
        char const* const name_end = p;
        while (p < end && *p != '>') ++p;
        if (p == end) {
            report_error(callback, "unexpected end of file");
            return;
        }
        char const* const gt = p;
        char const* attr_end = gt;
        int const name_len = length(s, name_end);

        if (*s == '/') {
            // The slash is counted in `name_len`: `</b>` has 2, which gives a name of length 1.
            callback(end_tag, s + 1, std::max(0, name_len - 1), nullptr, 0);
        } else if (gt > s && gt[-1] == '/') {
            attr_end = gt - 1;
            // In `<br/>` the scanned name is `br/`, 3 bytes, and the limit at the slash cuts it to
            // 2. In `<br />` it is already 2.
            callback(empty_tag, s, std::min(name_len, length(s, attr_end)), nullptr, 0);
        } else if (*s == '?' && gt[-1] == '?') {
            // In "<?>" both question marks are one byte: the name is empty, not negative.
            attr_end = gt - 1;
            // For `<?xml?>` the scan counts 5 bytes. Dropping the first leaves 4, and the limit at
            // the last question mark gives 3.
            callback(declaration, s + 1, std::max(0, std::min(name_len - 1, length(s + 1, attr_end))), nullptr,
                     0);
        } else if (gt - s > 5 && begins_no_case(s, "!--", 3) && gt[-1] == '-' && gt[-2] == '-') {
            callback(comment, s + 3, length(s + 3, gt - 2), nullptr, 0);
            // Comments skip the attribute pass, since their content is not name and value pairs.
            p = gt + 1;
            continue;
        } else {
            callback(start_tag, s, name_len, nullptr, 0);
        }

        // When the name ran up to the closing slash, `name_end` lies past `attr_end` and the loop
        // there does not start.
        parse_attributes(name_end, attr_end, callback);
        p = gt + 1;
    }
}

}  // namespace libvelmora::upnp
