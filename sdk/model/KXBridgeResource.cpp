/*
 * Implements the base resource's keyed coding, validation, equality and merge over its two
 * optional fields, the identifier and the name. Absent fields are never written, and decoding
 * leaves missing keys absent.
 */
#include "sdk/model/KXBridgeResource.h"

#include "platform/ClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/KXError.h"
#include "sdk/model/ModelObjects.h"

KXBridgeResource::KXBridgeResource(pf::KeyedUnarchiver& coder)
    : identifier_(coder.decodeStringForKey("identifier")),
      name_(coder.decodeStringForKey("name")) {}

void KXBridgeResource::encodeWithCoder(pf::KeyedArchiver& coder) const {
    if (identifier_) coder.encodeString(*identifier_, "identifier");
    if (name_) coder.encodeString(*name_, "name");
}

void KXBridgeResource::registerClass() {
    kx_model::registerArchivableClass<KXBridgeResource>("KXBridgeResource", "");
}

// Returns a single InvalidInput error when either field is absent, so an empty vector means both
// are set. The message does not say which field is missing.
std::vector<pf::ErrorPtr> KXBridgeResource::validate() const {
    if (identifier_ && name_) return {};
    pf::Dictionary userInfo;
    userInfo.emplace(std::string(KXErrorDescriptionKey), pf::Value("identifier or name is nil"));
    return {KXError::errorWithDomain(std::string(KXErrorDomain),
                                     static_cast<std::int64_t>(KXErrorCode::InvalidInput),
                                     std::move(userInfo))};
}

bool KXBridgeResource::isEqual(const KXBridgeResource& other) const {
    return identifier_ == other.identifier_ && name_ == other.name_;
}

// Absent fields in the other resource never clear this one's, so merging a default-constructed
// resource changes nothing.
void KXBridgeResource::merge(const KXBridgeResource& other) {
    if (other.identifier_) identifier_ = other.identifier_;
    if (other.name_) name_ = other.name_;
}
