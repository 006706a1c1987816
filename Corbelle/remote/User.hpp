// User: the reply model of the configuration init request ("/v5/config/init").
// Seven read-only texts: `username` is the last path component of the response's
// URL; the other six are the top-level JSON members of the same names, each of which
// must be a JSON string (no number is turned into text).
//
// Threads: a plain value type.
#pragma once

#include "Corbelle/remote/ResponseObject.hpp"

#include <optional>
#include <string>

namespace corbelle {

class User {
public:
    // The reply's User; nothing when the response has no URL, the value is not an
    // object, or one of the six members is missing or not a string.
    static std::optional<User> fromResponse(const HttpResponse& response, const Json& representation);

    const std::string& username() const { return username_; }
    const std::string& download() const { return download_; }
    const std::string& ia() const { return ia_; }
    const std::string& play() const { return play_; }
    const std::string& retcode() const { return retcode_; }
    const std::string& retmsg() const { return retmsg_; }
    const std::string& uc() const { return uc_; }

    // "User(username: ..., download: ..., ...)" with the texts quoted.
    std::string description() const;

    // The last path component of a URL, percent-decoded ("init" for
    // "http://host/v5/config/init?x"); empty when the URL has no path.
    static std::string lastPathComponent(const std::string& url);

private:
    User() = default;

    std::string username_;
    std::string download_;
    std::string ia_;
    std::string play_;
    std::string retcode_;
    std::string retmsg_;
    std::string uc_;
};

static_assert(ResponseObjectSerializable<User>);

}  // namespace corbelle
