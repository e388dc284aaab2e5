#pragma once

// The feedback module: one conversation thread of the app's user with its developers. Keeps
// the thread's messages in "RPTFeedbackManager.plist" (a keyed archive in the SDK's settings
// directory) and the identity and thread token in the keychain, sends the user's messages one
// request at a time, fetches and merges answers, and announces new ones. Created with create();
// everything runs on the main thread.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Date.h"
#include "platform/Error.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "reporting/base/RPTReporterBaseManager.h"
#include "reporting/feedback/RPTFeedbackMessage.h"
#include "ui/AlertView.h"
#include "ui/GestureRecognizer.h"
#include "ui/Image.h"

class RPTFeedbackManager;
class RPTFeedbackListViewController;
class RPTFeedbackComposeViewController;
class RPTHTTPOperation;
class RPTReporterManager;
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
inline constexpr const char* kBITFeedbackErrorDomain = "RPTFeedbackErrorDomain";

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
    using Completion = std::function<void(pf::ErrorPtr error)>;
    using Messages = std::vector<std::shared_ptr<RPTFeedbackMessage>>;

    static std::shared_ptr<RPTFeedbackManager> create(std::string appIdentifier,
                                                      bool isAppStoreEnvironment);
    RPTFeedbackManager(Passkey, std::string appIdentifier, bool isAppStoreEnvironment);
    ~RPTFeedbackManager() override;

    // The entry object whose keychain values and delegate supply the user's identity; the
    // shared one unless set (tests).
    void setReporterManager(std::weak_ptr<RPTReporterManager> reporterManager);

    void startManager() override;
    void registerObservers();
    void unregisterObservers();
    void didBecomeActiveActions();
    void didEnterBackgroundActions();

    void loadMessages();
    void saveMessages();
    void updateMessagesList();
    void updateMessagesListIfRequired();

    std::size_t numberOfMessages() const { return feedbackList_.size(); }
    std::shared_ptr<RPTFeedbackMessage> messageAtIndex(std::size_t index) const;
    std::shared_ptr<RPTFeedbackMessage> messageWithID(std::int64_t identifier) const;
    Messages messagesWithStatus(RPTFeedbackMessageStatus status) const;
    std::shared_ptr<RPTFeedbackMessage> lastMessageHavingID() const;
    void updateLastMessageID();
    void markSendInProgressMessagesAsPending();
    void markSendInProgressMessagesAsInConflict();
    void sortFeedbackList();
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
    void showFeedbackComposeViewWithPreparedItems(std::vector<std::any> items);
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

    // Parsing of the settings file and of service answers, for the fuzz targets.
    struct Settings {
        bool userDataAsked = false;
        std::optional<std::string> appID, token, userID, name, email;
        std::optional<pf::Date> lastCheck;
        std::optional<std::int64_t> lastMessageID;
        std::optional<Messages> messages;
    };
    static std::optional<Settings> decodeSettings(const pf::Data& data);

private:
    struct Response;
    void sendNetworkRequestWithHTTPMethod(const std::string& method,
                                          std::shared_ptr<RPTFeedbackMessage> message,
                                          Completion completionHandler);
    void finishRequest(const std::shared_ptr<RPTHTTPOperation>& operation,
                       const std::optional<pf::Data>& data, const pf::ErrorPtr& error,
                       const Completion& completion);
    std::optional<std::string> identityValue(const char* keychainKey, int which);
    void announceNewMessage();
    void setTokenCleared();
    // The text with the thread token (and a token an answer brings) masked, in every spelling.
    std::string maskedForLog(std::string_view text,
                             const std::string* answeredToken = nullptr) const;

    std::string settingsFile_;
    std::weak_ptr<RPTReporterManager> reporterManager_;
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
