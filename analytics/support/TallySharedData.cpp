/*
 * Stores and reads the app-cloud user id under TallyUtil::kAppCloudUserIDDefaultsKey in the
 * standard user defaults. The instance holds no state, so every call goes straight to the
 * defaults.
 */
#include "analytics/support/TallySharedData.h"

#include "analytics/support/TallyUtil.h"
#include "platform/UserDefaults.h"

std::shared_ptr<TallySharedData> TallySharedData::instance() {
    // The function-local static is created once, on the first call, and shared by every caller.
    static const auto shared = std::make_shared<TallySharedData>();
    return shared;
}

void TallySharedData::storeAppCloudUserID(const std::optional<std::string>& userID) {
    auto defaults = pf::UserDefaults::standard();
    if (!userID || userID->empty()) {
        defaults->removeObjectForKey(TallyUtil::kAppCloudUserIDDefaultsKey);
    } else {
        defaults->setObject(pf::Value(*userID), TallyUtil::kAppCloudUserIDDefaultsKey);
    }
}

std::optional<std::string> TallySharedData::storedAppCloudUserID() const {
    return pf::UserDefaults::standard()->stringForKey(TallyUtil::kAppCloudUserIDDefaultsKey);
}
