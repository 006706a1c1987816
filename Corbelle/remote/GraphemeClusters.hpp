// Counting user-perceived characters (Unicode extended grapheme clusters) in UTF-8 text,
// with utf8proc's stateful break rule (utf8proc 2.8: Unicode 15.0).
//
// A byte that does not start a valid UTF-8 sequence (a stray continuation byte, a lead
// byte whose sequence is cut short or malformed, an overlong or surrogate form) counts
// as one cluster of its own; the text after it starts a fresh cluster. Valid sequences
// are never split, and nothing past the end of the text is read.
//
// Threads: plain functions on the caller's thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace corbelle {

// The byte offsets at which the first `limit` clusters of `text` end (all of them when
// limit is not given), in order; the last one equals text.size() when the whole text
// was walked.
std::vector<std::size_t> graphemeClusterEnds(std::string_view text, std::size_t limit = static_cast<std::size_t>(-1));

// The first `count` clusters of `text`, taken whole, or nothing when the text holds
// fewer than `count` clusters.
std::optional<std::string_view> firstGraphemeClusters(std::string_view text, std::size_t count);

}  // namespace corbelle
