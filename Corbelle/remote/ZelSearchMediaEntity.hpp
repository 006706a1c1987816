// Media entities: the reply of the media request, its sites ("medialist") and each
// site's downloadable resources ("dllist"). Sites are never filtered; a site whose
// "dllist" breaks the list rule keeps an absent dllist and stays listed. Each resource
// takes its siteName from its site's "sitename", and its cacheurl from the key
// "cachurl" ("cacheurl" is not read).
//
// Threads: plain data without locks (see "Corbelle/remote/ZelBaseEntity.hpp").
#pragma once

#include "Corbelle/remote/ZelBaseEntity.hpp"

#include <optional>
#include <string>
#include <vector>

namespace corbelle {

// One downloadable resource. The addresses are kept exactly as received; nothing
// here opens them.
class ZelSearchMediaEntity {
public:
    std::optional<std::string> id;
    std::optional<std::string> code;
    std::optional<std::string> type;      // task kind: "bt", "magnet", "http", "ftp", "zel"
    std::optional<std::string> infohash;
    std::optional<std::string> name;
    std::optional<std::string> size;      // decimal integer text
    std::optional<std::string> cacheurl;  // from "cachurl"
    std::optional<std::string> referurl;
    std::optional<std::string> siteName;    // the enclosing site's sitename
    std::optional<std::string> backup_url;  // set only by the application

    // One "dllist" entry (siteName and backup_url stay absent).
    static ZelSearchMediaEntity initWithJson(const Poco::JSON::Object& entry);
    static ZelSearchMediaEntity initWithJson(const TextMap& entry);
};

// One site with its resources.
class ZelSearchMediaSiteEntity {
public:
    std::optional<std::string> siteid;
    std::optional<std::string> sitename;
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> referurl;
    std::optional<std::string> dlcount;
    std::optional<std::vector<ZelSearchMediaEntity>> dllist;
    bool isOpen = false;      // the group is shown opened
    bool isNeedOpen = false;  // the group is shown shortened

    // One "medialist" entry: values of any type; strings fill the texts, "dllist"
    // follows the list rule.
    static ZelSearchMediaSiteEntity initWithJson(const Poco::JSON::Object& entry);
    // A site from a text map (it can hold no dllist).
    static ZelSearchMediaSiteEntity initWithJson(const TextMap& entry);
};

// The media reply: status members, "keyword" and "medialist".
class ZelSearchMediaResultEntity : public ZelBaseEntity {
public:
    std::optional<std::string> keyword;
    std::optional<std::vector<ZelSearchMediaSiteEntity>> medialist;

    static ZelSearchMediaResultEntity initWithJson(const Json& reply);
};

}  // namespace corbelle
