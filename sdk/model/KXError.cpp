/*
 * Builds shared KXError instances, either for any domain and code, or for the SDK's own domain
 * with the message under the localized-description key.
 */
#include "sdk/model/KXError.h"

#include <utility>

std::shared_ptr<KXError> KXError::errorWithDomain(std::string domain, std::int64_t code,
                                                  pf::Dictionary userInfo) {
    return std::make_shared<KXError>(std::move(domain), code, std::move(userInfo));
}

std::shared_ptr<KXError> KXError::withCode(KXErrorCode code, std::string_view message) {
    pf::Dictionary userInfo;
    userInfo.emplace(std::string(pf::kLocalizedDescriptionKey), pf::Value(message));
    return errorWithDomain(std::string(KXErrorDomain), static_cast<std::int64_t>(code),
                           std::move(userInfo));
}
