/*
 * Implements the bridge configuration model: keyed decoding and encoding of its fields, a bridge
 * id derived from the MAC, the proxy and clock helpers, whitelist lookup, equality, a copy that
 * clears some fields, and a log description. Nested shared objects (whitelist entries, software
 * update, portal state, backup) are compared through their own isEqual and archived as objects
 * under their class names. encodeWithCoder writes neither the identifier nor applicationName nor
 * linkButton, so they do not survive an archive round trip.
 */
#include "sdk/model/KXBridgeConfiguration.h"

#include "platform/ClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/KXDateTimePattern.h"
#include "sdk/model/ModelObjects.h"
#include "sdk/model/ModelValues.h"

using kx_model::decodeNumber;
using kx_model::numberValue;
using kx_model::stringValue;

namespace {

// Upper-cases ASCII letters only and leaves every other byte, UTF-8 included, as it is; for
// example "aa:bb" becomes "AA:BB".
std::string upperCased(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Equality that handles null: two nulls are equal and one null is not. Two objects defer to the
// pointee's isEqual rather than to pointer identity.
template <typename T>
bool sameObject(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
    if (!a || !b) return !a && !b;
    return a->isEqual(*b);
}

// Compares two optional whitelists element by element, in order. An absent list equals only
// another absent list, so an empty list and an absent one differ.
bool sameEntries(const std::optional<KXBridgeConfiguration::WhitelistEntries>& a,
                 const std::optional<KXBridgeConfiguration::WhitelistEntries>& b) {
    if (!a || !b) return !a && !b;
    if (a->size() != b->size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i) {
        if (!sameObject((*a)[i], (*b)[i])) return false;
    }
    return true;
}

// Reads the clock text through KXDateTimePattern. Absent text, unreadable text, and a pattern that
// carries no date (a timer, say) all give nothing.
std::optional<pf::Date> patternDate(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto pattern = KXDateTimePattern::patternWithTimeString(*text);
    return pattern ? pattern->date() : std::nullopt;
}

}  // namespace

// A stored id wins even when the MAC disagrees with it. Otherwise the colons are dropped and the
// first 12 characters form the id. For example "aa:bb:cc:dd:ee:ff" gives "aabbcc" + "fffe" +
// "ddeeff", upper-cased "AABBCCFFFEDDEEFF". Characters past the twelfth are ignored.
std::optional<std::string> KXBridgeConfiguration::bridgeId() const {
    if (bridgeId_) return bridgeId_;
    if (!mac_) return std::nullopt;
    std::string bare;
    for (char c : *mac_) {
        if (c != ':') bare.push_back(c);
    }
    // Too short a MAC gives no id rather than a malformed one.
    if (bare.size() < 12) return std::nullopt;
    return upperCased(bare.substr(0, 6) + "fffe" + bare.substr(6, 6));
}

// Because both stored and derived ids are upper-cased, isEqual's bridgeId comparison does not
// depend on the case of the id that was set.
void KXBridgeConfiguration::setBridgeId(std::optional<std::string> bridgeId) {
    bridgeId_ =
        bridgeId ? std::optional<std::string>(upperCased(std::move(*bridgeId))) : std::nullopt;
}

// The optionals are tested first, so the two dereferences run only when both the address and the
// port are set.
bool KXBridgeConfiguration::proxy() const {
    return proxyAddress_ && proxyPort_ && *proxyAddress_ != "none" && !proxyAddress_->empty() &&
           !(*proxyPort_ == KXNumber(0));
}

std::optional<pf::Date> KXBridgeConfiguration::getBridgeTimeAsNSDate() const {
    return patternDate(time_);
}

std::optional<pf::Date> KXBridgeConfiguration::getBridgeLocalTimeAsNSDate() const {
    return patternDate(localTime_);
}

// This is a linear scan in list order, and null entries are skipped. An absent list or an absent
// name gives nullptr.
std::shared_ptr<const KXWhitelistEntry> KXBridgeConfiguration::whitelistEntryByUsername(
    const std::optional<std::string>& username) const {
    if (!whitelistEntries_ || !username) return nullptr;
    for (const auto& entry : *whitelistEntries_) {
        if (entry && entry->username() == username) return entry;
    }
    return nullptr;
}

// Compares bridgeId() rather than bridgeId_, so a stored id equals the same id derived from a MAC.
// The base isEqual is not called and only name() is compared, so a difference in identifier never
// makes two configurations unequal.
bool KXBridgeConfiguration::isEqual(const KXBridgeResource& other) const {
    const auto* o = dynamic_cast<const KXBridgeConfiguration*>(&other);
    if (!o) return false;
    return bridgeId() == o->bridgeId() && modelId_ == o->modelId_ && ipaddress_ == o->ipaddress_ &&
           mac_ == o->mac_ && username_ == o->username_ &&
           sameEntries(whitelistEntries_, o->whitelistEntries_) &&
           applicationName_ == o->applicationName_ && swversion_ == o->swversion_ &&
           apiversion_ == o->apiversion_ && name() == o->name() &&
           proxyAddress_ == o->proxyAddress_ && proxyPort_ == o->proxyPort_ &&
           sameObject(softwareUpdate_, o->softwareUpdate_) && netmask_ == o->netmask_ &&
           gateway_ == o->gateway_ && dhcp_ == o->dhcp_ && portalServices_ == o->portalServices_ &&
           time_ == o->time_ && localTime_ == o->localTime_ && timeZone_ == o->timeZone_ &&
           channel_ == o->channel_ && sameObject(portalState_, o->portalState_) &&
           reboot_ == o->reboot_ && factoryNew_ == o->factoryNew_ &&
           replacesBridgeId_ == o->replacesBridgeId_ && sameObject(backup_, o->backup_);
}

// The base is default-constructed, and its name is set here from the coder. Each missing key
// leaves its field absent or null. The id goes through setBridgeId, so a decoded id is upper-cased
// just like one that is set.
KXBridgeConfiguration::KXBridgeConfiguration(pf::KeyedUnarchiver& coder) {
    setBridgeId(coder.decodeStringForKey("bridgeId"));
    ipaddress_ = coder.decodeStringForKey("ip");
    mac_ = coder.decodeStringForKey("mac");
    username_ = coder.decodeStringForKey("key");
    // The decoded array is copied into a vector of const pointers. When the key is missing, the
    // field stays absent rather than becoming an empty list.
    if (auto entries = coder.decodeArrayOfObjectsOfClass<KXWhitelistEntry>("KXWhitelistEntry",
                                                                           "whitelistEntries")) {
        whitelistEntries_ = WhitelistEntries(entries->begin(), entries->end());
    }
    swversion_ = coder.decodeStringForKey("swversion");
    apiversion_ = coder.decodeStringForKey("apiversion");
    setName(coder.decodeStringForKey("name"));
    proxyAddress_ = coder.decodeStringForKey("proxyAddress");
    proxyPort_ = decodeNumber(coder, "proxyPort");
    softwareUpdate_ = coder.decodeObjectOfClass<KXSoftwareUpdateStatus>("KXSoftwareUpdateStatus",
                                                                        "softwareUpdate");
    netmask_ = coder.decodeStringForKey("staticNetmask");
    gateway_ = coder.decodeStringForKey("staticGateway");
    dhcp_ = decodeNumber(coder, "dhcp");
    portalServices_ = decodeNumber(coder, "portalservices");
    time_ = coder.decodeStringForKey("UTC");
    localTime_ = coder.decodeStringForKey("localTime");
    // Only a zone name ICU knows comes back; never a path.
    if (auto zone = coder.decodeStringForKey("timeZone")) timeZone_ = pf::TimeZone::withName(*zone);
    channel_ = decodeNumber(coder, "channel");
    portalState_ = coder.decodeObjectOfClass<KXPortalState>("KXPortalState", "portalState");
    reboot_ = decodeNumber(coder, "reboot");
    modelId_ = coder.decodeStringForKey("modelId");
    factoryNew_ = decodeNumber(coder, "factoryNew");
    replacesBridgeId_ = coder.decodeStringForKey("replacesBridgeId");
    backup_ = coder.decodeObjectOfClass<KXBackup>("KXBackup", "backup");
}

// The keys match those read by the decoding constructor. The id written is bridgeId(), so an id
// derived from the MAC is stored and still decodes after the MAC is cleared.
void KXBridgeConfiguration::encodeWithCoder(pf::KeyedArchiver& coder) const {
    auto putString = [&coder](const std::optional<std::string>& text, std::string_view key) {
        if (text) coder.encodeString(*text, key);
    };
    auto putNumber = [&coder](const std::optional<KXNumber>& number, std::string_view key) {
        if (number) coder.encodeValue(number->value(), key);
    };
    putString(bridgeId(), "bridgeId");
    putString(ipaddress_, "ip");
    putString(mac_, "mac");
    putString(username_, "key");
    if (whitelistEntries_) coder.encodeArrayOfObjects(*whitelistEntries_, "whitelistEntries");
    putString(swversion_, "swversion");
    putString(apiversion_, "apiversion");
    putString(name(), "name");
    putString(proxyAddress_, "proxyAddress");
    putNumber(proxyPort_, "proxyPort");
    coder.encodeObject(softwareUpdate_, "softwareUpdate");
    putString(netmask_, "staticNetmask");
    putString(gateway_, "staticGateway");
    putNumber(dhcp_, "dhcp");
    putNumber(portalServices_, "portalservices");
    putString(time_, "UTC");
    putString(localTime_, "localTime");
    // Only the zone's name is archived; the decoder looks it up again with pf::TimeZone::withName.
    if (timeZone_) coder.encodeString(timeZone_->name(), "timeZone");
    putNumber(channel_, "channel");
    coder.encodeObject(portalState_, "portalState");
    putNumber(reboot_, "reboot");
    putString(modelId_, "modelId");
    putNumber(factoryNew_, "factoryNew");
    putString(replacesBridgeId_, "replacesBridgeId");
    coder.encodeObject(backup_, "backup");
}

// The copy constructor shares the nested whitelist, software update, portal state and backup
// objects with this instance. setBridgeId(bridgeId()) turns a MAC-derived id into the copy's
// stored id.
std::shared_ptr<KXBridgeConfiguration> KXBridgeConfiguration::copy() const {
    auto copy = std::make_shared<KXBridgeConfiguration>(*this);
    copy->setBridgeId(bridgeId());
    copy->setIdentifier(std::nullopt);
    copy->applicationName_.reset();
    copy->linkButton_.reset();
    return copy;
}

// Nested objects appear only by their class name, and absent fields appear as an empty pf::Value.
std::string KXBridgeConfiguration::description() const {
    auto object = [](const auto& pointer) {
        return pointer ? pf::Value(pointer->className()) : pf::Value();
    };
    pf::Dictionary fields{
        {"modelId", stringValue(modelId_)},
        {"bridgeId", stringValue(bridgeId())},
        {"ipaddress", stringValue(ipaddress_)},
        {"mac", stringValue(mac_)},
        // The user name is the bridge's access key.
        {"username", username_ ? pf::Value("<masked>") : pf::Value()},
        {"swversion", stringValue(swversion_)},
        {"apiversion", stringValue(apiversion_)},
        {"name", stringValue(name())},
        {"proxyAddress", stringValue(proxyAddress_)},
        {"proxyPort", numberValue(proxyPort_)},
        {"softwareUpdate", object(softwareUpdate_)},
        {"netmask", stringValue(netmask_)},
        {"gateway", stringValue(gateway_)},
        {"dhcp", numberValue(dhcp_)},
        {"portalServices", numberValue(portalServices_)},
        {"time", stringValue(time_)},
        {"localTime", stringValue(localTime_)},
        {"timeZone", timeZone_ ? pf::Value(timeZone_->name()) : pf::Value()},
        {"channel", numberValue(channel_)},
        {"portalState", object(portalState_)},
        {"reboot", numberValue(reboot_)},
        {"factoryNew", numberValue(factoryNew_)},
        {"replacesBridgeId", stringValue(replacesBridgeId_)},
        {"backup", object(backup_)},
    };
    return pf::Value(std::move(fields)).description();
}

// Registers under "KXBridgeConfiguration" with "KXBridgeResource" as the second name, where the
// base classes pass an empty one.
void KXBridgeConfiguration::registerClass() {
    kx_model::registerArchivableClass<KXBridgeConfiguration>("KXBridgeConfiguration",
                                                             "KXBridgeResource");
}
