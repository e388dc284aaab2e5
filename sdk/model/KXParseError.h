#pragma once

// The error a serializer reports when a bridge reply cannot be turned into
// resources (code 1): a KXError with the failing resource's identifier, the
// offending value as text, and one sub-error per failed item of a list. Built
// and filled by one serializer call on one thread, then handed on.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/model/KXError.h"

class KXParseError : public KXError {
public:
    using KXError::KXError;

    // The full factory: an error with both the resource identifier and the value.
    static std::shared_ptr<KXParseError> errorWithDomainCodeResourceIDParseValueUserInfo(
        std::string domain, std::int64_t code, std::optional<std::string> resourceID,
        std::optional<std::string> parseValue, pf::Dictionary userInfo = {});
    // An error without identifier and value, holding the given sub-errors in order.
    static std::shared_ptr<KXParseError> errorWithDomainCodeSubErrorsUserInfo(
        std::string domain, std::int64_t code, std::vector<pf::ErrorPtr> subErrors,
        pf::Dictionary userInfo = {});
    // An error with a value and no resource identifier.
    static std::shared_ptr<KXParseError> errorWithDomainCodeParseValueUserInfo(
        std::string domain, std::int64_t code, std::optional<std::string> parseValue,
        pf::Dictionary userInfo = {});
    // An error with a resource identifier and no value.
    static std::shared_ptr<KXParseError> errorWithDomainCodeResourceIDUserInfo(
        std::string domain, std::int64_t code, std::optional<std::string> resourceID,
        pf::Dictionary userInfo = {});
    // An error with neither (the platform's factory on this class).
    static std::shared_ptr<KXParseError> errorWithDomain(std::string domain, std::int64_t code,
                                                         pf::Dictionary userInfo = {});

    const std::optional<std::string>& resourceID() const { return resourceID_; }
    void setResourceID(std::optional<std::string> resourceID) {
        resourceID_ = std::move(resourceID);
    }
    const std::optional<std::string>& parseValue() const { return parseValue_; }
    void setParseValue(std::optional<std::string> parseValue) {
        parseValue_ = std::move(parseValue);
    }

    // The sub-error list itself; never absent (empty until something is added).
    std::vector<pf::ErrorPtr>& errors() { return errors_; }
    void setErrors(std::vector<pf::ErrorPtr> errors) { errors_ = std::move(errors); }

    // Appends a sub-error.
    void addError(pf::ErrorPtr error) { errors_.push_back(std::move(error)); }
    // Returns a copy of the sub-errors, in order.
    std::vector<pf::ErrorPtr> getSubErrors() const { return errors_; }
    // Returns the resource identifier of every sub-error that is a parse error and has one.
    std::vector<std::string> getResourceIDsOfSubErrors() const;

private:
    std::optional<std::string> resourceID_;
    std::optional<std::string> parseValue_;
    std::vector<pf::ErrorPtr> errors_;
};
