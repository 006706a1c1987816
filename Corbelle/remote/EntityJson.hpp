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

}  // namespace corbelle::entity_json
