#include "Brivano/classes/UI/Search/ZelWebSearchAddress.hpp"

#include "Corbelle/remote/HttpClient.hpp"

#include "base/UserDefaults.hpp"

namespace brivano {

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string searchBase() {
    std::string host = platform::UserDefaults::standard().string(kWebSearchHostKey).value_or(kDefaultWebSearchHost);
    if (host.empty()) host = kDefaultWebSearchHost;
    if (!host.empty() && host.back() == '/') host.pop_back();
    if (startsWith(host, "http://") || startsWith(host, "https://")) return host;
    return "https://" + host;
}

}  // namespace

std::string webSearchAddress(const std::string& name) {
    return searchBase() + "/s?wd=" + corbelle::HttpClient::percentEncode(name + "BT下载");
}

}  // namespace brivano
