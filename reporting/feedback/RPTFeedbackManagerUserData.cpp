// RPTFeedbackManager's identity: the user id, name and e-mail the app supplies (the entry
// object's keychain items, replaced by its delegate's answers) and the user data screens ask
// for.

#include "reporting/RPTReporterManager.h"
#include "reporting/feedback/RPTFeedbackManager.h"

std::optional<std::string> RPTFeedbackManager::identityValue(const char* keychainKey,
                                                             Identity which) {
    auto reporter =
        reporterManagerSet_ ? reporterManager_.lock() : RPTReporterManager::sharedReporterManager();
    std::optional<std::string> value = stringValueFromKeychainForKey(std::string(keychainKey));
    if (!reporter) return value;
    if (auto delegate = reporter->delegate().lock()) {
        // The delegate's answer replaces the keychain's, nothing included; a delegate that
        // does not implement the hook answers nothing and leaves the keychain's value.
        std::optional<std::string> answer;
        switch (which) {
            case Identity::UserID:
                answer = delegate->userIDForReporterManager(*reporter, *this);
                break;
            case Identity::Name:
                answer = delegate->userNameForReporterManager(*reporter, *this);
                break;
            case Identity::Email:
                answer = delegate->userEmailForReporterManager(*reporter, *this);
                break;
        }
        if (answer) value = std::move(answer);
    }
    return value;
}

bool RPTFeedbackManager::updateUserIDUsingKeychainAndDelegate() {
    auto value = identityValue("RPTReporterMetaUserID", Identity::UserID);
    if (!value) return false;
    userID_ = std::move(value);
    return true;
}

bool RPTFeedbackManager::updateUserNameUsingKeychainAndDelegate() {
    auto value = identityValue("RPTReporterMetaUserName", Identity::Name);
    if (!value) return false;
    userName_ = std::move(value);
    requireUserName_ = RPTFeedbackUserDataHidden;
    return true;
}

bool RPTFeedbackManager::updateUserEmailUsingKeychainAndDelegate() {
    auto value = identityValue("RPTReporterMetaUserEmail", Identity::Email);
    if (!value) return false;
    userEmail_ = std::move(value);
    requireUserEmail_ = RPTFeedbackUserDataHidden;
    return true;
}

void RPTFeedbackManager::updateAppDefinedUserData() {
    updateUserIDUsingKeychainAndDelegate();
    updateUserNameUsingKeychainAndDelegate();
    updateUserEmailUsingKeychainAndDelegate();
    if (requireUserName_ == RPTFeedbackUserDataHidden &&
        requireUserEmail_ == RPTFeedbackUserDataHidden) {
        didAskUserData_ = false;
    }
}

bool RPTFeedbackManager::askManualUserDataAvailable() {
    updateAppDefinedUserData();
    return requireUserName_ != RPTFeedbackUserDataHidden ||
           requireUserEmail_ != RPTFeedbackUserDataHidden;
}

bool RPTFeedbackManager::requireManualUserDataMissing() {
    updateAppDefinedUserData();
    return (requireUserName_ == RPTFeedbackUserDataRequired && !userName_) ||
           (requireUserEmail_ == RPTFeedbackUserDataRequired && !userEmail_);
}

bool RPTFeedbackManager::isManualUserDataAvailable() {
    updateAppDefinedUserData();
    return (requireUserName_ != RPTFeedbackUserDataHidden && userName_) ||
           (requireUserEmail_ != RPTFeedbackUserDataHidden && userEmail_);
}

void RPTFeedbackManager::updateDidAskUserData() {
    if (didAskUserData_) return;
    didAskUserData_ = true;
    saveMessages();
}
