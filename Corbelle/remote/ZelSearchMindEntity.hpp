// Suggestion entities: the reply of the suggestion ("cueword") request and one
// suggestion per kept "resourcelist" entry (rtype "media" or "soft", exactly, with a
// name), and the archived form of a suggestion that the search history keeps.
//
// Archived form (encodeWithCoder / initWithCoder): one compact JSON object text with
// exactly the six keys "name", "id", "rtype", "release_date", "area", "code", in this
// order; each value is the property's string, or null when the property is absent.
// isLoadPage is not written and is true after decoding. The decoder reads any JSON
// object: a string under a key becomes the property, anything else (null, a number, a
// missing key) leaves it absent; a text that is not a JSON object gives an empty
// suggestion.
//
// Threads: plain data without locks (see "Corbelle/remote/ZelBaseEntity.hpp").
#pragma once

#include "Corbelle/remote/ZelBaseEntity.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corbelle {

// One suggestion: a media or software title to search for. Keys "id", "code",
// "rtype", "name", "release_date", "area".
class ZelSearchMindEntity {
public:
    std::optional<std::string> id;
    std::optional<std::string> code;
    std::optional<std::string> rtype;  // "media" or "soft" for every suggestion of a reply
    std::optional<std::string> name;
    std::optional<std::string> release_date;
    std::optional<std::string> area;
    bool isLoadPage = true;  // the result page asks for the sources while true

    static ZelSearchMindEntity initWithJson(const Poco::JSON::Object& entry);
    static ZelSearchMindEntity initWithJson(const TextMap& entry);

    // The archived form (see above).
    std::string encodeWithCoder() const;
    static ZelSearchMindEntity initWithCoder(std::string_view archive);
};

// The suggestion reply: status members, "keyword" and the kept "resourcelist".
class ZelSearchMindResultEntity : public ZelBaseEntity {
public:
    std::optional<std::string> keyword;
    std::optional<std::vector<ZelSearchMindEntity>> resourcelist;

    static ZelSearchMindResultEntity initWithJson(const Json& reply);
};

}  // namespace corbelle
