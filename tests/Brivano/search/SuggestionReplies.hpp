// The suggestion path of the search service and its replies as the search stand-in is
// scripted with them: for the search box's fixture and the tests of the application
// that script the stand-in's suggestions.
#pragma once

#include "Corbelle/remote/ResponseObject.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <string>
#include <vector>

namespace brivano_test {

inline constexpr const char* kCuewordPath = "/v2/btsync/cueword";

// A suggestion reply: retcode "200" and one media entry per name (code "c" + name).
inline std::string cuewordBody(const std::vector<std::string>& names, const std::string& retcode = "200") {
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    for (const auto& name : names) {
        Poco::JSON::Object::Ptr o = new Poco::JSON::Object;
        o->set("id", "1");
        o->set("code", "c" + name);
        o->set("rtype", "media");
        o->set("name", name);
        o->set("release_date", "2020");
        o->set("area", "cn");
        list->add(o);
    }
    Poco::JSON::Object top;
    top.set("retcode", retcode);
    top.set("retmsg", "ok");
    top.set("keyword", "");
    top.set("resourcelist", list);
    return corbelle::printJson(corbelle::Json(top));
}

}  // namespace brivano_test
