/*
 * Keeps two pieces of identity that outlast a session. initialTimestamp looks for the first-start
 * date of the session's API key in the keychain, then in the legacy file, and otherwise records
 * the session's start. A key different from the one stored in the keychain skips both stores and
 * records a new date. updateIfTrackedAndChangedPropertyValue keeps salted digests of a few device
 * properties in the settings' globals map, which lets a report tell which of them changed.
 */
#include "analytics/session/TallySessionIdentity.h"

#include <algorithm>
#include <iterator>

#include "analytics/session/TallySessionFiles.h"
#include "analytics/support/TallyDateText.h"
#include "analytics/support/TallyGlobalVariableStorage.h"
#include "analytics/support/TallyKeychainWrapper.h"
#include "analytics/support/TallyUtil.h"
#include "analytics/support/TallyUtilSettings.h"
#include "platform/FileManager.h"

namespace tally::session {

namespace {

constexpr const char* kTimestampKeychainKey = "TallySessionTimestampKey";
constexpr const char* kApiKeyKeychainKey = "TallyAPIKey";

}  // namespace

std::optional<pf::Date> initialTimestamp(const TallySessionState& session) {
    auto keychain = tally::sdkKeychain();
    const std::string key = session.apiKey.value_or("");
    bool keyChanged = false;
    // With no keychain, keyChanged stays false, so the legacy file is still consulted and a fresh
    // date is answered whenever it is absent.
    auto storedKey = keychain ? keychain->stringForKey(kApiKeyKeychainKey) : std::nullopt;
    // The first key seen is stored without counting as a change. A different key overwrites it and
    // forces a new timestamp.
    if (!storedKey) {
        if (keychain) keychain->setString(key, kApiKeyKeychainKey);
    } else if (*storedKey != key) {
        if (keychain) keychain->setString(key, kApiKeyKeychainKey);
        keyChanged = true;
    }
    auto stored = keychain ? keychain->objectForKey(kTimestampKeychainKey) : std::nullopt;
    // A stored value is used only while the key is unchanged and only if it is a date.
    if (!keyChanged && stored && stored->isDate()) {
        TallyUtil::logf(2, "TallySession: Initial timestamp[%@] from secure source",
                        tallyDateDescription(stored->dateValue()));
        return stored->dateValue();
    }
    if (!keyChanged) {
        try {
            const std::string path = initialTimestampFilePath();
            if (pf::FileManager::fileExists(path)) {
                auto legacy = TallyUtil::safeUnarchiveValueWithFile(path);
                if (legacy && legacy->isDate()) {
                    TallyUtil::logf(2, "TallySession: Initial timestamp[%@] from legacy source",
                                    tallyDateDescription(legacy->dateValue()));
                    // A legacy date is copied into the keychain so that later calls answer from
                    // there.
                    if (keychain) keychain->setObject(*legacy, kTimestampKeychainKey);
                    return legacy->dateValue();
                }
            }
        } catch (...) {
            // A legacy file that cannot be read counts as none.
        }
    }
    // Example: with nothing stored and a session started at S, S is stored and answered. A session
    // without a start stores the current time.
    const pf::Date created = session.startTime.value_or(pf::Date::now());
    if (keychain) keychain->setObject(pf::Value(created), kTimestampKeychainKey);
    TallyUtil::logf(2, "TallySession: Initial timestamp[%@] created and saved",
                    tallyDateDescription(created));
    return created;
}

std::int32_t updateIfTrackedAndChangedPropertyValue(const std::string& value,
                                                    const std::string& key) {
    static const char* const kTracked[] = {
        "device.locale", "default.timezone", "device.os.version", "device.model.1",
        "boot.time",     "scr.height",       "scr.width"};
    if (std::find_if(std::begin(kTracked), std::end(kTracked),
                     [&](const char* tracked) { return key == tracked; }) == std::end(kTracked)) {
        return 0;
    }
    // Key and value get the same fixed salt appended before digesting, so the map holds no plain
    // property values, and equal digests mean an unchanged value.
    const pf::Data salt = TallyUtil::getFixedSalt();
    const std::string saltText(salt.begin(), salt.end());
    const std::string storedKey = TallyUtil::md5String(key + saltText);
    const std::string storedValue = TallyUtil::md5String(value + saltText);
    std::int32_t answer = 1;
    // The comparison and the write happen inside one update of the globals map. A matching digest
    // leaves the map as it is.
    TallyGlobalVariableStorage::sharedInstance()->updatePersistentGlobalsMap(
        [&](std::optional<pf::Dictionary>& map) {
            if (!map) map.emplace();
            auto it = map->find(storedKey);
            if (it != map->end() && it->second == pf::Value(storedValue)) {
                answer = 2;
                return;
            }
            (*map)[storedKey] = pf::Value(storedValue);
        });
    return answer;
}

}  // namespace tally::session
