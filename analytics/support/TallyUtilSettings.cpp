/*
 * Keeps the user's opt-out flag in the SDK's keychain items and edits the settings' persistent
 * cookie map. sdkKeychain asks for the SDK's wrapper on every call. Both opt-out functions hold
 * gOptOutMutex across that lookup and the read or write, so an opt-out read and an opt-out write
 * never overlap. updateIfChangedCookieValue does its whole check and edit inside the callback that
 * updatePersistentCookiesMap runs, and reports the result through a captured flag.
 */
#include "analytics/support/TallyUtilSettings.h"

#include <mutex>

#include "analytics/support/TallyGlobalVariableStorage.h"
#include "analytics/support/TallyKeychainWrapper.h"

namespace tally {

namespace {

std::mutex gOptOutMutex;  // one opt-out read or write at a time

constexpr const char* kOptOutKey = "TallyUserOptOut";

}  // namespace

std::shared_ptr<TallyKeychainWrapper> sdkKeychain() {
    return TallyKeychainWrapper::keychainWrapperWithIdentifier(kTallyKeychainIdentifier);
}

void setTallyOptOut(bool optOut) {
    std::lock_guard lock(gOptOutMutex);
    // Without a wrapper the write is silently dropped.
    if (auto keychain = sdkKeychain()) keychain->setObject(pf::Value(optOut), kOptOutKey);
}

bool hasUserOptedOut() {
    std::lock_guard lock(gOptOutMutex);
    auto keychain = sdkKeychain();
    if (!keychain) return false;
    auto value = keychain->objectForKey(kOptOutKey);
    // A missing wrapper, a missing entry, or an entry whose boolValue is empty all read as not
    // opted out.
    return value && value->boolValue().value_or(false);
}

bool updateIfChangedCookieValue(const std::optional<pf::Data>& value, const std::string& key) {
    bool changed = false;
    TallyGlobalVariableStorage::sharedInstance()->updatePersistentCookiesMap(
        [&](std::optional<pf::Dictionary>& cookies) {
            if (!cookies) cookies.emplace();
            // An absent or empty value erases the key and reports a change, even when the key was
            // never stored. The "absent" case in the tests expects exactly this.
            if (!value || value->empty()) {
                cookies->erase(key);
                changed = true;
                return;
            }
            auto it = cookies->find(key);
            if (it != cookies->end()) {
                const pf::Data* stored = it->second.data();
                // Equal bytes leave the map untouched and return false. A stored entry that holds
                // no data is overwritten.
                if (stored && *stored == *value) return;
            } else if (cookies->size() >= kMaxCookies) {
                return;
            }
            (*cookies)[key] = pf::Value(*value);
            changed = true;
        });
    return changed;
}

}  // namespace tally
