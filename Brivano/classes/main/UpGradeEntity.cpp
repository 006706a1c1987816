// The upgrade reply's four strings and its declared installer size.
#include "Brivano/classes/main/UpGradeEntity.hpp"

#include "Corbelle/remote/EntityJson.hpp"

#include <Poco/Exception.h>

namespace {

// A positive byte count: a JSON integer, or a text of 1 to 19 decimal digits.
std::optional<std::uint64_t> declaredSize(const Poco::JSON::Object& object) {
    const corbelle::Json* value = corbelle::entity_json::member(object, "size");
    // A JSON null counts as no declaration, like a missing key.
    if (!value || value->isEmpty()) return std::nullopt;
    try {
        if (value->isInteger()) {
            const Poco::Int64 n = value->convert<Poco::Int64>();
            if (n > 0) return static_cast<std::uint64_t>(n);
            return std::nullopt;
        }
        if (!value->isString()) return std::nullopt;
        const std::string text = value->extract<std::string>();
        // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of
        // 18446744073709551615, so the sum below cannot overflow and needs no check.
        if (text.empty() || text.size() > 19) return std::nullopt;
        std::uint64_t n = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return std::nullopt;
            // "120" builds up as 1, 12, 120. A sign, space or decimal point has already ended the
            // function above.
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // A text of zeros only, such as "000", falls through and declares nothing.
        if (n > 0) return n;
    } catch (const Poco::Exception&) {
        // A value that does not convert declares nothing.
    }
    return std::nullopt;
}

} // namespace

UpGradeEntity::UpGradeEntity(const corbelle::HttpResponse&, const corbelle::Json& json) {
    // For any other JSON value the fields stay absent, and the line after the block sets error to
    // true.
    if (const Poco::JSON::Object* object = corbelle::entity_json::asObject(json)) {
        version = corbelle::entity_json::text(*object, "version");
        url = corbelle::entity_json::text(*object, "url");
        flag = corbelle::entity_json::text(*object, "flag");
        info = corbelle::entity_json::text(*object, "info");
        size = declaredSize(*object);
    }
    // size is left out on purpose of this rule: a reply without it is still complete.
    error = !version || !url || !flag || !info;
}

std::optional<UpGradeEntity> UpGradeEntity::fromResponse(const corbelle::HttpResponse& response,
                                                         const corbelle::Json& json) {
    return UpGradeEntity(response, json);
}
