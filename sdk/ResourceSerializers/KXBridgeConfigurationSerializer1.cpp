/*
 * Implements the first bridge configuration serializer, which versions 2 to 8 build on by calling
 * up to these methods. Request bodies are built from whichever optional properties are set, so an
 * absent property leaves its key out. Reply parsing goes from parseBridgeConfigFields into the
 * software-update and whitelist parsers; these are called virtually, so a subclass override is
 * used here. Each parser stores its failure in the shared error slot, and error texts use a
 * placeholder or a whitelist-free copy of the reply where user names would appear.
 */
#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer1.h"

#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/model/KXBridgeConfiguration.h"
#include "sdk/model/KXDateTimePattern.h"
#include "sdk/model/StringSubstringBytes.h"

using namespace kx_serializer;

namespace {

// Whitelist user names are access keys: error texts name them by this placeholder.
constexpr const char* kMaskedUsername = "<masked>";

// Nothing when the text does not form a date pattern or the pattern yields no date; the caller
// stores that as an absent date rather than failing the entry.
std::optional<pf::Date> patternDate(const pf::Value* text) {
    auto pattern = KXDateTimePattern::patternWithTimeString(text);
    return pattern ? pattern->date() : std::nullopt;
}

// The reply as a parse value, without the whitelist and its user names.
pf::Value withoutWhitelist(const pf::Dictionary& reply) {
    pf::Dictionary copy = reply;
    // Erasing an absent key does nothing, so a reply without a whitelist is passed on whole.
    copy.erase("whitelist");
    return pf::Value(std::move(copy));
}

}  // namespace

std::optional<pf::Dictionary> KXBridgeConfigurationSerializer1::checkForSoftwareUpdatesPacket()
    const {
    // Version 1 has no check-for-updates request; supportsCheckForSoftwareUpdates reports false to
    // match, and version 6 supplies the body.
    return std::nullopt;
}

std::optional<pf::Dictionary> KXBridgeConfigurationSerializer1::removeSoftwareUpdateNotifyPacket()
    const {
    return pf::Dictionary{{"swupdate", pf::Dictionary{{"notify", false}}}};
}

std::optional<pf::Dictionary> KXBridgeConfigurationSerializer1::startSoftwareUpdatePacket() const {
    // Sets updatestate to 3, the highest value parseSoftwareUpdateStatus maps to a known state.
    return pf::Dictionary{{"swupdate", pf::Dictionary{{"updatestate", 3}}}};
}

std::optional<pf::Dictionary> KXBridgeConfigurationSerializer1::startMigrationPacket() const {
    return std::nullopt;
}

std::optional<pf::Dictionary> KXBridgeConfigurationSerializer1::updateBridgeConfigPacket(
    const KXBridgeConfiguration& c) const {
    pf::Dictionary body;
    // Both helpers write a key only when the property is set, so an empty configuration gives an
    // empty body, never nothing.
    auto putString = [&body](const char* key, const std::optional<std::string>& value) {
        if (value) body.insert_or_assign(key, *value);
    };
    auto putNumber = [&body](const char* key, const std::optional<KXNumber>& value) {
        if (value) body.insert_or_assign(key, value->value());
    };
    putString("name", c.name());
    putString("ipaddress", c.ipaddress());
    putString("proxyaddress", c.proxyAddress());
    putNumber("proxyport", c.proxyPort());
    putString("netmask", c.netmask());
    putString("gateway", c.gateway());
    putNumber("dhcp", c.dhcp());
    putNumber("portalservices", c.portalServices());
    putString("UTC", c.time());
    // Every key of the bridge's configuration is lower case; it ignores "linkButton".
    putNumber("linkbutton", c.linkButton());
    return body;
}

std::optional<pf::Dictionary> KXBridgeConfigurationSerializer1::createWhitelistEntryPacket(
    const KXWhitelistEntry& entry) const {
    pf::Dictionary body;
    if (entry.username()) body.emplace("username", *entry.username());
    // The device type needs both names; with either missing the key is left out. If the helpers
    // cut to the byte counts given, the value is at most 20 + 1 + 19 = 40 bytes.
    if (entry.appName() && entry.deviceName()) {
        body.emplace("devicetype", substringFromWithBytes(*entry.appName(), 20) + "#" +
                                       substringToWithBytes(*entry.deviceName(), 19));
    }
    return body;
}

std::shared_ptr<KXSoftwareUpdateStatus> KXBridgeConfigurationSerializer1::parseSoftwareUpdateStatus(
    const pf::Value& json, KXParseErrorSlot error) const {
    const pf::Dictionary* fields = json.dictionary();
    if (!fields) {
        store(error,
              parseError(
                  "Error parsing software update status: JSON cannot be parsed to dictionary"));
        return nullptr;
    }
    auto status = std::make_shared<KXSoftwareUpdateStatus>();
    if (auto state = numberMember(*fields, "updatestate")) {
        const std::int64_t value = state->integerValue();
        // Values outside 1 to 3, for example 0 or 7, become NoUpdate; a missing key leaves the
        // state the new status starts with.
        status->setUpdateState(value >= 1 && value <= 3 ? static_cast<KXSoftwareUpdateState>(value)
                                                        : KXSoftwareUpdateState::NoUpdate);
    }
    status->setNotify(numberMember(*fields, "notify"));
    // Release notes and text are kept only in these two states, and an empty string counts as
    // absent.
    if (status->updateState() == KXSoftwareUpdateState::Downloading ||
        status->updateState() == KXSoftwareUpdateState::ReadyToInstall) {
        auto nonEmpty = [](std::optional<std::string> text) {
            return text && !text->empty() ? text : std::nullopt;
        };
        status->setReleaseNotesUrl(nonEmpty(stringMember(*fields, "url")));
        status->setUpdateText(nonEmpty(stringMember(*fields, "text")));
    }
    return status;
}

std::optional<std::vector<std::shared_ptr<KXWhitelistEntry>>>
KXBridgeConfigurationSerializer1::parseWhiteListEntryList(const pf::Value& json,
                                                          KXParseErrorSlot error) const {
    const pf::Dictionary* entries = json.dictionary();
    if (!entries) {
        store(error,
              parseError("Error parsing whitelist entries: JSON cannot be parsed to dictionary"));
        return std::nullopt;
    }
    std::vector<std::shared_ptr<KXWhitelistEntry>> result;
    result.reserve(entries->size());
    for (const auto& [username, value] : *entries) {
        auto entry = parseWhiteListEntry(value, username, error);
        // The error stored for the failing entry stays in the slot and entries already parsed are
        // dropped. An empty dictionary gives an empty list, not nothing.
        if (!entry) return std::nullopt;
        result.push_back(std::move(entry));
    }
    return result;
}

std::shared_ptr<KXWhitelistEntry> KXBridgeConfigurationSerializer1::parseWhiteListEntry(
    const pf::Value& json, const std::string& username, KXParseErrorSlot error) const {
    // The username is kept out of the message text and replaced by the placeholder.
    const std::string prefix = std::string("Error parsing whitelist entry (id=") + kMaskedUsername;
    const pf::Dictionary* fields = json.dictionary();
    if (!fields) {
        store(error, parseErrorWithResourceID(username,
                                              prefix + "): JSON cannot be parsed to dictionary"));
        return nullptr;
    }
    // Only the presence of 'name' is required; a value stringMember does not read as text still
    // gives an entry, just without app or device name.
    if (!member(*fields, "name")) {
        store(error, parseErrorWithValue(json, prefix + "): JSON is missing key 'name'"));
        return nullptr;
    }
    auto entry = std::make_shared<KXWhitelistEntry>();
    entry->setUsername(username);
    if (auto name = stringMember(*fields, "name")) {
        std::vector<std::string> parts;
        std::size_t begin = 0;
        // Splits on every '#': 'app#phone' gives app 'app' and device 'phone'; 'phone' gives
        // device only; 'a#b#c' gives three parts, so only device 'a' is set.
        while (true) {
            const std::size_t hash = name->find('#', begin);
            parts.push_back(name->substr(begin, hash == std::string::npos ? hash : hash - begin));
            if (hash == std::string::npos) break;
            begin = hash + 1;
        }
        if (parts.size() == 2) {
            entry->setAppName(parts[0]);
            entry->setDeviceName(parts[1]);
        } else {
            entry->setDeviceName(parts[0]);
        }
    }
    // A present but unreadable date is stored as absent rather than failing the entry.
    if (const pf::Value* lastUse = member(*fields, "last use date")) {
        entry->setLastUsed(patternDate(lastUse));
    }
    if (const pf::Value* created = member(*fields, "create date")) {
        entry->setCreated(patternDate(created));
    }
    return entry;
}

std::shared_ptr<KXBridgeConfiguration> KXBridgeConfigurationSerializer1::parseBridgeConfig(
    const pf::Value& json, KXParseErrorSlot error) const {
    return parseBridgeConfigFields(json, error, false);
}

// Version 1 passes false and version 2 on pass true, which adds local time and time zone.
std::shared_ptr<KXBridgeConfiguration> KXBridgeConfigurationSerializer1::parseBridgeConfigFields(
    const pf::Value& json, KXParseErrorSlot error, bool withLocalTime) const {
    const pf::Dictionary* fields = json.dictionary();
    if (!fields) {
        store(
            error,
            parseError("Error parsing bridge configuration: JSON cannot be parsed to dictionary"));
        return nullptr;
    }
    // 'swversion' is checked first, so a reply missing both keys reports 'swversion'.
    for (const char* key : {"swversion", "name"}) {
        if (!member(*fields, key)) {
            // The whitelist is removed from the value attached to the error so its user names do
            // not travel with it.
            store(error, parseErrorWithValue(withoutWhitelist(*fields),
                                             std::string("Error parsing bridge configuration: JSON "
                                                         "is missing key '") +
                                                 key + "'"));
            return nullptr;
        }
    }
    auto config = std::make_shared<KXBridgeConfiguration>();
    config->setName(stringMember(*fields, "name"));
    config->setIpaddress(stringMember(*fields, "ipaddress"));
    config->setNetmask(stringMember(*fields, "netmask"));
    config->setGateway(stringMember(*fields, "gateway"));
    config->setSwversion(stringMember(*fields, "swversion"));
    config->setApiversion(stringMember(*fields, "apiversion"));
    config->setMac(stringMember(*fields, "mac"));
    // An absent key falls back to the default model id; a present key is used as stringMember
    // reads it, with no fallback.
    config->setModelId(member(*fields, "modelid") ? stringMember(*fields, "modelid")
                                                  : std::string(kDefaultBridgeModelId));
    // 'none' and the empty string both mean no proxy, so the address stays unset.
    if (auto proxy = stringMember(*fields, "proxyaddress");
        proxy && *proxy != "none" && !proxy->empty()) {
        config->setProxyAddress(proxy);
    }
    // A port of 0 is treated as no proxy port.
    if (auto port = numberMember(*fields, "proxyport"); port && !(*port == KXNumber(0))) {
        config->setProxyPort(port);
    }
    config->setDhcp(numberMember(*fields, "dhcp"));
    config->setTime(stringMember(*fields, "UTC"));
    if (withLocalTime) {
        config->setLocalTime(stringMember(*fields, "localtime"));
        // Only a zone name ICU knows is taken; the text never reaches the file system.
        if (auto zone = stringMember(*fields, "timezone")) {
            config->setTimeZone(pf::TimeZone::withName(*zone));
        }
    }
    config->setPortalServices(numberMember(*fields, "portalservices"));
    // A status that fails to parse leaves an error in the slot, but the configuration is still
    // returned without a software-update status.
    if (const pf::Value* update = member(*fields, "swupdate")) {
        config->setSoftwareUpdate(parseSoftwareUpdateStatus(*update, error));
    }
    if (const pf::Value* whitelist = member(*fields, "whitelist")) {
        auto entries = parseWhiteListEntryList(*whitelist, error);
        // Unlike the status above, a bad whitelist fails the whole configuration.
        if (!entries) return nullptr;
        config->setWhitelistEntries(
            KXBridgeConfiguration::WhitelistEntries(entries->begin(), entries->end()));
    }
    return config;
}

std::optional<std::string> KXBridgeConfigurationSerializer1::parseBridgeSoftwareVersion(
    const pf::Value& json) const {
    const pf::Dictionary* fields = json.dictionary();
    // A reply that is not a dictionary gives nothing and writes no error.
    return fields ? stringMember(*fields, "swversion") : std::nullopt;
}

std::optional<std::string> KXBridgeConfigurationSerializer1::parseBridgeAPIVersion(
    const pf::Value& json) const {
    const pf::Dictionary* fields = json.dictionary();
    return fields ? stringMember(*fields, "apiversion") : std::nullopt;
}

bool KXBridgeConfigurationSerializer1::checkForUpdateSet(const KXBridgeConfiguration& c) {
    return c.softwareUpdate() && c.softwareUpdate()->checkForUpdate();
}

// Refuses local time, time zone, channel and check-for-update, none of which version 1's update
// body writes.
bool KXBridgeConfigurationSerializer1::validateAPIWithBridgeConfiguraton(
    const KXBridgeConfiguration& c) const {
    // Version 1 writes no reboot flag either.
    return !c.localTime() && !c.timeZone() && !c.channel() && !c.reboot() && !checkForUpdateSet(c);
}
