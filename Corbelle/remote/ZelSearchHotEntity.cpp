// Reading the hot-word reply and its entries.
#include "Corbelle/remote/ZelSearchHotEntity.hpp"

#include "Corbelle/remote/EntityJson.hpp"

namespace corbelle {

namespace {

using namespace entity_json;

constexpr TextKey<ZelSearchHotEntity> kWordKeys[] = {
    {"id", &ZelSearchHotEntity::id},           {"code", &ZelSearchHotEntity::code},
    {"hotword", &ZelSearchHotEntity::hotword}, {"rtype", &ZelSearchHotEntity::rtype},
    {"poster", &ZelSearchHotEntity::poster},
};

}  // namespace

ZelSearchHotEntity ZelSearchHotEntity::initWithJson(const Poco::JSON::Object& entry) {
    ZelSearchHotEntity e;
    readTexts(e, entry, kWordKeys);
    return e;
}

ZelSearchHotEntity ZelSearchHotEntity::initWithJson(const TextMap& entry) {
    ZelSearchHotEntity e;
    readTexts(e, entry, kWordKeys);
    return e;
}

ZelSearchHotResultEntity ZelSearchHotResultEntity::initWithJson(const Json& reply) {
    ZelSearchHotResultEntity result;
    const Poco::JSON::Object* object = asObject(reply);
    if (!object) return result;
    readStatus(result, *object);
    result.count = text(*object, "count");
    const auto entries = objectList(member(*object, "words"), ListShape::textObjects);
    if (!entries) return result;
    auto& words = result.words.emplace();
    for (const Poco::JSON::Object* entry : *entries) {
        ZelSearchHotEntity word = ZelSearchHotEntity::initWithJson(*entry);
        // A poster of a media title: presence is all that counts (an empty text too).
        if (word.rtype && *word.rtype == "media" && word.poster && word.hotword) words.push_back(std::move(word));
    }
    return result;
}

}  // namespace corbelle
