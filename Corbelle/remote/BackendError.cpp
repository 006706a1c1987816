// BackendError's factories, its error category and its printed form.
#include "Corbelle/remote/BackendError.hpp"

namespace corbelle {

namespace {

// The numbers must stay in step with BackendError::Case, since description() passes code()
// straight in. The default is needed because a std::error_code of this category can carry any
// integer.
const char* caseName(int value) {
    switch (value) {
    case 0: return "Network";
    case 1: return "DataSerialization";
    case 2: return "JSONSerialization";
    case 3: return "ObjectSerialization";
    case 4: return "XMLSerialization";
    default: return "unknown";
    }
}

class BackendErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return BackendError::kDomain; }
    std::string message(int value) const override { return caseName(value); }
};

}  // namespace

const std::error_category& backendErrorCategory() {
    // Error categories compare by address, so all codes must refer to this one object. As a
    // function-local static it is built on first use, and that initialisation is thread-safe.
    static const BackendErrorCategory category;
    return category;
}

BackendError BackendError::network(HttpError error) { return BackendError(Case::Network, std::move(error)); }

BackendError BackendError::dataSerialization(std::string reason) {
    return BackendError(Case::DataSerialization, std::move(reason));
}

BackendError BackendError::jsonSerialization(JsonReadError error) {
    return BackendError(Case::JSONSerialization, std::move(error));
}

BackendError BackendError::objectSerialization(std::string reason) {
    return BackendError(Case::ObjectSerialization, std::move(reason));
}

BackendError BackendError::xmlSerialization(std::error_code error) {
    return BackendError(Case::XMLSerialization, error);
}

std::error_code BackendError::errorCode() const { return std::error_code(code(), backendErrorCategory()); }

std::string BackendError::description() const {
    std::string text = caseName(code());
    text += ": ";
    // The payload's type picks the text, not the case. Both reason cases hold a string and share
    // one branch; the prefix tells them apart, as in "ObjectSerialization: no list". A network
    // error without a message of its own falls back to the text of its code.
    if (const auto* e = networkError()) text += e->message.empty() ? e->code.message() : e->message;
    else if (const auto* e = jsonError()) text += e->message;
    else if (const auto* r = reason()) text += *r;
    else if (const auto* x = xmlError()) text += x->message();
    return text;
}

}  // namespace corbelle
