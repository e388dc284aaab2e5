/*
 * Gives the widget typed access to the settings the companion app shares through an app-group
 * user-defaults suite, and to the scenes in its store. Each setter goes through setStringSetting
 * or setTokenSetting, which write or remove one key and then synchronise. Each getter reads the
 * suite afresh through stringSetting or tokenSetting, and both give none when the suite could not
 * be opened. Tokens are sealed by encrypt before they are stored and opened by decrypt when read.
 * The constructor opens the store and the suite under the same group identifier, then runs the MAC
 * migration against the suite it just opened.
 */
#include "widget/VNTExtensionService.h"

#include <algorithm>
#include <utility>

#include "platform/Bundle.h"
#include "platform/FileManager.h"
#include "platform/Text.h"
#include "widget/DataEncryption.h"
#include "widget/DeviceType.h"
#include "widget/StringEncryption.h"
#include "widget/WidgetScene.h"

VNTExtensionService::VNTExtensionService(VNTCoreDataManager::StoreAccess storeAccess)
    : coreDataManager_(std::make_shared<VNTCoreDataManager>(appGroupIdentifier(), storeAccess)),
      userDefaults_(pf::UserDefaults::suite(appGroupIdentifier())) {
    // Runs after both members exist. It touches only userDefaults_, and it returns at once when
    // the suite could not be opened.
    migrateMacAddressToBridgeId();
}

VNTExtensionService::~VNTExtensionService() = default;

std::string VNTExtensionService::appGroupIdentifier() {
    // A missing value, a non-string value and an empty string all fall back to the default. The
    // store, the suite and the shared container therefore always get a non-empty group name.
    auto value = pf::Bundle::mainBundle()->objectForInfoDictionaryKey(kAppGroupIdentifierKey);
    if (value && value->string() && !value->string()->empty()) return *value->string();
    return std::string(kDefaultAppGroupIdentifier);
}

std::optional<std::string> VNTExtensionService::sharedSpaceDirectory() {
    return pf::FileManager::containerDirectoryForApplicationGroup(appGroupIdentifier());
}

int VNTExtensionService::widgetSceneLimit() {
    // The iPhone checks come first, so the iPad branch is reached only on a device that is not an
    // iPhone.
    if (isiPhone()) return isiPhone6() || isiPhone6Plus() ? 10 : 8;
    if (isiPad()) return 16;
    return 0;
}

std::optional<std::vector<std::shared_ptr<WidgetScene>>> VNTExtensionService::scenes() {
    // Not cached: each call asks the manager to fetch again.
    return coreDataManager_->fetchAllEntitiesOfType<WidgetScene>();
}

std::optional<std::string> VNTExtensionService::stringSetting(std::string_view key) const {
    if (!userDefaults_) return std::nullopt;
    return userDefaults_->stringForKey(key);
}

void VNTExtensionService::setStringSetting(std::string_view key,
                                           const std::optional<std::string>& value) {
    if (!userDefaults_) return;
    // Storing none removes the key rather than writing an empty value, so readers later see
    // absence. The synchronize call follows either branch.
    if (value) {
        userDefaults_->setObject(pf::Value(*value), key);
    } else {
        userDefaults_->removeObjectForKey(key);
    }
    userDefaults_->synchronize();
}

std::optional<std::string> VNTExtensionService::tokenSetting(std::string_view key) const {
    if (!userDefaults_) return std::nullopt;
    auto stored = userDefaults_->objectForKey(key);
    if (!stored) return std::nullopt;
    // Data is tried before a string. The writer stores only data; any other kind, such as a
    // number, reads as none.
    if (const pf::Data* data = stored->data()) return decrypt(*data);
    if (const std::string* text = stored->string()) return decrypt(*text);
    return std::nullopt;
}

void VNTExtensionService::setTokenSetting(std::string_view key,
                                          const std::optional<std::string>& token) {
    if (!userDefaults_) return;
    // When encrypt gives nothing, the key is removed, the same as clearing the token, so an older
    // sealed token does not outlive a failed write.
    std::optional<pf::Data> sealed = token ? encrypt(std::string_view(*token)) : std::nullopt;
    if (sealed) {
        userDefaults_->setObject(pf::Value(std::move(*sealed)), key);
    } else {
        userDefaults_->removeObjectForKey(key);
    }
    userDefaults_->synchronize();
}

std::optional<std::string> VNTExtensionService::bridgeIpAddress() const {
    return stringSetting(kBridgeIpKey);
}
void VNTExtensionService::setBridgeIpAddress(const std::optional<std::string>& value) {
    setStringSetting(kBridgeIpKey, value);
}
std::optional<std::string> VNTExtensionService::bridgeId() const {
    return stringSetting(kBridgeIdKey);
}
void VNTExtensionService::setBridgeId(const std::optional<std::string>& value) {
    setStringSetting(kBridgeIdKey, value);
}
std::optional<std::string> VNTExtensionService::bridgeUsername() const {
    return stringSetting(kBridgeUsernameKey);
}
void VNTExtensionService::setBridgeUsername(const std::optional<std::string>& value) {
    setStringSetting(kBridgeUsernameKey, value);
}
std::optional<std::string> VNTExtensionService::bridgeApiVersion() const {
    return stringSetting(kBridgeApiVersionKey);
}
void VNTExtensionService::setBridgeApiVersion(const std::optional<std::string>& value) {
    setStringSetting(kBridgeApiVersionKey, value);
}
std::optional<std::string> VNTExtensionService::portalAddress() const {
    return stringSetting(kPortalAddressKey);
}
void VNTExtensionService::setPortalAddress(const std::optional<std::string>& value) {
    setStringSetting(kPortalAddressKey, value);
}
bool VNTExtensionService::hasBridgeIpAddressAndUsername() const {
    if (!userDefaults_) return false;
    // Both keys are read in one call. all_of needs each value to be present and non-empty, so an
    // empty user name counts as not set.
    const auto texts = userDefaults_->stringsForKeys({kBridgeIpKey, kBridgeUsernameKey});
    return std::all_of(texts.begin(), texts.end(),
                       [](const auto& text) { return text && !text->empty(); });
}
std::optional<std::string> VNTExtensionService::portalToken() const {
    return tokenSetting(kPortalTokenKey);
}
void VNTExtensionService::setPortalToken(const std::optional<std::string>& token) {
    setTokenSetting(kPortalTokenKey, token);
}
std::optional<std::string> VNTExtensionService::portalRefreshToken() const {
    return tokenSetting(kPortalRefreshTokenKey);
}
void VNTExtensionService::setPortalRefreshToken(const std::optional<std::string>& token) {
    setTokenSetting(kPortalRefreshTokenKey, token);
}

std::int64_t VNTExtensionService::portalEnvironment() const {
    if (!userDefaults_) return 0;
    // An absent key and an unopened suite both read as 0.
    return userDefaults_->integerForKey(kPortalEnvironmentKey).value_or(0);
}

void VNTExtensionService::setPortalEnvironment(std::int64_t value) {
    if (!userDefaults_) return;
    userDefaults_->setInteger(value, kPortalEnvironmentKey);
    userDefaults_->synchronize();
}

void VNTExtensionService::migrateMacAddressToBridgeId() {
    if (!userDefaults_) return;
    auto mac = userDefaults_->stringForKey(kBridgeMacKey);
    if (!mac) return;
    // Migrating at every start would put the old bridge back over one set since.
    if (auto current = userDefaults_->stringForKey(kBridgeIdKey); current && !current->empty()) {
        return;
    }
    std::string plain = *mac;
    // Example: "0a:1b:2c:3d:4e:5f" loses its colons to give "0a1b2c3d4e5f". The two cuts give
    // "0a1b2c" and "3d4e5f", which are stored as "0a1b2cfffe3d4e5f".
    std::erase(plain, ':');
    // Characters as the platform counts them (UTF-16 units), so a cut never splits one.
    auto first = pf::text::substringWithRange(plain, {0, 6});
    auto second = pf::text::substringWithRange(plain, {6, 6});
    // Fewer than 12 characters after colon removal makes a cut fail, and nothing is written.
    // Characters past the twelfth are ignored.
    if (!first || !second) return;
    // BridgeMac is left in place, and no synchronize follows this write.
    userDefaults_->setObject(pf::Value(*first + "fffe" + *second), kBridgeIdKey);
}
