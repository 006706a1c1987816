// Reading the subtitle reply and building its typed list.
#include "Brivano/classes/UI/Player/ZelPlayerSubListData.hpp"

#include "Corbelle/remote/EntityJson.hpp"

namespace ej = corbelle::entity_json;

// Never returns an empty optional: a reply that is not an object gives an entity whose fields are
// all absent, so callers cannot tell it from an empty object.
std::optional<subtitleEntity> subtitleEntity::fromResponse(const corbelle::HttpResponse&,
                                                           const corbelle::Json& representation) {
    subtitleEntity entity;
    const Poco::JSON::Object* object = ej::asObject(representation);
    if (!object) return entity;
    entity.autoload = ej::text(*object, "autoload");
    if (const corbelle::Json* value = ej::member(*object, "sublist")) {
        // An array held by Ptr is shared with the parsed reply without copying. Otherwise only a
        // plain pointer is at hand, so the elements are copied into a new array that the entity
        // owns.
        if (value->type() == typeid(Poco::JSON::Array::Ptr)) entity.sublist = value->extract<Poco::JSON::Array::Ptr>();
        else if (const Poco::JSON::Array* array = ej::asArray(*value)) entity.sublist = new Poco::JSON::Array(*array);
    }
    return entity;
}

ZelPlayerSubListData subtitleEntity::subListData() const {
    ZelPlayerSubListData data;
    data.autoload = autoload;
    // Done before the null test, so a reply without a list still yields an empty list rather than
    // an unset one.
    data.sublist.emplace();
    if (!sublist) return data;
    for (const auto& element : *sublist) {
        // One item is made per element, whatever its type, so positions in the typed list match
        // those in the reply. The item pointers are never null here.
        auto item = std::make_shared<ZelPlayerSubListItem>();
        // An element that is not an object still counts as an entry, with no fields.
        if (const Poco::JSON::Object* o = ej::asObject(element)) {
            // Each field is read on its own, so one that is absent does not affect the others.
            item->sub_ID = ej::text(*o, "id");
            item->sub_code = ej::text(*o, "code");
            item->sub_name = ej::text(*o, "name");
            item->sub_type = ej::text(*o, "type");
            item->language = ej::text(*o, "language");
            item->charset = ej::text(*o, "charset");
            item->sub_size = ej::text(*o, "size");
            item->sub_url = ej::text(*o, "url");
        }
        data.sublist->push_back(std::move(item));
    }
    return data;
}
