// links: corbelle
// Fuzz target of reply serialisation: any bytes as a reply body through the
// serialiser with the User model and with a model that walks the whole value, the
// printed form read back (it must read and print the same), and the JSON handler's
// result. No input may crash, hang or leak.
#include "Corbelle/remote/ResponseObject.hpp"
#include "Corbelle/remote/User.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using corbelle::Json;

// Counts every member and element; accepts objects with at least one member.
std::size_t walk(const Json& value) {
    if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
        std::size_t n = 1;
        const auto object = value.extract<Poco::JSON::Object::Ptr>();
        for (const auto& [key, member] : *object) n += key.size() + walk(member);
        return n;
    }
    if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
        std::size_t n = 1;
        const auto array = value.extract<Poco::JSON::Array::Ptr>();
        for (const auto& element : *array) n += walk(element);
        return n;
    }
    return 1;
}

struct Walker {
    std::size_t count = 0;
    static std::optional<Walker> fromResponse(const corbelle::HttpResponse&, const Json& json) {
        if (json.type() != typeid(Poco::JSON::Object::Ptr)) return std::nullopt;
        return Walker{walk(json)};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<std::string> body(std::string(reinterpret_cast<const char*>(data), size));
    corbelle::HttpResponse response;
    response.statusCode = 200;
    response.url = "http://127.0.0.1/v5/config/init";

    const auto user = corbelle::serializeResponseObject<corbelle::User>(response, body, std::nullopt);
    if (user.value() && user.value()->username() != "init") std::abort();
    const auto walker = corbelle::serializeResponseObject<Walker>(response, body, std::nullopt);

    // Whatever reads prints as compact JSON that reads back to the same print.
    const auto parsed = corbelle::readJson(body);
    if (const Json* value = std::get_if<Json>(&parsed)) {
        const std::string printed = corbelle::printJson(*value);
        const auto again = corbelle::readJson(printed);
        if (!std::holds_alternative<Json>(again)) std::abort();
        if (corbelle::printJson(std::get<Json>(again)) != printed) std::abort();
        // A value that did not become a model gives the prefixed reason.
        if (const auto* error = walker.error()) {
            if (error->kind() != corbelle::BackendError::Case::ObjectSerialization) std::abort();
            if (*error->reason() != corbelle::kObjectSerializationPrefix + printed) std::abort();
        }
    } else {
        if (!user.error() || user.error()->kind() != corbelle::BackendError::Case::JSONSerialization) std::abort();
    }
    return 0;
}
