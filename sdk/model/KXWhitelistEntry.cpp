/*
 * Archiving, equality and class registration for KXWhitelistEntry: the unarchiving constructor
 * reads five optional keys, encodeWithCoder writes back only the fields that are set, and
 * registerClass makes the type decodable by name.
 */
#include "sdk/model/KXWhitelistEntry.h"

#include "platform/ClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/ModelObjects.h"

KXWhitelistEntry::KXWhitelistEntry(pf::KeyedUnarchiver& coder)
    : username_(coder.decodeStringForKey("username")),
      appName_(coder.decodeStringForKey("appName")),
      deviceName_(coder.decodeStringForKey("deviceName")),
      lastUsed_(coder.decodeDateForKey("lastUsed")),
      created_(coder.decodeDateForKey("created")) {}

bool KXWhitelistEntry::isEqual(const KXBridgeResource& other) const {
    // dynamic_cast gives null for any other resource class, so mixed types compare unequal.
    const auto* entry = dynamic_cast<const KXWhitelistEntry*>(&other);
    return entry && username_ == entry->username_ && appName_ == entry->appName_ &&
           deviceName_ == entry->deviceName_;
}

void KXWhitelistEntry::encodeWithCoder(pf::KeyedArchiver& coder) const {
    // Absent fields are skipped, not written as null, so they decode back as absent.
    if (username_) coder.encodeString(*username_, "username");
    if (appName_) coder.encodeString(*appName_, "appName");
    if (deviceName_) coder.encodeString(*deviceName_, "deviceName");
    if (lastUsed_) coder.encodeDate(*lastUsed_, "lastUsed");
    if (created_) coder.encodeDate(*created_, "created");
}

void KXWhitelistEntry::registerClass() {
    // The class name must equal className() for archives to find it again.
    kx_model::registerArchivableClass<KXWhitelistEntry>("KXWhitelistEntry", "KXBridgeResource");
}
