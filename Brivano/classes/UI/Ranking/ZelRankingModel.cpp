// Envelope reading and the two filters.
#include "Brivano/classes/UI/Ranking/ZelRankingModel.hpp"

#include "Corbelle/remote/EntityJson.hpp"

namespace brivano {

namespace ej = corbelle::entity_json;

namespace {

// The member `key` of the top-level object when it is an array, else null.
Poco::JSON::Array::Ptr arrayMember(const corbelle::Json& representation, const char* key) {
    const Poco::JSON::Object* object = ej::asObject(representation);
    if (!object) return nullptr;
    const corbelle::Json* value = ej::member(*object, key);
    if (!value) return nullptr;
    // An array held by Poco's shared pointer is handed on as it is, so the envelope shares it with
    // the parsed reply and nothing is copied.
    if (value->type() == typeid(Poco::JSON::Array::Ptr)) return value->extract<Poco::JSON::Array::Ptr>();
    // Here only a plain pointer into the representation is at hand. The copy gives the envelope an
    // array of its own, which stays valid after the representation is gone.
    if (const Poco::JSON::Array* array = ej::asArray(*value)) return new Poco::JSON::Array(*array);
    return nullptr;
}

// Shared by both filtered() methods: `read` turns an element into an item or nothing, `keep`
// decides on the item read. Elements are visited in array order and appended, so the output keeps
// that order without the dropped ones.
template <class Item, class Read, class Keep>
std::optional<std::vector<std::shared_ptr<Item>>> build(const Poco::JSON::Array::Ptr& elements, Read read, Keep keep) {
    std::vector<std::shared_ptr<Item>> out;
    // A null array gives a present, empty list, so callers of filtered() need not tell an absent
    // member from one whose elements were all dropped.
    if (!elements) return out;
    for (const auto& element : *elements) {
        std::optional<Item> item = read(element);
        // The item is tested before it is moved into its shared pointer; after the move its
        // strings can no longer be relied on.
        if (item && keep(*item)) out.push_back(std::make_shared<Item>(std::move(*item)));
    }
    return out;
}

} // namespace

// Fails only for an element that is not an object. Missing fields stay absent in the item, and it
// is left to keepsBlock to reject one without a usable template.
std::optional<rankingNaviListItem> readNaviItem(const corbelle::Json& element) {
    const Poco::JSON::Object* object = ej::asObject(element);
    if (!object) return std::nullopt;
    rankingNaviListItem item;
    item.block_id = ej::text(*object, "block_id");
    item.name = ej::text(*object, "name");
    item.brief = ej::text(*object, "brief");
    item.description = ej::text(*object, "description");
    // The trailing underscore is needed because `template` is a C++ keyword; the JSON member has
    // none.
    item.template_ = ej::text(*object, "template");
    return item;
}

std::optional<rankingContentListItem> readContentItem(const corbelle::Json& element) {
    const Poco::JSON::Object* object = ej::asObject(element);
    if (!object) return std::nullopt;
    rankingContentListItem item;
    item.content_id = ej::text(*object, "id");
    item.code = ej::text(*object, "code");
    item.rtype = ej::text(*object, "rtype");
    item.name = ej::text(*object, "name");
    item.release_date = ej::text(*object, "release_date");
    item.area = ej::text(*object, "area");
    item.poster = ej::text(*object, "poster");
    item.extend = ej::text(*object, "extend");
    item.url = ej::text(*object, "url");
    item.search_index = ej::text(*object, "search_index");
    item.trend = ej::text(*object, "trend");
    return item;
}

// The comparison is exact and case-sensitive: "Poster" or an absent template drops the block.
bool keepsBlock(const rankingNaviListItem& item) {
    return item.template_ && (*item.template_ == "text" || *item.template_ == "poster");
}

// An absent rtype is tested first, so the optional is not read while empty.
bool keepsEntry(const rankingContentListItem& item) {
    return item.rtype && (*item.rtype == "douban_media" || *item.rtype == "baidu_media" || *item.rtype == "baidu_soft");
}

// The result holds a value even when "blocks" is missing; that case shows as a null `list`, which
// the request code checks before it filters.
std::optional<rankingNaviEntity> rankingNaviEntity::fromResponse(const corbelle::HttpResponse&,
                                                                 const corbelle::Json& representation) {
    rankingNaviEntity entity;
    entity.list = arrayMember(representation, "blocks");
    return entity;
}

// Builds new items from the stored array at each call and leaves the envelope unchanged.
rankingNaviListData rankingNaviEntity::filtered() const {
    rankingNaviListData data;
    data.list = build<rankingNaviListItem>(list, readNaviItem, [](const auto& i) { return keepsBlock(i); });
    return data;
}

std::optional<rankingContentEntity> rankingContentEntity::fromResponse(const corbelle::HttpResponse&,
                                                                       const corbelle::Json& representation) {
    rankingContentEntity entity;
    entity.list = arrayMember(representation, "contents");
    return entity;
}

rankingContentListData rankingContentEntity::filtered() const {
    rankingContentListData data;
    data.list = build<rankingContentListItem>(list, readContentItem, [](const auto& i) { return keepsEntry(i); });
    return data;
}

} // namespace brivano
