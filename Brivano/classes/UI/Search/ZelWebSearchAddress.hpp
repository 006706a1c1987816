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
// The engine's pages are recognised by a host marker, a plain substring of their
// address: the setting "WebSearchMarker", or when it is unset, the host of
// "WebSearchHost" without scheme, port and its last dot label
// ("websearch.velmora.invalid" gives "websearch.velmora"). Its result pages end their
// titles with the setting "WebSearchTitleSuffix" (default "_百度搜索"). Before the first
// page, the address bar shows the engine's home address: the search base and "/".
//
// Threads: any thread (the user defaults are thread-safe).
#pragma once

#include <string>

namespace brivano {

// `url` with any user name and password before its host left out, the rest as given:
// what log lines and requests leaving the application carry of an address. The
// authority ends at the first "/", "?", "#" or "\" (which browsers read as "/").
std::string addressForLog(const std::string& url);

inline constexpr const char* kWebSearchHostKey = "WebSearchHost";
inline constexpr const char* kDefaultWebSearchHost = "websearch.velmora.invalid";
inline constexpr const char* kWebSearchMarkerKey = "WebSearchMarker";
inline constexpr const char* kWebSearchTitleSuffixKey = "WebSearchTitleSuffix";
inline constexpr const char* kDefaultWebSearchTitleSuffix = "_百度搜索";

// The search address for `name` (see above).
std::string webSearchAddress(const std::string& name);
// The marker of the engine's page addresses (see above); never empty.
std::string webSearchMarker();
// The suffix of the engine's result page titles (see above).
std::string webSearchTitleSuffix();
// The engine's home address (see above).
std::string webSearchHomeAddress();
// The host name of "WebSearchHost": without scheme, user, port and path
// ("http://127.0.0.1:8080" gives "127.0.0.1"); never empty.
std::string webSearchHostName();

}  // namespace brivano
