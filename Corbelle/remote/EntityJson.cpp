// The text and list rules of the search result entities over Poco JSON values.
#include "Corbelle/remote/EntityJson.hpp"

namespace corbelle::entity_json {

// Poco can hold an object through a shared pointer or by value, and extract() throws on a type
// mismatch, so the type is tested first. The result is borrowed: it is valid only while the JSON
// value that holds it lives.
const Poco::JSON::Object* asObject(const Json& value) {
    const auto& type = value.type();
    if (type == typeid(Poco::JSON::Object::Ptr)) return value.extract<Poco::JSON::Object::Ptr>().get();
    if (type == typeid(Poco::JSON::Object)) return &value.extract<Poco::JSON::Object>();
    return nullptr;
}

const Poco::JSON::Array* asArray(const Json& value) {
    const auto& type = value.type();
    if (type == typeid(Poco::JSON::Array::Ptr)) return value.extract<Poco::JSON::Array::Ptr>().get();
    if (type == typeid(Poco::JSON::Array)) return &value.extract<Poco::JSON::Array>();
    return nullptr;
}

// Returns a pointer into the object, so it must not outlive the object or a change to that member.
const Json* member(const Poco::JSON::Object& object, std::string_view key) {
    // Members are kept sorted by name: stop at the first name past the key.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const int order = std::string_view(it->first).compare(key);
        if (order == 0) return &it->second;
        if (order > 0) break;
    }
    return nullptr;
}

std::optional<std::string> text(const Poco::JSON::Object& object, std::string_view key) {
    const Json* value = member(object, key);
    // Nothing is converted: a member holding the number 0 gives nothing, while the string "0"
    // gives "0".
    if (!value || value->type() != typeid(std::string)) return std::nullopt;
    return value->extract<std::string>();
}

std::optional<std::string> text(const TextMap& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

std::optional<std::vector<const Poco::JSON::Object*>> objectList(const Json* value, ListShape shape) {
    if (!value) return std::nullopt;
    const Poco::JSON::Array* array = asArray(*value);
    // An empty array passes and gives an empty list, which callers can tell from the nothing
    // returned for a missing member or another type.
    if (!array) return std::nullopt;
    std::vector<const Poco::JSON::Object*> elements;
    elements.reserve(array->size());
    for (auto it = array->begin(); it != array->end(); ++it) {
        const Poco::JSON::Object* element = asObject(*it);
        // One unfit element rejects the whole list rather than being skipped. Under textObjects an
        // element without members passes, as it has no value to refuse.
        if (!element) return std::nullopt;
        if (shape == ListShape::textObjects) {
            for (auto m = element->begin(); m != element->end(); ++m) {
                if (m->second.type() != typeid(std::string)) return std::nullopt;
            }
        }
        elements.push_back(element);
    }
    return elements;
}

void readStatus(ZelBaseEntity& entity, const Poco::JSON::Object& reply) {
    // Both fields are assigned unconditionally, so a member that is missing or not a string clears
    // what the entity held before.
    entity.retcode = text(reply, "retcode");
    entity.retmsg = text(reply, "retmsg");
}

}  // namespace corbelle::entity_json
