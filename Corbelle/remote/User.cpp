// User's construction from a reply and the URL's last path component.
#include "Corbelle/remote/User.hpp"

#include "Corbelle/common/PercentDecode.hpp"

#include <Poco/JSON/Object.h>

namespace corbelle {

namespace {

// The member's text when it is a JSON string.
std::optional<std::string> stringMember(const Poco::JSON::Object& object, const std::string& key) {
    // A missing key, a JSON null and a value of another type all give nothing, so a retcode of 200
    // without quotes is refused while an empty string is accepted.
    if (!object.has(key)) return std::nullopt;
    const Json value = object.get(key);
    if (value.isEmpty() || value.type() != typeid(std::string)) return std::nullopt;
    return value.extract<std::string>();
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

std::string User::lastPathComponent(const std::string& url) {
    std::string_view rest(url);
    // The query and fragment go first, so a slash or "://" inside them cannot be taken for part of
    // the path.
    rest = rest.substr(0, rest.find_first_of("?#"));
    const auto scheme = rest.find("://");
    if (scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
        const auto slash = rest.find('/');
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
    if (rest.empty()) return {};
    // A path of slashes alone was trimmed to one, which is returned as it is; the split below
    // would give an empty text.
    if (rest == "/") return "/";
    const auto last = rest.rfind('/');
    // Decoding comes after the split, so an encoded slash (%2F) stays inside its component.
    return percentDecode(last == std::string_view::npos ? rest : rest.substr(last + 1));
}

std::optional<User> User::fromResponse(const HttpResponse& response, const Json& representation) {
    if (response.url.empty()) return std::nullopt;
    // Checked before extract(), which throws when the held type differs.
    if (representation.type() != typeid(Poco::JSON::Object::Ptr)) return std::nullopt;
    const auto object = representation.extract<Poco::JSON::Object::Ptr>();
    if (!object) return std::nullopt;

    User user;
    user.username_ = lastPathComponent(response.url);
    // fields and keys are paired by index, so a new member needs an entry at the same place in
    // both arrays and a higher loop bound.
    std::string* fields[] = {&user.download_, &user.ia_, &user.play_, &user.retcode_, &user.retmsg_, &user.uc_};
    const char* keys[] = {"download", "ia", "play", "retcode", "retmsg", "uc"};
    for (std::size_t i = 0; i < 6; ++i) {
        auto text = stringMember(*object, keys[i]);
        // One unfit member rejects the whole reply; the partly filled user is dropped and never
        // reaches the caller.
        if (!text) return std::nullopt;
        *fields[i] = std::move(*text);
    }
    return user;
}

std::string User::description() const {
    return "User(username: " + quoted(username_) + ", download: " + quoted(download_) + ", ia: " + quoted(ia_) +
           ", play: " + quoted(play_) + ", retcode: " + quoted(retcode_) + ", retmsg: " + quoted(retmsg_) +
           ", uc: " + quoted(uc_) + ")";
}

}  // namespace corbelle
