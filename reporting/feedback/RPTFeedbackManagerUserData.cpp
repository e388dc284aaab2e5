// RPTFeedbackManager's identity: the user id, name and e-mail the app supplies (the entry
// object's keychain items, replaced by its delegate's answers) and the user data screens ask
// for.

#include "reporting/feedback/RPTFeedbackManager.h"

std::optional<std::string> RPTFeedbackManager::identityValue(const char* keychainKey,
                                                             RPTReporterEntry::UserField field) {
    // Once a reporter manager has been set, its weak pointer is used; if it has expired, entry is
    // null and only the keychain value counts. Otherwise the shared entry is used.
    auto entry = reporterManagerSet_ ? reporterManager_.lock() : RPTReporterEntry::shared();
    std::optional<std::string> value = stringValueFromKeychainForKey(std::string(keychainKey));
    // The delegate's answer replaces the keychain's; a delegate that does not implement the
    // hook answers nothing and leaves the keychain's value.
    if (entry) {
        // Only an answer holding a value replaces the keychain's.
        if (auto answer = entry->delegateUserValue(field, *this)) value = std::move(answer);
    }
    return value;
}

bool RPTFeedbackManager::updateUserIDUsingKeychainAndDelegate() {
    auto value = identityValue("RPTReporterMetaUserID", RPTReporterEntry::UserField::ID);
    // With no value the field keeps whatever it held before, such as a name the user typed, and
    // its requirement is unchanged.
    if (!value) return false;
    userID_ = std::move(value);
    return true;
}

bool RPTFeedbackManager::updateUserNameUsingKeychainAndDelegate() {
    auto value = identityValue("RPTReporterMetaUserName", RPTReporterEntry::UserField::Name);
    if (!value) return false;
    userName_ = std::move(value);
    // A name the app supplies hides the name field from the user data form; the e-mail works the
    // same way below.
    requireUserName_ = RPTFeedbackUserDataHidden;
    return true;
}

bool RPTFeedbackManager::updateUserEmailUsingKeychainAndDelegate() {
    auto value = identityValue("RPTReporterMetaUserEmail", RPTReporterEntry::UserField::Email);
    if (!value) return false;
    userEmail_ = std::move(value);
    requireUserEmail_ = RPTFeedbackUserDataHidden;
    return true;
}

void RPTFeedbackManager::updateAppDefinedUserData() {
    updateUserIDUsingKeychainAndDelegate();
    updateUserNameUsingKeychainAndDelegate();
    updateUserEmailUsingKeychainAndDelegate();
    // Once both fields are hidden there is nothing to ask, so didAskUserData_ is reset. The change
    // is in memory only; nothing is saved here.
    if (requireUserName_ == RPTFeedbackUserDataHidden &&
        requireUserEmail_ == RPTFeedbackUserDataHidden) {
        didAskUserData_ = false;
    }
}

// This and the two queries below each refresh identity first, so calling them can change names,
// requirements and didAskUserData_.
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
    // The list is saved only on the first change, not on repeated calls.
    if (didAskUserData_) return;
    didAskUserData_ = true;
    saveMessages();
}
