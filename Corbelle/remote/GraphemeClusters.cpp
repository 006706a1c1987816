// Extended grapheme cluster boundaries over UTF-8 text through utf8proc.
#include "Corbelle/remote/GraphemeClusters.hpp"

#include <utf8proc.h>

namespace corbelle {

namespace {

// Walks `text` cluster by cluster and calls onEnd(offset) at each cluster end until it
// returns false or the text ends.
template <class OnEnd>
void walkClusters(std::string_view text, OnEnd&& onEnd) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const std::size_t size = text.size();
    std::size_t pos = 0;
    bool open = false;              // a cluster of valid code points is running
    utf8proc_int32_t previous = 0;  // its last code point
    utf8proc_int32_t state = 0;     // utf8proc's break state for the running cluster
    while (pos < size) {
        utf8proc_int32_t cp = -1;
        const utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, static_cast<utf8proc_ssize_t>(size - pos), &cp);
        if (n <= 0 || cp < 0) {
            // An invalid byte: close what runs, then the byte is a cluster on its own.
            if (open && !onEnd(pos)) return;
            open = false;
            state = 0;
            ++pos;
            if (!onEnd(pos)) return;
            continue;
        }
        if (open && utf8proc_grapheme_break_stateful(previous, cp, &state)) {
            if (!onEnd(pos)) return;
        }
        if (!open) state = 0;
        open = true;
        previous = cp;
        pos += static_cast<std::size_t>(n);
    }
    if (open) onEnd(pos);
}

}  // namespace

std::vector<std::size_t> graphemeClusterEnds(std::string_view text, std::size_t limit) {
    std::vector<std::size_t> ends;
    if (limit == 0) return ends;
    walkClusters(text, [&](std::size_t end) {
        ends.push_back(end);
        return ends.size() < limit;
    });
    return ends;
}

std::optional<std::string_view> firstGraphemeClusters(std::string_view text, std::size_t count) {
    if (count == 0) return text.substr(0, 0);
    std::size_t seen = 0;
    std::size_t last = 0;
    walkClusters(text, [&](std::size_t end) {
        last = end;
        return ++seen < count;
    });
    if (seen < count) return std::nullopt;
    return text.substr(0, last);
}

}  // namespace corbelle
