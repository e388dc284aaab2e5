/*
 * Builds and formats platform-style errors. The constructor moves in the domain and user info.
 * localizedDescription prefers the user-info text, and description embeds that text along with the
 * domain, code and the dictionary's own rendering.
 */
#include "platform/Error.h"

#include <utility>

namespace pf {

Error::Error(std::string domain, std::int64_t code, Dictionary userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

std::string Error::localizedDescription() const {
    if (auto it = userInfo_.find(kLocalizedDescriptionKey); it != userInfo_.end()) {
        // A value under the key that is not a string falls through to the generic wording.
        if (const std::string* text = it->second.string()) return *text;
    }
    return "The operation couldn\u2019t be completed. (" + domain_ + " error " +
           std::to_string(code_) + ".)";
}

std::string Error::description() const {
    return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" +
           localizedDescription() + "\" UserInfo=" + Value(userInfo_).description();
}

}  // namespace pf
