// Reading the suggestion reply, and the archived form of one suggestion.
#include "Corbelle/remote/ZelSearchMindEntity.hpp"

#include "Corbelle/remote/EntityJson.hpp"
#include "Corbelle/remote/ResponseObject.hpp"

#include <cstdio>

namespace corbelle {

namespace {

using namespace entity_json;
using E = ZelSearchMindEntity;

// Used for reply entries, while kArchiveKeys below serves the archive. Both list the same six
// fields, so a new field needs a row in each, or it is lost either from replies or from the search
// history.
constexpr TextKey<E> kMindKeys[] = {
    {"id", &E::id},     {"code", &E::code},     {"rtype", &E::rtype},
    {"name", &E::name}, {"release_date", &E::release_date}, {"area", &E::area},
};

// The archive's keys, in the order they are written.
constexpr TextKey<E> kArchiveKeys[] = {
    {"name", &E::name}, {"id", &E::id},     {"rtype", &E::rtype},
    {"release_date", &E::release_date}, {"area", &E::area}, {"code", &E::code},
};

// A JSON string literal: quote, backslash and control characters escaped, every other
// byte as it is.
void appendJsonString(std::string& out, std::string_view text) {
    // Works byte by byte, so the bytes of a multi-byte UTF-8 character, all 0x80 or above, pass
    // through unchanged.
    out.push_back('"');
    for (const char c : text) {
        // char may be signed; without the cast a byte such as 0xE4 would be negative, fall below
        // 0x20 and be escaped as a control character.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

}  // namespace

ZelSearchMindEntity ZelSearchMindEntity::initWithJson(const Poco::JSON::Object& entry) { return readItem(entry, kMindKeys); }

ZelSearchMindEntity ZelSearchMindEntity::initWithJson(const TextMap& entry) { return readItem(entry, kMindKeys); }

std::string ZelSearchMindEntity::encodeWithCoder() const {
    std::string out = "{";
    bool first = true;
    for (const auto& row : kArchiveKeys) {
        // The comma goes before every member but the first, so none trails after the last one.
        if (!first) out.push_back(',');
        first = false;
        appendJsonString(out, row.key);
        out.push_back(':');
        const auto& value = this->*(row.field);
        // An absent text and an empty one stay distinct: no area writes null, an empty area writes
        // "". The decoder restores the difference.
        if (value) appendJsonString(out, *value);
        else out += "null";
    }
    out.push_back('}');
    return out;
}

ZelSearchMindEntity ZelSearchMindEntity::initWithCoder(std::string_view archive) {
    ZelSearchMindEntity e;
    const auto parsed = readJson(std::string(archive));
    const Json* value = std::get_if<Json>(&parsed);
    // Text that does not parse, or parses to something other than an object, ends here or at the
    // next check with all texts absent and isLoadPage true.
    if (!value) return e;
    const Poco::JSON::Object* object = asObject(*value);
    if (!object) return e;
    // Members are found by key, so the order in the archive matters only for writing.
    readTexts(e, *object, kArchiveKeys);
    return e;
}

ZelSearchMindResultEntity ZelSearchMindResultEntity::initWithJson(const Json& reply) {
    ZelSearchMindResultEntity result;
    readReply(result, reply, [&](const Poco::JSON::Object& object) {
        result.keyword = text(object, "keyword");
        readList(
            result.resourcelist, object, "resourcelist", ListShape::textObjects,
            [](const Poco::JSON::Object& entry) { return ZelSearchMindEntity::initWithJson(entry); },
            [](const ZelSearchMindEntity& suggestion) {
                // The kind is tested first, with rtype checked before it is dereferenced. rtype
                // "soft" with a name is kept; the same entry without a name, or one with rtype
                // "Soft", is dropped. If nothing is left, requestSearchMind reports failure even
                // when the reply's status is a success.
                const bool kind = suggestion.rtype && (*suggestion.rtype == "media" || *suggestion.rtype == "soft");
                return kind && suggestion.name;
            });
    });
    return result;
}

}  // namespace corbelle
