// The address of the outside web search engine's results for a search entity's name:
// base + "/s?wd=" + the name followed by "BT下载", that text percent-encoded as one query
// value (every byte outside A-Z a-z 0-9 - . _ ~ becomes %XX of its UTF-8 bytes), so a
// name's "&", "=", "+" or "#" reach the engine as part of the words searched.
//
// The base comes from the user-defaults setting "WebSearchHost", read at each call:
// "host[:port]" is reached over https, "https://host[:port]" as given, and
// "http://host[:port]" stays plain http (tests). Its default,
// "websearch.velmora.invalid", is never looked up.
//
// Threads: any thread (the user defaults are thread-safe).
#pragma once

#include <string>

namespace brivano {

inline constexpr const char* kWebSearchHostKey = "WebSearchHost";
inline constexpr const char* kDefaultWebSearchHost = "websearch.velmora.invalid";

// The search address for `name` (see above).
std::string webSearchAddress(const std::string& name);

}  // namespace brivano
