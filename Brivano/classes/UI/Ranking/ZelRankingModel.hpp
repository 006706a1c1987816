// The ranking service's reply models: the two envelopes ("blocks" and "contents" of the
// top-level JSON object, each kept only when it is a JSON array), the blocks and
// entries they hold, and the filters that decide which are kept.
//
// Reading rules:
// - An envelope never fails: a top-level value that is not an object, a missing member
//   or one that is not an array leaves `list` absent.
// - A field of an element is taken only when the member is a JSON string; numbers,
//   booleans, null, arrays and objects count as absent. Elements that are not objects
//   are skipped.
// - Blocks are kept when `template` is exactly "text" or "poster"; entries when `rtype`
//   is exactly "douban_media", "baidu_media" or "baidu_soft". Order is kept; duplicates
//   all stay.
// - A built list is present and possibly empty.
//
// Threads: plain data; built on the HTTP client's completion queue and handed to the
// main queue whole, never shared while being filled.
#pragma once

#include "Corbelle/remote/ResponseObject.hpp"

#include <Poco/JSON/Array.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivano {

// One ranking block: a button of the navigation bar.
class rankingNaviListItem {
public:
    std::optional<std::string> block_id;
    std::optional<std::string> name;
    std::optional<std::string> brief;
    std::optional<std::string> description;
    std::optional<std::string> template_;  // "template": "text" or "poster"
};

// One ranking entry. `content_id` comes from the member "id".
class rankingContentListItem {
public:
    std::optional<std::string> content_id;
    std::optional<std::string> code;
    std::optional<std::string> rtype;
    std::optional<std::string> name;
    std::optional<std::string> release_date;
    std::optional<std::string> area;
    std::optional<std::string> poster;
    std::optional<std::string> extend;
    std::optional<std::string> url;
    std::optional<std::string> search_index;
    std::optional<std::string> trend;
};

using rankingNaviListItemPtr = std::shared_ptr<rankingNaviListItem>;
using rankingContentListItemPtr = std::shared_ptr<rankingContentListItem>;

// The kept blocks of one reply.
class rankingNaviListData {
public:
    std::optional<std::vector<rankingNaviListItemPtr>> list;
};

// The kept entries of one reply.
class rankingContentListData {
public:
    std::optional<std::vector<rankingContentListItemPtr>> list;
};

// The block-list reply: "blocks" when it is an array.
class rankingNaviEntity {
public:
    Poco::JSON::Array::Ptr list;  // null: absent

    static std::optional<rankingNaviEntity> fromResponse(const corbelle::HttpResponse& response,
                                                         const corbelle::Json& representation);
    // The kept blocks, in element order.
    rankingNaviListData filtered() const;
};

// The contents reply: "contents" when it is an array.
class rankingContentEntity {
public:
    Poco::JSON::Array::Ptr list;  // null: absent

    static std::optional<rankingContentEntity> fromResponse(const corbelle::HttpResponse& response,
                                                            const corbelle::Json& representation);
    // The kept entries, in element order.
    rankingContentListData filtered() const;
};

// One element read into a block or an entry (nothing for an element that is not an
// object), before filtering.
std::optional<rankingNaviListItem> readNaviItem(const corbelle::Json& element);
std::optional<rankingContentListItem> readContentItem(const corbelle::Json& element);
// The filters.
bool keepsBlock(const rankingNaviListItem& item);
bool keepsEntry(const rankingContentListItem& item);

} // namespace brivano
