#include "sdk/ResourceSerializers/KXSerializerSupport.h"

#include "sdk/model/DictionaryJSON.h"

namespace kx_serializer {

namespace {

pf::Dictionary messageInfo(std::string_view message) {
    pf::Dictionary userInfo;
    userInfo.emplace(std::string(pf::kLocalizedDescriptionKey), pf::Value(message));
    return userInfo;
}

constexpr std::int64_t kParseErrorCode = static_cast<std::int64_t>(KXErrorCode::ParseError);

}  // namespace

std::shared_ptr<KXParseError> wholeReplyError(std::string_view message) {
    return KXParseError::errorWithDomain(std::string(KXErrorDomain), kParseErrorCode,
                                         messageInfo(message));
}

std::shared_ptr<KXParseError> itemTypeError(const std::string& resourceID,
                                            std::string_view message) {
    return KXParseError::errorWithDomainCodeResourceIDUserInfo(
        std::string(KXErrorDomain), kParseErrorCode, resourceID, messageInfo(message));
}

std::shared_ptr<KXParseError> missingKeyError(const std::string& resourceID,
                                              const pf::Dictionary& item,
                                              std::string_view message) {
    return KXParseError::errorWithDomainCodeResourceIDParseValueUserInfo(
        std::string(KXErrorDomain), kParseErrorCode, resourceID, JSONString(item),
        messageInfo(message));
}

std::shared_ptr<KXParseError> aggregateError(std::vector<pf::ErrorPtr> subErrors,
                                             std::string_view message) {
    return KXParseError::errorWithDomainCodeSubErrorsUserInfo(
        std::string(KXErrorDomain), kParseErrorCode, std::move(subErrors), messageInfo(message));
}

const std::string* stringMember(const pf::Dictionary& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : it->second.string();
}

std::optional<KXNumber> numberMember(const pf::Dictionary& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return KXNumber::fromValue(it->second);
}

}  // namespace kx_serializer
