// links: corbelle
// Fuzz target of the search result entities: the first byte picks one of the six
// result factories or the suggestion archive decoder, the rest is the reply text,
// read by Corbelle's JSON reader (nesting limited to kMaxJsonDepth). No input may
// crash, hang or leak, and the readers' promises hold on every input.
#include "Corbelle/remote/ResponseObject.hpp"
#include "Corbelle/remote/ZelSearchAppEntity.hpp"
#include "Corbelle/remote/ZelSearchHotEntity.hpp"
#include "Corbelle/remote/ZelSearchMediaEntity.hpp"
#include "Corbelle/remote/ZelSearchMindEntity.hpp"
#include "Corbelle/remote/ZelWebSnifferEntity.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned selector = data[0] % 7;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    using namespace corbelle;

    if (selector == 6) {
        // A decoded suggestion writes an archive that decodes to the same suggestion.
        const ZelSearchMindEntity s = ZelSearchMindEntity::initWithCoder(text);
        if (!s.isLoadPage) std::abort();
        const std::string archive = s.encodeWithCoder();
        const ZelSearchMindEntity back = ZelSearchMindEntity::initWithCoder(archive);
        if (back.name != s.name || back.id != s.id || back.rtype != s.rtype || back.release_date != s.release_date ||
            back.area != s.area || back.code != s.code)
            std::abort();
        return 0;
    }

    const auto parsed = readJson(text);
    const Json* reply = std::get_if<Json>(&parsed);
    if (!reply) return 0;
    switch (selector) {
    case 0: {
        const auto e = ZelSearchHotResultEntity::initWithJson(*reply);
        if (e.words)
            for (const auto& w : *e.words)
                if (w.rtype != "media" || !w.poster || !w.hotword) std::abort();
        break;
    }
    case 1:
        (void)ZelSearchAppResultEntity::initWithJson(*reply);
        break;
    case 2: {
        const auto e = ZelWebSnifferResultEntity::initWithJson(*reply);
        if (!e.resources) std::abort();
        for (const auto& r : *e.resources)
            if (r.type == "magnet" && (!r.infohash || r.infohash->empty())) std::abort();
        break;
    }
    case 3: {
        const auto e = ZelBTAddressEntity::initWithJson(*reply);
        if (e.resources) std::abort();
        break;
    }
    case 4: {
        const auto e = ZelSearchMindResultEntity::initWithJson(*reply);
        if (e.resourcelist)
            for (const auto& s : *e.resourcelist)
                if (!s.name || (s.rtype != "media" && s.rtype != "soft") || !s.isLoadPage) std::abort();
        break;
    }
    case 5: {
        const auto e = ZelSearchMediaResultEntity::initWithJson(*reply);
        if (e.medialist)
            for (const auto& site : *e.medialist) {
                if (site.isOpen || site.isNeedOpen) std::abort();
                if (site.dllist)
                    for (const auto& r : *site.dllist)
                        if (r.siteName != site.sitename || r.backup_url) std::abort();
            }
        break;
    }
    default:
        break;
    }
    (void)ZelBaseEntity().retmsgFormat();
    return 0;
}
