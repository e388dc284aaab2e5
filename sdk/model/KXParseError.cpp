/*
 * Factories for parse errors. Each narrower factory forwards to the full one and leaves the
 * identifier or value it omits absent. The full factory builds the base error and then sets both
 * fields. The sub-error factory also installs its list.
 */
#include "sdk/model/KXParseError.h"

#include <utility>

std::shared_ptr<KXParseError> KXParseError::errorWithDomain(std::string domain, std::int64_t code,
                                                            pf::Dictionary userInfo) {
    return std::make_shared<KXParseError>(std::move(domain), code, std::move(userInfo));
}

std::shared_ptr<KXParseError> KXParseError::errorWithDomainCodeResourceIDParseValueUserInfo(
    std::string domain, std::int64_t code, std::optional<std::string> resourceID,
    std::optional<std::string> parseValue, pf::Dictionary userInfo) {
    auto error = errorWithDomain(std::move(domain), code, std::move(userInfo));
    error->setParseValue(std::move(parseValue));
    error->setResourceID(std::move(resourceID));
    return error;
}

std::shared_ptr<KXParseError> KXParseError::errorWithDomainCodeSubErrorsUserInfo(
    std::string domain, std::int64_t code, std::vector<pf::ErrorPtr> subErrors,
    pf::Dictionary userInfo) {
    auto error = errorWithDomainCodeResourceIDParseValueUserInfo(
        std::move(domain), code, std::nullopt, std::nullopt, std::move(userInfo));
    // setErrors replaces the list, which is empty on a fresh error.
    error->setErrors(std::move(subErrors));
    return error;
}

std::shared_ptr<KXParseError> KXParseError::errorWithDomainCodeParseValueUserInfo(
    std::string domain, std::int64_t code, std::optional<std::string> parseValue,
    pf::Dictionary userInfo) {
    return errorWithDomainCodeResourceIDParseValueUserInfo(
        std::move(domain), code, std::nullopt, std::move(parseValue), std::move(userInfo));
}

std::shared_ptr<KXParseError> KXParseError::errorWithDomainCodeResourceIDUserInfo(
    std::string domain, std::int64_t code, std::optional<std::string> resourceID,
    pf::Dictionary userInfo) {
    return errorWithDomainCodeResourceIDParseValueUserInfo(
        std::move(domain), code, std::move(resourceID), std::nullopt, std::move(userInfo));
}

std::vector<std::string> KXParseError::getResourceIDsOfSubErrors() const {
    std::vector<std::string> ids;
    for (const auto& error : errors_) {
        // Sub-errors that are not KXParseError, null entries (the cast gives null) and parse
        // errors without an identifier are all skipped. Order follows the list and duplicates are
        // kept.
        const auto* parseError = dynamic_cast<const KXParseError*>(error.get());
        if (parseError && parseError->resourceID()) ids.push_back(*parseError->resourceID());
    }
    return ids;
}
