/*
 * Builds the addresses of the web search page, and the texts derived from them, from user-defaults
 * settings with built-in defaults. Home address, search address, host name and fallback marker all
 * start from searchBase, so one host setting moves them together. Settings are read again on each
 * call, so a change takes effect without a restart. addressForLog stands apart and works on
 * whatever address it is given.
 */
#include "Brivano/classes/UI/Search/ZelWebSearchAddress.hpp"

#include "Corbelle/remote/HttpClient.hpp"

#include "base/UserDefaults.hpp"

namespace brivano {

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string searchBase() {
    std::string host = platform::UserDefaults::standard().string(kWebSearchHostKey).value_or(kDefaultWebSearchHost);
    if (host.empty()) host = kDefaultWebSearchHost;
    // Callers append "/" or "/s?wd=", so one trailing slash is dropped to avoid a double one.
    if (!host.empty() && host.back() == '/') host.pop_back();
    if (startsWith(host, "http://") || startsWith(host, "https://")) return host;
    return "https://" + host;
}

std::string webSearchSetting(const char* key) {
    return platform::UserDefaults::standard().string(key).value_or("");
}

}  // namespace

std::string webSearchMarker() {
    if (std::string marker = webSearchSetting(kWebSearchMarkerKey); !marker.empty()) return marker;
    std::string host = searchBase();
    host.erase(0, host.find("//") + 2);
    // Without a port ("host:port", "[v6]:port") and the last dot label.
    if (const auto colon = host.rfind(':'); colon != std::string::npos && host.find(']', colon) == std::string::npos)
        host.erase(colon);
    if (const auto dot = host.rfind('.'); dot != std::string::npos && dot > 0) host.erase(dot);
    return host.empty() ? std::string(kDefaultWebSearchHost) : host;
}

std::string webSearchTitleSuffix() {
    std::string suffix = webSearchSetting(kWebSearchTitleSuffixKey);
    return suffix.empty() ? std::string(kDefaultWebSearchTitleSuffix) : suffix;
}

std::string webSearchHostName() {
    std::string host = searchBase();
    host.erase(0, host.find("//") + 2);
    if (const auto slash = host.find_first_of("/?#"); slash != std::string::npos) host.erase(slash);
    if (const auto at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
    // A bracketed IPv6 host contains colons itself, so it is cut after "]" rather than at the last
    // colon.
    if (!host.empty() && host.front() == '[') {
        if (const auto close = host.find(']'); close != std::string::npos) host.erase(close + 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string::npos) {
        host.erase(colon);
    }
    return host.empty() ? std::string(kDefaultWebSearchHost) : host;
}

std::string addressForLog(const std::string& url) {
    const std::size_t mark = url.find("://");
    if (mark == std::string::npos) return url;
    const std::size_t start = mark + 3;
    const std::size_t end = url.find_first_of("/?#\\", start);
    const std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t at = authority.rfind('@');
    if (at == std::string::npos) return url;
    return url.substr(0, start) + authority.substr(at + 1) + (end == std::string::npos ? "" : url.substr(end));
}

std::string webSearchHomeAddress() { return searchBase() + "/"; }

std::string webSearchAddress(const std::string& name) {
    return searchBase() + "/s?wd=" + corbelle::HttpClient::percentEncode(name + "BT下载");
}

}  // namespace brivano
