#include "platform/URLRequest.h"

namespace pf {

std::optional<std::string> URLRequest::valueForHTTPHeaderField(std::string_view name) const {
    if (auto it = headers_.find(name); it != headers_.end()) return it->second;
    return std::nullopt;
}

void URLRequest::setValue(std::optional<std::string> value, std::string_view field) {
    // Erase first so that the name keeps the spelling of the latest call.
    headers_.erase(std::string(field));
    if (value) headers_.emplace(std::string(field), std::move(*value));
}

void URLRequest::addValue(std::string_view value, std::string_view field) {
    if (auto it = headers_.find(field); it != headers_.end()) {
        it->second.append(", ").append(value);
    } else {
        headers_.emplace(std::string(field), std::string(value));
    }
}

}  // namespace pf
