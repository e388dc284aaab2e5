#pragma once

// The feedback module: one conversation thread of the app's user with its developers. Keeps
// the thread's messages in "RPTFeedbackManager.plist" (a keyed archive in the SDK's settings
// directory) and the identity and thread token in the keychain, sends the user's messages one
// request at a time, fetches and merges answers, and announces new ones. Created with create();
// everything runs on the main thread.
//
// The class is the face; its work is kept by topic:
//   RPTFeedbackManager.cpp              life cycle, the list, loading and saving
//   RPTFeedbackManagerSync.cpp          the sync's stages: send, answer, merge
//   RPTFeedbackManagerUserData.cpp      the identity and the user data asked for
//   RPTFeedbackManagerPresentation.cpp  screens, the new-answer alert, the triggers
// over free functions of namespace rpt_feedback: RPTFeedbackMessageList.h (lookups, statuses,
// order), RPTFeedbackSettingsFile.h (the archive), RPTFeedbackRequest.h (address and form) and
// RPTFeedbackAnswer.h (reading answers, merging their messages).

#include <any>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Date.h"
#include "platform/Error.h"
#include "platform/NotificationCenter.h"
#include "platform/URLRequest.h"
#include "platform/Value.h"
#include "reporting/base/RPTReporterBaseManager.h"
#include "reporting/base/RPTReporterEntry.h"
#include "reporting/feedback/RPTFeedbackMessage.h"
#include "reporting/feedback/RPTFeedbackMessageList.h"
#include "reporting/feedback/RPTFeedbackSettingsFile.h"
#include "ui/AlertView.h"
#include "ui/GestureRecognizer.h"
#include "ui/Image.h"

class RPTFeedbackManager;
class RPTFeedbackListViewController;
class RPTFeedbackComposeViewController;
class RPTHTTPOperation;
namespace ui {
class Image;
class TapGestureRecognizer;
}  // namespace ui

inline constexpr const char* kRPTReporterFeedbackMessagesLoadingStarted =
    "RPTReporterFeedbackMessagesLoadingStarted";
inline constexpr const char* kRPTReporterFeedbackMessagesLoadingFinished =
    "RPTReporterFeedbackMessagesLoadingFinished";
inline constexpr const char* kRPTApplicationUserDidTakeScreenshotNotification =
    "UIApplicationUserDidTakeScreenshotNotification";
inline constexpr const char* kRPTFeedbackErrorDomain = "RPTFeedbackErrorDomain";

// The SDK's localized text for the key with its one "%@" filled by the value (by plain
// replacement: a text of the strings table is never used as a format).
std::string rpt_localizedStringWithValue(const std::string& key, const std::string& value);

enum RPTFeedbackUserDataRequirement : std::int64_t {
    RPTFeedbackUserDataHidden = 0,
    RPTFeedbackUserDataOptional = 1,
    RPTFeedbackUserDataRequired = 2,
};

enum RPTFeedbackObservationMode : std::int64_t {
    RPTFeedbackObservationModeNone = 0,
    RPTFeedbackObservationModeOnScreenshot = 1,
    RPTFeedbackObservationModeThreeFingerTap = 2,
};

enum RPTFeedbackComposeResult : std::int64_t {
    RPTFeedbackComposeResultCancelled = 0,
    RPTFeedbackComposeResultSubmitted = 1,
};

// The compose screen's optional hooks; the screen dismisses itself when neither is given.
class RPTFeedbackComposeViewControllerDelegate {
public:
    virtual ~RPTFeedbackComposeViewControllerDelegate() = default;
    // Answer true when implemented (the delegate then dismisses the screen).
    virtual bool feedbackComposeViewControllerDidFinishWithResult(
        RPTFeedbackComposeViewController& /*controller*/, RPTFeedbackComposeResult /*result*/) {
        return false;
    }
    virtual bool feedbackComposeViewControllerDidFinish(
        RPTFeedbackComposeViewController& /*controller*/) {
        return false;
    }
};

// The host's hook for new answers; also the delegate of compose screens the module makes.
class RPTFeedbackManagerDelegate : public RPTFeedbackComposeViewControllerDelegate {
public:
    virtual void feedbackManagerDidReceiveNewFeedback(RPTFeedbackManager& /*manager*/) {}
};

class RPTFeedbackManager : public RPTReporterBaseManager,
                           public ui::AlertViewDelegate,
                           public ui::GestureRecognizerDelegate,
                           public std::enable_shared_from_this<RPTFeedbackManager> {
    struct Passkey {};

public:
    using Messages = rpt_feedback::Messages;

    static std::shared_ptr<RPTFeedbackManager> create(std::string appIdentifier,
                                                      bool isAppStoreEnvironment);
    RPTFeedbackManager(Passkey, std::string appIdentifier, bool isAppStoreEnvironment);
    ~RPTFeedbackManager() override;

    // The entry object whose keychain values and delegate supply the user's identity; the
    // shared one unless set (tests).
    void setReporterManager(std::weak_ptr<RPTReporterEntry> reporterManager);
    // The entry object's feedback module, which the screens and the activity use when given
    // none; null without one.
    static std::shared_ptr<RPTFeedbackManager> entryFeedbackManager();

    void startManager() override;
    void registerObservers();
    void unregisterObservers();
    void didBecomeActiveActions();
    void didEnterBackgroundActions();

    void loadMessages();
    void saveMessages();
    void updateMessagesList();
    void updateMessagesListIfRequired();

    // The list; lookups and order as in RPTFeedbackMessageList.h.
    std::size_t numberOfMessages() const { return feedbackList_.size(); }
    std::shared_ptr<RPTFeedbackMessage> messageAtIndex(std::size_t index) const {
        return rpt_feedback::messageAtIndex(feedbackList_, index);
    }
    std::shared_ptr<RPTFeedbackMessage> messageWithID(std::int64_t identifier) const {
        return rpt_feedback::messageWithID(feedbackList_, identifier);
    }
    Messages messagesWithStatus(RPTFeedbackMessageStatus status) const {
        return rpt_feedback::messagesWithStatus(feedbackList_, status);
    }
    std::shared_ptr<RPTFeedbackMessage> lastMessageHavingID() const {
        return rpt_feedback::lastMessageHavingID(feedbackList_);
    }
    void updateLastMessageID();
    void markSendInProgressMessagesAsPending() {
        rpt_feedback::changeStatus(feedbackList_, RPTFeedbackMessageStatusSendInProgress,
                                   RPTFeedbackMessageStatusPending);
    }
    void markSendInProgressMessagesAsInConflict() {
        rpt_feedback::changeStatus(feedbackList_, RPTFeedbackMessageStatusSendInProgress,
                                   RPTFeedbackMessageStatusInConflict);
    }
    void sortFeedbackList() { rpt_feedback::sortMessages(feedbackList_); }
    bool deleteMessageAtIndex(std::size_t index);
    // Empties the list, removes the attachments' files and saves.
    void deleteAllMessages();
    void submitMessageWithText(const std::string& text,
                               const RPTFeedbackMessage::Attachments& attachments);
    void submitPendingMessages();
    void fetchMessageUpdates();
    // The merge of a service answer; nothing means the service does not know the thread.
    void updateMessageListFromResponse(const std::optional<pf::Value>& response);

    bool updateUserIDUsingKeychainAndDelegate();
    bool updateUserNameUsingKeychainAndDelegate();
    bool updateUserEmailUsingKeychainAndDelegate();
    void updateAppDefinedUserData();
    bool askManualUserDataAvailable();
    bool requireManualUserDataMissing();
    bool isManualUserDataAvailable();
    void updateDidAskUserData();

    static std::string uuidString();
    static std::string uuidAsLowerCaseAndShortened();

    // Observation of the trigger gesture or of system screenshots.
    RPTFeedbackObservationMode feedbackObservationMode() const { return feedbackObservationMode_; }
    void setFeedbackObservationMode(RPTFeedbackObservationMode mode);
    const std::shared_ptr<ui::TapGestureRecognizer>& tapRecognizer() const {
        return tapRecognizer_;
    }
    bool screenshotNotificationEnabled() const { return screenshotNotificationEnabled_; }

    // The screens: a new list screen (modal or pushed), a new compose screen whose delegate is
    // the module's delegate, and showing them through showView (nothing while one is shown).
    std::shared_ptr<RPTFeedbackListViewController> feedbackListViewController(bool modal);
    void showFeedbackListView();
    std::shared_ptr<RPTFeedbackComposeViewController> feedbackComposeViewController();
    void showFeedbackComposeView();
    // Prepared items: strings, pf::URL, images, pf::Data, RPTReporterAttachment.
    void showFeedbackComposeViewWithPreparedItems(const std::vector<std::any>& items);
    void showFeedbackComposeViewWithGeneratedScreenshot();
    // The screenshot image of the app's windows.
    ui::ImagePtr screenshot() const;
    void screenshotTripleTap(ui::GestureRecognizer& recognizer);
    void extractLastPictureFromLibraryAndLaunchFeedback();

    bool showAlertOnIncomingMessages() const { return showAlertOnIncomingMessages_; }
    void setShowAlertOnIncomingMessages(bool show) { showAlertOnIncomingMessages_ = show; }
    bool showFirstRequiredPresentationModal() const { return showFirstRequiredPresentationModal_; }
    void setShowFirstRequiredPresentationModal(bool show) {
        showFirstRequiredPresentationModal_ = show;
    }
    bool isFeedbackManagerDisabled() const { return disableFeedbackManager_; }
    void setDisableFeedbackManager(bool disable) { disableFeedbackManager_ = disable; }
    bool didAskUserData() const { return didAskUserData_; }
    void setDidAskUserData(bool asked) { didAskUserData_ = asked; }
    RPTFeedbackUserDataRequirement requireUserName() const { return requireUserName_; }
    void setRequireUserName(RPTFeedbackUserDataRequirement r) { requireUserName_ = r; }
    RPTFeedbackUserDataRequirement requireUserEmail() const { return requireUserEmail_; }
    void setRequireUserEmail(RPTFeedbackUserDataRequirement r) { requireUserEmail_ = r; }
    std::weak_ptr<RPTFeedbackManagerDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<RPTFeedbackManagerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    const Messages& feedbackList() const { return feedbackList_; }
    const std::optional<std::string>& token() const { return token_; }
    void setToken(std::optional<std::string> token) { token_ = std::move(token); }
    const std::optional<pf::Date>& lastCheck() const { return lastCheck_; }
    void setLastCheck(std::optional<pf::Date> date) { lastCheck_ = date; }
    const std::optional<std::int64_t>& lastMessageID() const { return lastMessageID_; }
    void setLastMessageID(std::optional<std::int64_t> id) { lastMessageID_ = id; }
    const std::optional<std::string>& userID() const { return userID_; }
    void setUserID(std::optional<std::string> v) { userID_ = std::move(v); }
    const std::optional<std::string>& userName() const { return userName_; }
    void setUserName(std::optional<std::string> v) { userName_ = std::move(v); }
    const std::optional<std::string>& userEmail() const { return userEmail_; }
    void setUserEmail(std::optional<std::string> v) { userEmail_ = std::move(v); }
    std::shared_ptr<RPTFeedbackListViewController> currentFeedbackListViewController() const {
        return currentList_.lock();
    }
    void setCurrentFeedbackListViewController(std::weak_ptr<RPTFeedbackListViewController> c) {
        currentList_ = std::move(c);
    }
    std::shared_ptr<RPTFeedbackComposeViewController> currentFeedbackComposeViewController() const {
        return currentCompose_.lock();
    }
    void setCurrentFeedbackComposeViewController(
        std::weak_ptr<RPTFeedbackComposeViewController> c) {
        currentCompose_ = std::move(c);
    }
    const std::string& settingsFile() const { return settingsFile_; }
    bool isNetworkRequestInProgress() const { return networkRequestInProgress_; }
    // The alert announcing new answers, while it is shown.
    std::shared_ptr<ui::AlertView> incomingMessageAlert() const { return alert_.lock(); }

    void alertViewDidDismissWithButtonIndex(ui::AlertView& alertView, long buttonIndex) override;
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
        ui::GestureRecognizer&, ui::GestureRecognizer&) override {
        return true;
    }

    // Parsing of the settings file, for the fuzz targets.
    using Settings = rpt_feedback::Settings;
    static std::optional<Settings> decodeSettings(const pf::Data& data) {
        return rpt_feedback::decodeSettings(data);
    }

private:
    // The sync (RPTFeedbackManagerSync.cpp): named stages on the main queue that hand one
    // request and its answer along as an `Exchange`. `send` (the request's completion) and
    // `later` (a stage after a delay on pf::Clock) are the only hops; each holds the manager
    // weakly, so a stage of a manager gone runs nothing.
    struct Exchange;
    using Stage = void (RPTFeedbackManager::*)();
    // The caller's last stage, told the exchange's error (null when it went well).
    using Finish = void (RPTFeedbackManager::*)(const pf::ErrorPtr& error);
    void sendNetworkRequestWithHTTPMethod(const std::string& method,
                                          const std::shared_ptr<RPTFeedbackMessage>& message,
                                          Finish finish);
    void send(const std::shared_ptr<Exchange>& exchange, pf::URLRequest request);
    void finishRequest(const std::shared_ptr<Exchange>& exchange);
    void conflicted();
    void messageSent(const pf::ErrorPtr& error);
    void updatesFetched(const pf::ErrorPtr& error);
    void retrySubmit();
    std::shared_ptr<pf::Clock::Scheduled> later(std::chrono::milliseconds delay, Stage stage);
    // The text with the thread token (and a token an answer brings) masked, in every spelling.
    std::string maskedForLog(std::string_view text,
                             const std::string* answeredToken = nullptr) const;

    // The identity (RPTFeedbackManagerUserData.cpp).
    std::optional<std::string> identityValue(const char* keychainKey,
                                             RPTReporterEntry::UserField field);

    // Presentation (RPTFeedbackManagerPresentation.cpp).
    void announceNewMessage();

    // Forgets the thread token, in the keychain too (RPTFeedbackManager.cpp).
    void setTokenCleared();

    std::string settingsFile_;
    std::weak_ptr<RPTReporterEntry> reporterManager_;
    bool reporterManagerSet_ = false;
    std::vector<pf::NotificationCenter::ObserverToken> observers_;
    pf::NotificationCenter::ObserverToken screenshotObserver_;
    bool didEnterBackgroundState_ = false;
    bool networkRequestInProgress_ = false;
    bool showAlertOnIncomingMessages_ = true;
    bool showFirstRequiredPresentationModal_ = true;
    bool disableFeedbackManager_ = false;
    bool didAskUserData_ = false;
    bool screenshotNotificationEnabled_ = false;
    RPTFeedbackUserDataRequirement requireUserName_ = RPTFeedbackUserDataOptional;
    RPTFeedbackUserDataRequirement requireUserEmail_ = RPTFeedbackUserDataOptional;
    RPTFeedbackObservationMode feedbackObservationMode_ = RPTFeedbackObservationModeNone;
    std::weak_ptr<RPTFeedbackManagerDelegate> delegate_;
    Messages feedbackList_;
    std::optional<std::string> token_;
    std::weak_ptr<RPTFeedbackListViewController> currentList_;
    std::weak_ptr<RPTFeedbackComposeViewController> currentCompose_;
    std::optional<pf::Date> lastCheck_;
    std::optional<std::int64_t> lastMessageID_;
    std::optional<std::string> userID_, userName_, userEmail_;
    std::shared_ptr<ui::TapGestureRecognizer> tapRecognizer_;
    std::shared_ptr<pf::Clock::Scheduled> submitRetry_;  // the 2.0 s retry, when waiting
    std::shared_ptr<RPTHTTPOperation> operation_;        // the request in flight
    std::weak_ptr<ui::AlertView> alert_;
};
