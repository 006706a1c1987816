// The JSON reading rules shared by the search result entity families (see
// "Corbelle/remote/ZelBaseEntity.hpp"): the text rule, the list rule and key tables that
// map member names onto text properties. Included by the entity sources only: it pulls
// in Poco JSON.
//
// Threads: plain functions on the caller's thread.
#pragma once

#include "Corbelle/remote/ZelBaseEntity.hpp"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corbelle::entity_json {

// One row of a key table: the member name and the text property it fills.
template <class E>
struct TextKey {
    const char* key;
    std::optional<std::string> E::*field;
};

// The object a value holds (a parsed object or one given by value), or null.
const Poco::JSON::Object* asObject(const Json& value);
// The array a value holds, or null.
const Poco::JSON::Array* asArray(const Json& value);
// The member `key` of an object, or null when it has none.
const Json* member(const Poco::JSON::Object& object, std::string_view key);
// The text rule: the member's string, or nothing for any other value or no member.
std::optional<std::string> text(const Poco::JSON::Object& object, std::string_view key);
std::optional<std::string> text(const TextMap& map, const char* key);

// Whether a list element is taken by the list rule.
enum class ListShape {
    textObjects,  // every element an object whose every value is a string
    anyObjects,   // every element an object (values of any type)
};
// The list rule: the elements of `value` when it is an array of the given shape,
// otherwise nothing.
std::optional<std::vector<const Poco::JSON::Object*>> objectList(const Json* value, ListShape shape);

// Fills the table's properties from an object's string members (one pass over the
// members; other members and non-string values are skipped).
template <class E, std::size_t N>
void readTexts(E& entity, const Poco::JSON::Object& object, const TextKey<E> (&table)[N]) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        const Json& value = it->second;
        if (value.type() != typeid(std::string)) continue;
        for (const auto& row : table) {
            if (it->first == row.key) {
                entity.*(row.field) = value.template extract<std::string>();
                break;
            }
        }
    }
}

// Fills the table's properties from a text map.
template <class E, std::size_t N>
void readTexts(E& entity, const TextMap& map, const TextKey<E> (&table)[N]) {
    for (const auto& row : table) entity.*(row.field) = text(map, row.key);
}

// The status members "retcode" and "retmsg" of a reply object.
void readStatus(ZelBaseEntity& entity, const Poco::JSON::Object& reply);

// An item entity read through its key table from an object or a text map.
template <class E, class Source, std::size_t N>
E readItem(const Source& source, const TextKey<E> (&table)[N]) {
    E entity;
    readTexts(entity, source, table);
    return entity;
}

// A reply: `result` unchanged unless the reply is an object; then its status members,
// then `rest(*object)` for what the reply kind adds.
template <class Result, class Rest>
void readReply(Result& result, const Json& reply, Rest rest) {
    const Poco::JSON::Object* object = asObject(reply);
    if (!object) return;
    readStatus(result, *object);
    rest(*object);
}

// The list rule on member `key`: each element read by `read` and kept when `keep` says
// so, into a list that is set whenever the member is such a list; `out` is left as it
// was otherwise.
template <class Item, class Read, class Keep>
void readList(std::optional<std::vector<Item>>& out, const Poco::JSON::Object& object, std::string_view key,
              ListShape shape, Read read, Keep keep) {
    const auto entries = objectList(member(object, key), shape);
    if (!entries) return;
    auto& list = out.emplace();
    list.reserve(entries->size());
    for (const Poco::JSON::Object* entry : *entries) {
        Item item = read(*entry);
        if (keep(item)) list.push_back(std::move(item));
    }
}

template <class Item, class Read>
void readList(std::optional<std::vector<Item>>& out, const Poco::JSON::Object& object, std::string_view key,
              ListShape shape, Read read) {
    readList(out, object, key, shape, read, [](const Item&) { return true; });
}

}  // namespace corbelle::entity_json
