/*
 * Implements the helpers shared across the send API. They build errors in KXErrorDomain and the
 * parse error for a reply that is not a list of success and error elements. They also read the
 * first key of success entries and wrap a serializer packet as a request body.
 */
#include "sdk/sendapi/KXSendAPISupport.h"

#include <utility>

#include "sdk/model/KXParseError.h"

namespace kx_sendapi {

pf::ErrorPtr sdkError(KXErrorCode code) {
    return KXError::errorWithDomain(std::string(KXErrorDomain), static_cast<std::int64_t>(code));
}

pf::ErrorPtr sdkError(KXErrorCode code, std::string_view message) {
    return KXError::withCode(code, message);
}

// Keeps the reply text, which may be absent, inside the parse error, under the ParseError code and
// a fixed description.
pf::ErrorPtr malformedReplyError(const std::optional<std::string>& text) {
    pf::Dictionary userInfo{{std::string(pf::kLocalizedDescriptionKey),
                             pf::Value("Reply is not a list of success and error elements")}};
    return KXParseError::errorWithDomainCodeParseValueUserInfo(
        std::string(KXErrorDomain), static_cast<std::int64_t>(KXErrorCode::ParseError), text,
        std::move(userInfo));
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<std::string_view> firstKey(const pf::Value& success) {
    const pf::Dictionary* object = success.dictionary();
    // firstKey follows the dictionary's iteration order. A success object has a single member such
    // as {"/lights/1/state/on": true}, so that member's key is the one returned. An empty object
    // is treated like a non-object.
    if (!object || object->empty()) return std::nullopt;
    return std::string_view(object->begin()->first);
}

// For example, the ending "/on" matches a success whose key is "/lights/1/state/on". Entries that
// are not objects are skipped.
bool anyKeyEndsWith(const pf::Array& successes, std::string_view ending) {
    for (const pf::Value& success : successes) {
        auto key = firstKey(success);
        if (key && endsWith(*key, ending)) return true;
    }
    return false;
}

// A missing packet stays missing rather than becoming an empty body.
std::optional<pf::Value> bodyOf(std::optional<pf::Dictionary> packet) {
    if (!packet) return std::nullopt;
    return pf::Value(std::move(*packet));
}

}  // namespace kx_sendapi
