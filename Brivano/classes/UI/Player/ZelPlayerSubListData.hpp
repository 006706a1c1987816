// The subtitle service's reply and the list the player's subtitle views use.
//
// subtitleEntity is read from the reply's top-level JSON object: "autoload" when it is
// a JSON string, "sublist" when it is an array (kept raw); anything else leaves the
// field absent, and a reply that is no object at all still gives an entity.
// ZelPlayerSubListData is the typed list built from it: `autoload` copied, one
// ZelPlayerSubListItem per element of "sublist" in reply order, each field taken only
// from a JSON string (a number, say, leaves it absent). The list is present and empty
// when the reply had none.
//
// Threads: plain data; built on the HTTP client's completion queue and handed to the
// main queue whole.
#pragma once

#include "Corbelle/remote/ResponseObject.hpp"

#include <Poco/JSON/Array.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZelPlayerSubListItem {
public:
    std::optional<std::string> sub_ID;   // "id"
    std::optional<std::string> sub_code; // "code"
    std::optional<std::string> sub_name; // "name"
    std::optional<std::string> sub_type; // "type"
    std::optional<std::string> language; // "language"
    std::optional<std::string> charset;  // "charset"
    std::optional<std::string> sub_size; // "size"
    std::optional<std::string> sub_url;  // "url"
};

using ZelPlayerSubListItemPtr = std::shared_ptr<ZelPlayerSubListItem>;

class ZelPlayerSubListData {
public:
    std::optional<std::string> autoload;
    std::optional<std::vector<ZelPlayerSubListItemPtr>> sublist;
};

class subtitleEntity {
public:
    std::optional<std::string> autoload;
    Poco::JSON::Array::Ptr sublist; // null: absent

    static std::optional<subtitleEntity> fromResponse(const corbelle::HttpResponse& response,
                                                      const corbelle::Json& representation);
    // The typed list of this reply.
    ZelPlayerSubListData subListData() const;
};
