// RPTFeedbackManager's life cycle, its list and the settings file; the other topics are in
// RPTFeedbackManagerSync.cpp, RPTFeedbackManagerUserData.cpp and
// RPTFeedbackManagerPresentation.cpp.

#include "reporting/feedback/RPTFeedbackManager.h"

#include "platform/DispatchQueue.h"
#include "platform/Text.h"
#include "reporting/base/RPTHTTPOperation.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/crash/RPTCrashManager.h"
#include "ui/Application.h"
#include "ui/TapGestureRecognizer.h"

// Holds the feedback manager's life cycle, its message list and its settings file. Observers for
// entering the background, becoming active and network reachability feed one flag,
// `didEnterBackgroundState_`. That flag gates `didBecomeActiveActions`, so each return to the
// foreground either loads the file or refreshes app-defined user data, then updates the list.
// `loadMessages` moves identity and token values of older files into the keychain and restores the
// list. `saveMessages` sorts the list, writes identity and token to the keychain and the rest to
// the file.
std::shared_ptr<RPTFeedbackManager> RPTFeedbackManager::create(std::string appIdentifier,
                                                               bool isAppStoreEnvironment) {
    return std::make_shared<RPTFeedbackManager>(Passkey{}, std::move(appIdentifier),
                                                isAppStoreEnvironment);
}

// `Passkey` is private, so only members such as `create()` can build the object. The settings path
// is fixed under `rpt_settingsDir()` for the object's whole life.
RPTFeedbackManager::RPTFeedbackManager(Passkey, std::string appIdentifier,
                                       bool isAppStoreEnvironment)
    : RPTReporterBaseManager(std::move(appIdentifier), isAppStoreEnvironment),
      settingsFile_(rpt_settingsDir() + "/RPTFeedbackManager.plist") {
    rpt_feedback::registerArchiveClasses();
}

// Cancels the pending retry and the request in flight and detaches the tap recognizer from its
// view, so none of them acts after the manager is gone.
RPTFeedbackManager::~RPTFeedbackManager() {
    unregisterObservers();
    if (submitRetry_) submitRetry_->cancel();
    if (operation_) operation_->cancel();
    if (tapRecognizer_) {
        if (auto view = tapRecognizer_->view()) view->removeGestureRecognizer(tapRecognizer_.get());
    }
}

// The flag records that an entry was given even if the weak pointer has already expired.
void RPTFeedbackManager::setReporterManager(std::weak_ptr<RPTReporterEntry> reporterManager) {
    reporterManager_ = std::move(reporterManager);
    reporterManagerSet_ = true;
}

// Null when there is no shared entry.
std::shared_ptr<RPTFeedbackManager> RPTFeedbackManager::entryFeedbackManager() {
    auto entry = RPTReporterEntry::shared();
    return entry ? entry->feedbackManager() : nullptr;
}

// ---- Life cycle -------------------------------------------------------------------------

void RPTFeedbackManager::startManager() {
    // A disabled manager registers no observers and loads nothing.
    if (disableFeedbackManager_) return;
    registerObservers();
    // No become-active notification arrives for an app already active at start. Setting the flag
    // lets `didBecomeActiveActions` pass its guard and do the first load now.
    if (ui::Application::sharedApplication().applicationState() == ui::ApplicationState::Active) {
        didEnterBackgroundState_ = true;
        didBecomeActiveActions();
    }
}

void RPTFeedbackManager::registerObservers() {
    // A second call keeps the existing registrations instead of adding duplicates.
    if (!observers_.empty()) return;
    auto& center = pf::NotificationCenter::defaultCenter();
    std::weak_ptr<RPTFeedbackManager> weak = weak_from_this();
    // Each observer holds the manager only weakly and is delivered on the main queue, so a
    // notification after the manager is gone calls nothing.
    auto on = [&](const char* name, void (RPTFeedbackManager::*action)()) {
        observers_.push_back(center.addObserver(
            name, nullptr,
            [weak, action](const pf::Notification&) {
                if (auto self = weak.lock()) ((*self).*action)();
            },
            pf::DispatchQueue::main()));
    };
    on(ui::ApplicationDidEnterBackgroundNotification,
       &RPTFeedbackManager::didEnterBackgroundActions);
    on(ui::ApplicationDidBecomeActiveNotification, &RPTFeedbackManager::didBecomeActiveActions);
    // Reachability reuses the same actions, but they do work only while the background flag is
    // set.
    on(kRPTReporterNetworkDidBecomeReachable, &RPTFeedbackManager::didBecomeActiveActions);
}

// Emptying the token list lets a later `registerObservers` register again, since its guard tests
// for an empty list.
void RPTFeedbackManager::unregisterObservers() { observers_.clear(); }

void RPTFeedbackManager::didBecomeActiveActions() {
    // The flag is cleared before the work, so become-active followed by reachable runs one round,
    // not two.
    if (disableFeedbackManager_ || !didEnterBackgroundState_) return;
    didEnterBackgroundState_ = false;
    // An empty list means nothing is in memory yet, so the file is read, and that also reads the
    // identity. Otherwise only the app-defined user data is refreshed.
    if (feedbackList_.empty()) {
        loadMessages();
    } else {
        updateAppDefinedUserData();
    }
    updateMessagesList();
}

void RPTFeedbackManager::didEnterBackgroundActions() {
    // The flag is true only if the state is `Background` when the notification is handled; any
    // other state leaves it false.
    didEnterBackgroundState_ =
        ui::Application::sharedApplication().applicationState() == ui::ApplicationState::Background;
}

// ---- The list ---------------------------------------------------------------------------

void RPTFeedbackManager::updateLastMessageID() {
    auto last = lastMessageHavingID();
    // With no message having an ID, the previous value stays; it is never reset here.
    if (last && (!lastMessageID_ || *lastMessageID_ != last->identifier())) {
        lastMessageID_ = last->identifier();
    }
}

bool RPTFeedbackManager::deleteMessageAtIndex(std::size_t index) {
    // An out-of-range index returns false and touches neither the list nor the file.
    if (index >= feedbackList_.size()) return false;
    // The contents go before the erase, which drops the list's reference to the message.
    feedbackList_[index]->deleteContents();
    feedbackList_.erase(feedbackList_.begin() + static_cast<std::ptrdiff_t>(index));
    saveMessages();
    return true;
}

void RPTFeedbackManager::deleteAllMessages() {
    // The files would otherwise stay in the cache with nothing pointing at them.
    for (const auto& message : feedbackList_) message->deleteContents();
    feedbackList_.clear();
    saveMessages();
}

std::string RPTFeedbackManager::uuidString() { return rpt_UUID(); }

// Lowercases, then drops every hyphen; a UUID in the usual 36-character form gives 32 characters.
std::string RPTFeedbackManager::uuidAsLowerCaseAndShortened() {
    std::string shortened;
    for (char c : pf::text::lowercase(uuidString())) {
        if (c != '-') shortened += c;
    }
    return shortened;
}

// ---- Settings file ----------------------------------------------------------------------

void RPTFeedbackManager::loadMessages() {
    // These run even when the file is unreadable. When one returns true, its field is not migrated
    // from the file below.
    const bool userIDViaDelegate = updateUserIDUsingKeychainAndDelegate();
    const bool userNameViaDelegate = updateUserNameUsingKeychainAndDelegate();
    const bool userEmailViaDelegate = updateUserEmailUsingKeychainAndDelegate();

    // An unreadable file is ignored; the next save replaces it.
    auto settings = rpt_feedback::readSettingsFile(settingsFile_);
    if (!settings) return;

    // Values of older files move to the keychain.
    auto migrate = [&](const std::optional<std::string>& old, const char* key,
                       std::optional<std::string>& field) {
        // The file's old value is written to the keychain only when present, but the field is
        // always reread from the keychain, which holds the value in force.
        if (old) addStringValueToKeychain(old, std::string(key));
        field = stringValueFromKeychainForKey(std::string(key));
    };
    if (!userIDViaDelegate) migrate(settings->userID, rpt_feedback::kUserIDKey, userID_);
    if (!userNameViaDelegate) migrate(settings->name, rpt_feedback::kNameKey, userName_);
    if (!userEmailViaDelegate) migrate(settings->email, rpt_feedback::kEmailKey, userEmail_);
    // Only ever sets the flag; a false in the file does not clear one already true.
    if (settings->userDataAsked) didAskUserData_ = true;
    const std::string tokenKey(rpt_feedback::kTokenKey);
    if (settings->token) addStringValueToKeychain(settings->token, tokenKey);
    token_ = stringValueFromKeychainForKey(tokenKey);
    // A file with no app ID keeps the token; only a differing ID clears it.
    if (settings->appID && *settings->appID != appIdentifier()) {
        // A file of another app: its thread is not ours.
        setTokenCleared();
    }
    // Values missing from the file leave the current ones.
    if (settings->lastCheck) lastCheck_ = settings->lastCheck;
    if (settings->lastMessageID) lastMessageID_ = settings->lastMessageID;
    // The loading-finished notification is posted only when the file holds a message list.
    if (settings->messages) {
        feedbackList_ = std::move(*settings->messages);
        // A message that was on its way when the process ended goes out again.
        markSendInProgressMessagesAsPending();
        sortFeedbackList();
        pf::NotificationCenter::defaultCenter().post(kRPTReporterFeedbackMessagesLoadingFinished);
    }
    // After a file was read, `lastCheck_` is never empty. An unreadable file returns early above
    // and leaves it as it was.
    if (!lastCheck_) lastCheck_ = pf::Date(-63113904000.0);  // the distant past
}

void RPTFeedbackManager::saveMessages() {
    sortFeedbackList();
    // The identity and the thread token live in the keychain, never in the file.
    if (token_) addStringValueToKeychain(token_, std::string(rpt_feedback::kTokenKey));
    if (userID_) addStringValueToKeychain(userID_, std::string(rpt_feedback::kUserIDKey));
    if (userName_) addStringValueToKeychain(userName_, std::string(rpt_feedback::kNameKey));
    if (userEmail_) addStringValueToKeychain(userEmail_, std::string(rpt_feedback::kEmailKey));
    rpt_feedback::Settings settings;
    settings.userDataAsked = didAskUserData_;
    // An empty identifier writes no app ID, so a later load of this file clears no token.
    if (!appIdentifier().empty()) settings.appID = appIdentifier();
    settings.lastCheck = lastCheck_;
    settings.lastMessageID = lastMessageID_;
    settings.messages = feedbackList_;
    rpt_feedback::writeSettingsFile(settingsFile_, std::move(settings));
}

void RPTFeedbackManager::setTokenCleared() {
    token_.reset();
    // Otherwise the next load would bring the old thread's token back from the keychain.
    removeKeyFromKeychain(std::string(rpt_feedback::kTokenKey));
}
