// Software entities: the reply of the software request and one software resource per
// "softlist" entry (every entry kept, in reply order).
//
// Threads: plain data without locks (see "Corbelle/remote/ZelBaseEntity.hpp").
#pragma once

#include "Corbelle/remote/ZelBaseEntity.hpp"

#include <optional>
#include <string>
#include <vector>

namespace corbelle {

// One software resource. Each text's key is its own name, except siteName, which is
// read from the all-lower-case "sitename" ("siteName" is not read).
class ZelSearchAppEntity {
public:
    std::optional<std::string> siteid;
    std::optional<std::string> siteName;
    std::optional<std::string> name;
    std::optional<std::string> id;
    std::optional<std::string> type;
    std::optional<std::string> refer_url;
    std::optional<std::string> os_version;
    std::optional<std::string> os_bit;
    std::optional<std::string> version;
    std::optional<std::string> release_date;
    std::optional<std::string> update_time;
    std::optional<std::string> size;          // display text, such as "12 MB"
    std::optional<std::string> download_url;  // kept exactly as received; nothing here opens it
    bool open = false;      // set by the sniffer screens while the row is unfolded
    bool isDetail = false;  // never read from a reply

    static ZelSearchAppEntity initWithJson(const Poco::JSON::Object& entry);
    static ZelSearchAppEntity initWithJson(const TextMap& entry);
};

// The software reply: status members and "softlist". `keyword` is never read.
class ZelSearchAppResultEntity : public ZelBaseEntity {
public:
    std::optional<std::string> keyword;
    std::optional<std::vector<ZelSearchAppEntity>> softlist;

    static ZelSearchAppResultEntity initWithJson(const Json& reply);
};

}  // namespace corbelle
