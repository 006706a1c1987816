// Hot-word entities: the reply of the hot-word request and its poster entries. Only
// entries of rtype "media" (exactly) that carry a poster and a hot word are kept.
//
// Threads: plain data without locks (see "Corbelle/remote/ZelBaseEntity.hpp").
#pragma once

#include "Corbelle/remote/ZelBaseEntity.hpp"

#include <optional>
#include <string>
#include <vector>

namespace corbelle {

// One hot word. Keys "id", "code", "hotword", "rtype", "poster".
class ZelSearchHotEntity {
public:
    std::optional<std::string> id;
    std::optional<std::string> code;
    std::optional<std::string> hotword;  // the title shown
    std::optional<std::string> rtype;    // "media" for every kept entry
    std::optional<std::string> poster;   // address of the poster image

    // One "words" entry; string values only are read, other keys ignored.
    static ZelSearchHotEntity initWithJson(const Poco::JSON::Object& entry);
    static ZelSearchHotEntity initWithJson(const TextMap& entry);
};

// The hot-word reply: "retcode", "retmsg", "count" and the selected "words".
class ZelSearchHotResultEntity : public ZelBaseEntity {
public:
    std::optional<std::string> count;
    std::optional<std::vector<ZelSearchHotEntity>> words;

    static ZelSearchHotResultEntity initWithJson(const Json& reply);
};

}  // namespace corbelle
