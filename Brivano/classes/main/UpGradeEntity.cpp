// The upgrade reply's four strings.
#include "Brivano/classes/main/UpGradeEntity.hpp"

#include "Corbelle/remote/EntityJson.hpp"

UpGradeEntity::UpGradeEntity(const corbelle::HttpResponse&, const corbelle::Json& json) {
    if (const Poco::JSON::Object* object = corbelle::entity_json::asObject(json)) {
        version = corbelle::entity_json::text(*object, "version");
        url = corbelle::entity_json::text(*object, "url");
        flag = corbelle::entity_json::text(*object, "flag");
        info = corbelle::entity_json::text(*object, "info");
    }
    error = !version || !url || !flag || !info;
}

std::optional<UpGradeEntity> UpGradeEntity::fromResponse(const corbelle::HttpResponse& response,
                                                         const corbelle::Json& json) {
    return UpGradeEntity(response, json);
}
