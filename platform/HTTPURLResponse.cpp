/*
 * Answers a response's header lookup through the case-folding map, copying the matched value out.
 */
#include "platform/HTTPURLResponse.h"

namespace pf {

std::optional<std::string> HTTPURLResponse::valueForHTTPHeaderField(std::string_view name) const {
    if (auto it = headers_.find(name); it != headers_.end()) return it->second;
    return std::nullopt;
}

}  // namespace pf
