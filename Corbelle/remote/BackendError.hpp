// BackendError: the error of reply serialisation. Five cases, each with one payload;
// as a general error value its code is the case's number (0 to 4) and its domain the
// qualified name of the type, "corbelle::BackendError".
//
// Threads: a plain value type.
#pragma once

#include "Corbelle/remote/HttpClient.hpp"

#include <string>
#include <system_error>
#include <variant>

namespace corbelle {

// The JSON reader's error: why the body is not readable as JSON.
struct JsonReadError {
    std::string message;
};

class BackendError {
public:
    enum class Case {
        Network = 0,              // payload: the transfer's HttpError
        DataSerialization = 1,    // payload: a reason (never produced in the system)
        JSONSerialization = 2,    // payload: the JSON reader's error
        ObjectSerialization = 3,  // payload: a reason
        XMLSerialization = 4,     // payload: an error (never produced in the system)
    };
    static constexpr const char* kDomain = "corbelle::BackendError";

    static BackendError network(HttpError error);
    static BackendError dataSerialization(std::string reason);
    static BackendError jsonSerialization(JsonReadError error);
    static BackendError objectSerialization(std::string reason);
    static BackendError xmlSerialization(std::error_code error);

    Case kind() const { return kind_; }
    // The case's number, 0 for Network up to 4 for XMLSerialization.
    int code() const { return static_cast<int>(kind_); }
    // "corbelle::BackendError".
    static std::string domain() { return kDomain; }
    // The same as a std::error_code, whose category is named by domain().
    std::error_code errorCode() const;

    // Payloads; each is null (or empty) unless the case carries it.
    const HttpError* networkError() const { return std::get_if<HttpError>(&payload_); }
    const JsonReadError* jsonError() const { return std::get_if<JsonReadError>(&payload_); }
    const std::string* reason() const { return std::get_if<std::string>(&payload_); }
    const std::error_code* xmlError() const { return std::get_if<std::error_code>(&payload_); }

    // One line: the case's name and its payload's text.
    std::string description() const;

private:
    using Payload = std::variant<HttpError, JsonReadError, std::string, std::error_code>;
    BackendError(Case kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Case kind_;
    Payload payload_;
};

const std::error_category& backendErrorCategory();

}  // namespace corbelle
