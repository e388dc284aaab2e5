#pragma once

// The user's opt-out and the service's cookies: the opt-out lives in the SDK's keychain items,
// the cookies in the settings' persistent map (at most kMaxCookies). Any thread; opt-out reads
// and writes are locked.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

class TallyKeychainWrapper;

namespace tally {

// Keychain service of the SDK's items (the wrapper puts the bundle identifier before it).
inline constexpr const char* kTallyKeychainIdentifier = "com.kx.tally.keychain";
// User-defaults key of the shared app-cloud user id.
inline constexpr const char* kAppCloudUserIDDefaultsKey = "com.kx.tally.appCloudUserID";
// Most cookies kept from the service's answers.
inline constexpr std::size_t kMaxCookies = 1000;

// The wrapper of the SDK's keychain items.
std::shared_ptr<TallyKeychainWrapper> sdkKeychain();
void setTallyOptOut(bool optOut);
bool hasUserOptedOut();
// Updates the settings' cookie map; true when it changed.
bool updateIfChangedCookieValue(const std::optional<pf::Data>& value, const std::string& key);

}  // namespace tally
