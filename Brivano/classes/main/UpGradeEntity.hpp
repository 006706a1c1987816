// UpGradeEntity: the upgrade check's reply model. Each field is the string at its key;
// a key that is missing or holds no string leaves its field absent, and `error` is
// true when any of the four is absent. A body that is not a JSON object gives no
// fields. The model always comes out (it is never rejected here).
//
// `size`: the installer's size in bytes when the reply declares one ("size", a positive
// JSON integer or a text of decimal digits); it bounds the installer download and is
// not needed for `error` to stay false.
//
// Threads: any (built on the HTTP client's reply thread).
#pragma once

#include "Corbelle/remote/ResponseObject.hpp"

#include <cstdint>
#include <optional>
#include <string>

class UpGradeEntity {
public:
    UpGradeEntity(const corbelle::HttpResponse& response, const corbelle::Json& json);
    static std::optional<UpGradeEntity> fromResponse(const corbelle::HttpResponse& response, const corbelle::Json& json);

    std::optional<std::string> version;
    std::optional<std::string> url;
    std::optional<std::string> flag;  // "none": nothing newer
    std::optional<std::string> info;  // release text, lines separated by "\n"
    std::optional<std::uint64_t> size; // declared installer size in bytes
    bool error = true;
};
