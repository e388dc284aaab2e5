#include "reporting/feedback/RPTFeedbackManager.h"

#include <algorithm>
#include <mutex>

#include "platform/Bundle.h"
#include "platform/ClassRegistry.h"
#include "platform/Device.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/Format.h"
#include "platform/Json.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/Text.h"
#include "platform/URL.h"
#include "reporting/RPTReporterManager.h"
#include "reporting/base/RPTHTTPOperation.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/base/RPTImageHelpers.h"
#include "reporting/base/RPTLog.h"
#include "reporting/base/RPTReportHubClient.h"
#include "reporting/crash/RPTCrashManager.h"
#include "reporting/feedback/RPTFeedbackComposeViewController.h"
#include "reporting/feedback/RPTFeedbackListViewController.h"
#include "ui/Application.h"
#include "ui/PhotoLibrary.h"
#include "ui/TapGestureRecognizer.h"
#include "ui/Window.h"

namespace {

constexpr const char* kUserDataAskedKey = "ReporterFeedbackUserDataAsked";
constexpr const char* kAppIDKey = "ReporterFeedbackAppID";
constexpr const char* kDateOfLastCheckKey = "ReporterFeedbackDateOfLastCheck";
constexpr const char* kLastMessageIDKey = "ReporterFeedbackLastMessageID";
constexpr const char* kMessagesKey = "ReporterFeedbackMessages";
constexpr const char* kUserIDKey = "ReporterFeedbackuserID";
constexpr const char* kNameKey = "ReporterFeedbackName";
constexpr const char* kEmailKey = "ReporterFeedbackEmail";
constexpr const char* kTokenKey = "ReporterFeedbackToken";
constexpr const char* kArchiveClass = "RPTFeedbackManagerSettings";

// The settings file's root: the keys of the file, written in the file's order.
class SettingsArchive : public pf::Object, public pf::Coding {
public:
    std::string className() const override { return kArchiveClass; }
    void encodeWithCoder(pf::KeyedArchiver& coder) const override {
        if (settings.userDataAsked) coder.encodeBool(true, kUserDataAskedKey);
        if (settings.appID) coder.encodeString(*settings.appID, kAppIDKey);
        if (settings.lastCheck) coder.encodeDate(*settings.lastCheck, kDateOfLastCheckKey);
        if (settings.lastMessageID) coder.encodeInt64(*settings.lastMessageID, kLastMessageIDKey);
        coder.encodeArrayOfObjects(settings.messages.value_or(RPTFeedbackManager::Messages{}),
                                   kMessagesKey);
    }
    RPTFeedbackManager::Settings settings;
};

void registerArchiveClasses() {
    RPTFeedbackMessage::registerClass();
    static std::once_flag once;
    std::call_once(once, [] {
        pf::ClassRegistry::shared().registerClass(
            {.name = kArchiveClass,
             .initWithCoder = [](pf::KeyedUnarchiver& coder) -> std::shared_ptr<pf::Object> {
                 auto root = std::make_shared<SettingsArchive>();
                 auto& s = root->settings;
                 s.userDataAsked = coder.containsValueForKey(kUserDataAskedKey);
                 s.appID = coder.decodeStringForKey(kAppIDKey);
                 s.lastCheck = coder.decodeDateForKey(kDateOfLastCheckKey);
                 s.lastMessageID = coder.decodeInt64ForKey(kLastMessageIDKey);
                 s.userID = coder.decodeStringForKey(kUserIDKey);
                 s.name = coder.decodeStringForKey(kNameKey);
                 s.email = coder.decodeStringForKey(kEmailKey);
                 s.token = coder.decodeStringForKey(kTokenKey);
                 s.messages = coder.decodeArrayOfObjectsOfClass<RPTFeedbackMessage>(
                     "RPTFeedbackMessage", kMessagesKey);
                 return root;
             }});
    });
}

// The integer value of a service field ("id" may come as a number or as digits).
std::optional<std::int64_t> integerField(const pf::Value& object, std::string_view key) {
    const pf::Value* value = object.find(key);
    if (!value) return std::nullopt;
    if (value->isNumber()) return value->integerValue();
    if (const std::string* text = value->string()) {
        if (text->empty() || text->size() > 18) return std::nullopt;
        if (!std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        return std::stoll(*text);
    }
    return std::nullopt;
}

std::optional<std::string> stringField(const pf::Value& object, std::string_view key) {
    const pf::Value* value = object.find(key);
    if (!value || !value->string()) return std::nullopt;
    return *value->string();
}

pf::ErrorPtr feedbackError(std::int64_t code, const char* description) {
    return std::make_shared<pf::Error>(
        kBITFeedbackErrorDomain, code,
        pf::Dictionary{{std::string(pf::kLocalizedDescriptionKey), pf::Value(description)}});
}

void append(pf::Data& data, const pf::Data& more) {
    data.insert(data.end(), more.begin(), more.end());
}

}  // namespace

std::shared_ptr<RPTFeedbackManager> RPTFeedbackManager::create(std::string appIdentifier,
                                                               bool isAppStoreEnvironment) {
    return std::make_shared<RPTFeedbackManager>(Passkey{}, std::move(appIdentifier),
                                                isAppStoreEnvironment);
}

RPTFeedbackManager::RPTFeedbackManager(Passkey, std::string appIdentifier,
                                       bool isAppStoreEnvironment)
    : RPTReporterBaseManager(std::move(appIdentifier), isAppStoreEnvironment),
      settingsFile_(rpt_settingsDir() + "/RPTFeedbackManager.plist") {
    registerArchiveClasses();
}

RPTFeedbackManager::~RPTFeedbackManager() {
    unregisterObservers();
    if (submitRetry_) submitRetry_->cancel();
    if (operation_) operation_->cancel();
    if (tapRecognizer_) {
        if (auto view = tapRecognizer_->view()) view->removeGestureRecognizer(tapRecognizer_.get());
    }
}

void RPTFeedbackManager::setReporterManager(std::weak_ptr<RPTReporterManager> reporterManager) {
    reporterManager_ = std::move(reporterManager);
    reporterManagerSet_ = true;
}

// ---- Life cycle -------------------------------------------------------------------------

void RPTFeedbackManager::startManager() {
    if (disableFeedbackManager_) return;
    registerObservers();
    if (ui::Application::sharedApplication().applicationState() == ui::ApplicationState::Active) {
        didEnterBackgroundState_ = true;
        didBecomeActiveActions();
    }
}

void RPTFeedbackManager::registerObservers() {
    if (!observers_.empty()) return;
    auto& center = pf::NotificationCenter::defaultCenter();
    std::weak_ptr<RPTFeedbackManager> weak = weak_from_this();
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
    on(kRPTReporterNetworkDidBecomeReachable, &RPTFeedbackManager::didBecomeActiveActions);
}

void RPTFeedbackManager::unregisterObservers() { observers_.clear(); }

void RPTFeedbackManager::didBecomeActiveActions() {
    if (disableFeedbackManager_ || !didEnterBackgroundState_) return;
    didEnterBackgroundState_ = false;
    if (feedbackList_.empty()) {
        loadMessages();
    } else {
        updateAppDefinedUserData();
    }
    updateMessagesList();
}

void RPTFeedbackManager::didEnterBackgroundActions() {
    didEnterBackgroundState_ =
        ui::Application::sharedApplication().applicationState() == ui::ApplicationState::Background;
}

// ---- Identity ---------------------------------------------------------------------------

std::optional<std::string> RPTFeedbackManager::identityValue(const char* keychainKey, int which) {
    auto reporter =
        reporterManagerSet_ ? reporterManager_.lock() : RPTReporterManager::sharedReporterManager();
    std::optional<std::string> value = stringValueFromKeychainForKey(std::string(keychainKey));
    if (!reporter) return value;
    if (auto delegate = reporter->delegate().lock()) {
        // The delegate's answer replaces the keychain's, nothing included; a delegate that
        // does not implement the hook answers nothing and leaves the keychain's value.
        std::optional<std::string> answer;
        switch (which) {
            case 0:
                answer = delegate->userIDForReporterManager(*reporter, *this);
                break;
            case 1:
                answer = delegate->userNameForReporterManager(*reporter, *this);
                break;
            default:
                answer = delegate->userEmailForReporterManager(*reporter, *this);
                break;
        }
        if (answer) value = std::move(answer);
    }
    return value;
}

bool RPTFeedbackManager::updateUserIDUsingKeychainAndDelegate() {
    auto value = identityValue("RPTReporterMetaUserID", 0);
    if (!value) return false;
    userID_ = std::move(value);
    return true;
}

bool RPTFeedbackManager::updateUserNameUsingKeychainAndDelegate() {
    auto value = identityValue("RPTReporterMetaUserName", 1);
    if (!value) return false;
    userName_ = std::move(value);
    requireUserName_ = RPTFeedbackUserDataHidden;
    return true;
}

bool RPTFeedbackManager::updateUserEmailUsingKeychainAndDelegate() {
    auto value = identityValue("RPTReporterMetaUserEmail", 2);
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

// ---- Settings file ----------------------------------------------------------------------

std::optional<RPTFeedbackManager::Settings> RPTFeedbackManager::decodeSettings(
    const pf::Data& data) {
    registerArchiveClasses();
    auto root = pf::KeyedUnarchiver::unarchivedObjectOfClass<SettingsArchive>(kArchiveClass, data);
    if (!root) return std::nullopt;
    return root->settings;
}

void RPTFeedbackManager::loadMessages() {
    const bool userIDViaDelegate = updateUserIDUsingKeychainAndDelegate();
    const bool userNameViaDelegate = updateUserNameUsingKeychainAndDelegate();
    const bool userEmailViaDelegate = updateUserEmailUsingKeychainAndDelegate();

    if (!pf::FileManager::fileExists(settingsFile_)) return;
    auto data = pf::FileManager::readFile(settingsFile_);
    if (!data) return;
    auto settings = decodeSettings(*data);
    if (!settings) return;  // an unreadable file is ignored; the next save replaces it

    // Values of older files move to the keychain.
    auto migrate = [&](const std::optional<std::string>& old, const char* key,
                       std::optional<std::string>& field) {
        if (old) addStringValueToKeychain(old, std::string(key));
        field = stringValueFromKeychainForKey(std::string(key));
    };
    if (!userIDViaDelegate) migrate(settings->userID, kUserIDKey, userID_);
    if (!userNameViaDelegate) migrate(settings->name, kNameKey, userName_);
    if (!userEmailViaDelegate) migrate(settings->email, kEmailKey, userEmail_);
    if (settings->userDataAsked) didAskUserData_ = true;
    if (settings->token) addStringValueToKeychain(settings->token, std::string(kTokenKey));
    token_ = stringValueFromKeychainForKey(std::string(kTokenKey));
    if (settings->appID && *settings->appID != appIdentifier()) {
        // A file of another app: its thread is not ours.
        setTokenCleared();
    }
    if (settings->lastCheck) lastCheck_ = settings->lastCheck;
    if (settings->lastMessageID) lastMessageID_ = settings->lastMessageID;
    if (settings->messages) {
        feedbackList_ = std::move(*settings->messages);
        // A message that was on its way when the process ended goes out again.
        markSendInProgressMessagesAsPending();
        sortFeedbackList();
        pf::NotificationCenter::defaultCenter().post(kRPTReporterFeedbackMessagesLoadingFinished);
    }
    if (!lastCheck_) lastCheck_ = pf::Date(-63113904000.0);  // the distant past
}

void RPTFeedbackManager::saveMessages() {
    sortFeedbackList();
    auto root = std::make_shared<SettingsArchive>();
    root->settings.userDataAsked = didAskUserData_;
    if (token_) addStringValueToKeychain(token_, std::string(kTokenKey));
    if (!appIdentifier().empty()) root->settings.appID = appIdentifier();
    if (userID_) addStringValueToKeychain(userID_, std::string(kUserIDKey));
    if (userName_) addStringValueToKeychain(userName_, std::string(kNameKey));
    if (userEmail_) addStringValueToKeychain(userEmail_, std::string(kEmailKey));
    root->settings.lastCheck = lastCheck_;
    root->settings.lastMessageID = lastMessageID_;
    root->settings.messages = feedbackList_;
    if (auto data = pf::KeyedArchiver::archivedDataWithRootObject(root)) {
        (void)pf::FileManager::writeFileAtomically(settingsFile_, *data);
    }
}

void RPTFeedbackManager::setTokenCleared() {
    token_.reset();
    // Otherwise the next load would bring the old thread's token back from the keychain.
    removeKeyFromKeychain(std::string(kTokenKey));
}

// ---- The list ---------------------------------------------------------------------------

std::shared_ptr<RPTFeedbackMessage> RPTFeedbackManager::messageAtIndex(std::size_t index) const {
    return index < feedbackList_.size() ? feedbackList_[index] : nullptr;
}

std::shared_ptr<RPTFeedbackMessage> RPTFeedbackManager::messageWithID(
    std::int64_t identifier) const {
    for (const auto& message : feedbackList_) {
        if (message->identifier() == identifier) return message;
    }
    return nullptr;
}

RPTFeedbackManager::Messages RPTFeedbackManager::messagesWithStatus(
    RPTFeedbackMessageStatus status) const {
    Messages result;
    for (const auto& message : feedbackList_) {
        if (message->status() == status) result.push_back(message);
    }
    return result;
}

std::shared_ptr<RPTFeedbackMessage> RPTFeedbackManager::lastMessageHavingID() const {
    for (const auto& message : feedbackList_) {
        if (message->identifier() != 0) return message;
    }
    return nullptr;
}

void RPTFeedbackManager::updateLastMessageID() {
    auto last = lastMessageHavingID();
    if (last && (!lastMessageID_ || *lastMessageID_ != last->identifier())) {
        lastMessageID_ = last->identifier();
    }
}

void RPTFeedbackManager::markSendInProgressMessagesAsPending() {
    for (const auto& message : feedbackList_) {
        if (message->status() == RPTFeedbackMessageStatusSendInProgress) {
            message->setStatus(RPTFeedbackMessageStatusPending);
        }
    }
}

void RPTFeedbackManager::markSendInProgressMessagesAsInConflict() {
    for (const auto& message : feedbackList_) {
        if (message->status() == RPTFeedbackMessageStatusSendInProgress) {
            message->setStatus(RPTFeedbackMessageStatusInConflict);
        }
    }
}

void RPTFeedbackManager::sortFeedbackList() {
    auto before = [](const std::shared_ptr<RPTFeedbackMessage>& a,
                     const std::shared_ptr<RPTFeedbackMessage>& b) {
        const auto sa = a->status(), sb = b->status();
        if (sa >= 2 && sb < 2) return false;
        if (sa <= 1 && sb >= 2) return true;
        if (sa == 5 && sb < 5) return false;
        if (sa <= 4 && sb == 5) return true;
        const double da = a->date() ? a->date()->timeIntervalSinceReferenceDate() : -1e300;
        const double db = b->date() ? b->date()->timeIntervalSinceReferenceDate() : -1e300;
        return da > db;  // the newer first
    };
    std::stable_sort(feedbackList_.begin(), feedbackList_.end(), before);
}

bool RPTFeedbackManager::deleteMessageAtIndex(std::size_t index) {
    if (index >= feedbackList_.size()) return false;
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

// ---- Sync -------------------------------------------------------------------------------

void RPTFeedbackManager::updateMessagesList() {
    if (networkRequestInProgress_) return;
    if (!messagesWithStatus(RPTFeedbackMessageStatusPending).empty()) {
        submitPendingMessages();
    } else {
        fetchMessageUpdates();
    }
}

void RPTFeedbackManager::updateMessagesListIfRequired() {
    const double last = lastCheck_ ? lastCheck_->timeIntervalSince1970() : 0;
    if (pf::Date::now().timeIntervalSince1970() - last > 30.0) updateMessagesList();
}

void RPTFeedbackManager::submitMessageWithText(const std::string& text,
                                               const RPTFeedbackMessage::Attachments& attachments) {
    auto message = std::make_shared<RPTFeedbackMessage>();
    message->setText(text);
    message->setToken(uuidAsLowerCaseAndShortened());
    message->setDate(pf::Date::now());
    message->setAttachments(attachments);
    message->setUserMessage(true);
    feedbackList_.push_back(std::move(message));
    submitPendingMessages();
}

void RPTFeedbackManager::submitPendingMessages() {
    if (networkRequestInProgress_) {
        if (submitRetry_) submitRetry_->cancel();
        std::weak_ptr<RPTFeedbackManager> weak = weak_from_this();
        auto clock = pf::Clock::current();
        submitRetry_ = clock->schedule(clock->now() + std::chrono::seconds(2),
                                       pf::ClockTarget::queue(pf::DispatchQueue::main()), [weak] {
                                           if (auto self = weak.lock()) {
                                               self->submitRetry_.reset();
                                               self->submitPendingMessages();
                                           }
                                       });
        return;
    }
    updateAppDefinedUserData();
    saveMessages();
    auto pending = messagesWithStatus(RPTFeedbackMessageStatusPending);
    if (pending.empty()) return;
    auto message = pending.front();
    message->setStatus(RPTFeedbackMessageStatusSendInProgress);
    if (userID_) message->setUserID(userID_);
    if (userName_) message->setName(userName_);
    if (userEmail_) message->setEmail(userEmail_);
    std::weak_ptr<RPTFeedbackManager> weak = weak_from_this();
    sendNetworkRequestWithHTTPMethod(token_ ? "PUT" : "POST", message, [weak](pf::ErrorPtr error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            self->markSendInProgressMessagesAsPending();
            self->saveMessages();
        }
        pf::NotificationCenter::defaultCenter().post(kRPTReporterFeedbackMessagesLoadingFinished);
    });
}

void RPTFeedbackManager::fetchMessageUpdates() {
    if (feedbackList_.empty() && !token_) {
        pf::NotificationCenter::defaultCenter().post(kRPTReporterFeedbackMessagesLoadingFinished);
        return;
    }
    sendNetworkRequestWithHTTPMethod("GET", nullptr, [](pf::ErrorPtr) {
        pf::NotificationCenter::defaultCenter().post(kRPTReporterFeedbackMessagesLoadingFinished);
    });
}

std::string RPTFeedbackManager::maskedForLog(std::string_view text,
                                             const std::string* answeredToken) const {
    // The thread token is a credential: it never reaches the log.
    std::vector<std::string> secrets;
    for (const std::string* token : {token_ ? &*token_ : nullptr, answeredToken}) {
        if (!token || token->empty()) continue;
        secrets.push_back(*token);
        secrets.push_back(rpt_URLEncodedString(*token));
    }
    return pf::text::maskSecrets(text, secrets);
}

void RPTFeedbackManager::sendNetworkRequestWithHTTPMethod(
    const std::string& method, std::shared_ptr<RPTFeedbackMessage> message,
    Completion completionHandler) {
    networkRequestInProgress_ = true;
    pf::NotificationCenter::defaultCenter().post(kRPTReporterFeedbackMessagesLoadingStarted);

    std::string path = pf::format("api/2/apps/%@/feedback%@", encodedAppIdentifier(),
                                  token_ ? "/" + rpt_URLEncodedString(*token_) : std::string());
    if (!lastMessageID_) updateLastMessageID();
    const auto main = pf::Bundle::mainBundle();
    const std::string bundleVersion = main ? main->objectForInfoDictionaryKey("CFBundleVersion")
                                                 .value_or(pf::Value())
                                                 .stringValue()
                                                 .value_or("")
                                           : "";
    path += pf::format("?format=json&bundle_version=%@&sdk=%@&sdk_version=%@%@",
                       rpt_URLEncodedString(bundleVersion), "ReporterSDK", "3.6.1",
                       lastMessageID_
                           ? pf::format("&last_message_id=%li", static_cast<long>(*lastMessageID_))
                           : std::string());
    const std::string url = pf::format("%@%@", serverURL(), path);
    RPT_INFO("sending api request to %@", maskedForLog(url));

    pf::URLRequest request(pf::URL::parse(url));
    request.setCachePolicy(pf::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    request.setTimeoutInterval(std::chrono::duration<double>(10.0));
    request.setHTTPMethod(method);
    request.setValue("Reporter/iOS", "User-Agent");
    request.setValue("gzip", "Accept-Encoding");

    if (message) {
        struct Part {
            std::string key, value;
        };
        std::vector<Part> parts;
        const auto profile = pf::Device::profile();
        const auto localizations =
            main ? main->preferredLocalizations() : std::vector<std::string>{};
        parts.push_back({"oem", "Apple"});
        parts.push_back({"os_version", profile.systemVersion});
        parts.push_back({"model", getDevicePlatform()});
        parts.push_back({"lang", localizations.empty() ? "" : localizations.front()});
        parts.push_back({"bundle_version", bundleVersion});
        parts.push_back({"text", message->text().value_or("")});
        parts.push_back({"message_token", message->token().value_or("")});
        if (auto install = rpt_appAnonID()) parts.push_back({"install_string", *install});
        if (userID_) parts.push_back({"user_string", *userID_});
        if (userName_) parts.push_back({"name", *userName_});
        if (userEmail_) parts.push_back({"email", *userEmail_});

        std::vector<pf::Data> files;
        for (const auto& attachment : message->attachments()) {
            files.push_back(attachment->data().value_or(pf::Data{}));
        }
        // A value holding "--" and the boundary would end the body early.
        std::vector<std::string_view> values;
        for (const auto& part : parts) values.push_back(part.value);
        for (const auto& file : files) {
            values.emplace_back(reinterpret_cast<const char*>(file.data()), file.size());
        }
        const std::string boundary = RPTReportHubClient::boundaryForValues(values);
        request.setValue(pf::format("multipart/form-data; boundary=%@", boundary), "Content-type");
        pf::Data body;
        for (const auto& part : parts) {
            append(body, RPTReportHubClient::dataWithPostValue(part.value, part.key, boundary));
        }
        for (std::size_t i = 0; i < message->attachments().size(); ++i) {
            const auto& attachment = message->attachments()[i];
            append(body,
                   RPTReportHubClient::dataWithPostValue(
                       files[i], pf::format("attachment%ld", static_cast<long>(i)),
                       attachment->contentType().value_or("application/octet-stream"), boundary,
                       attachment->originalFilename().value_or(
                           pf::format("Attachment %ld", static_cast<long>(i)))));
        }
        const std::string closing = pf::format("--%@--\r\n", boundary);
        body.insert(body.end(), closing.begin(), closing.end());
        request.setHTTPBody(std::move(body));
    }

    auto operation = RPTHTTPOperation::operationWithRequest(std::move(request));
    operation_ = operation;
    std::weak_ptr<RPTFeedbackManager> weak = weak_from_this();
    operation->setCompletion([weak, completionHandler](std::shared_ptr<RPTHTTPOperation> op,
                                                       std::optional<pf::Data> data,
                                                       pf::ErrorPtr error) {
        auto self = weak.lock();
        if (!self) return;
        if (self->operation_ == op) self->operation_.reset();
        self->finishRequest(op, data, error, completionHandler);
    });
    operation->start();
}

void RPTFeedbackManager::finishRequest(const std::shared_ptr<RPTHTTPOperation>& operation,
                                       const std::optional<pf::Data>& data,
                                       const pf::ErrorPtr& error, const Completion& completion) {
    networkRequestInProgress_ = false;
    const auto response = operation ? operation->response() : nullptr;
    if (error || !response) {
        reportError(error ? error : feedbackError(3, "Server returned empty response."));
        markSendInProgressMessagesAsPending();
        if (completion)
            completion(error ? error : feedbackError(3, "Server returned empty response."));
        return;
    }
    pf::ErrorPtr answerError;
    const auto status = response->statusCode();
    if (status == 409) {
        if (!token_) {
            auto inProgress = messagesWithStatus(RPTFeedbackMessageStatusSendInProgress);
            if (!inProgress.empty()) token_ = inProgress.front()->token();
        }
        markSendInProgressMessagesAsInConflict();
        saveMessages();
        std::weak_ptr<RPTFeedbackManager> weak = weak_from_this();
        pf::DispatchQueue::main()->after(std::chrono::milliseconds(200), [weak] {
            if (auto self = weak.lock()) self->fetchMessageUpdates();
        });
    } else if (status == 404) {
        updateMessageListFromResponse(std::nullopt);
    } else if (data && !data->empty()) {
        const std::string text(data->begin(), data->end());
        pf::ErrorPtr parseError;
        auto json = pf::json::read(text, &parseError);
        // The answer carries the thread token: mask the one it brings too.
        std::optional<std::string> answered = json ? stringField(*json, "token") : std::nullopt;
        const std::string logged = maskedForLog(text, answered ? &*answered : nullptr);
        RPT_INFO("Received API response: %@", logged);
        if (!json) {
            answerError =
                parseError ? parseError : feedbackError(3, "Server returned empty response.");
        } else if (json->count() == 0 || !json->isDictionary()) {
            answerError = feedbackError(3, "Server returned empty response.");
        } else {
            RPT_INFO("Received API response: %@", logged);
            const pf::Value* state = json->find("status");
            if (!state || !state->string() || *state->string() != "success") {
                answerError = feedbackError(1, "Server returned invalid status.");
            } else {
                updateMessageListFromResponse(*json);
            }
        }
        if (answerError) reportError(answerError);
    }
    markSendInProgressMessagesAsPending();
    if (completion) completion(answerError);
}

void RPTFeedbackManager::updateMessageListFromResponse(const std::optional<pf::Value>& response) {
    if (!response) {
        markSendInProgressMessagesAsPending();
        for (const auto& message : feedbackList_) {
            if (message->status() != RPTFeedbackMessageStatusPending) {
                message->setStatus(RPTFeedbackMessageStatusThreadClosed);
            }
        }
        setTokenCleared();
        saveMessages();
        return;
    }
    const pf::Value* feedback = response->find("feedback");
    const auto token = stringField(*response, "token");
    if (!feedback || !feedback->isDictionary() || !token) {
        markSendInProgressMessagesAsPending();
        saveMessages();
        return;
    }
    token_ = token;
    lastCheck_ = pf::Date::now();

    // Messages the service may hold already: those being sent, and those it answered 409 for.
    Messages sent;
    std::size_t pendingAndInProgress = 0;
    for (const auto& message : feedbackList_) {
        const auto s = message->status();
        if (s == RPTFeedbackMessageStatusSendInProgress ||
            s == RPTFeedbackMessageStatusInConflict) {
            sent.push_back(message);
        }
        if (s == RPTFeedbackMessageStatusSendInProgress || s == RPTFeedbackMessageStatusPending) {
            ++pendingAndInProgress;
        }
    }

    bool newMessage = false;
    const pf::Value* messages = feedback->find("messages");
    const std::size_t count = messages && messages->isArray() ? messages->count() : 0;
    for (std::size_t i = 0; i < count; ++i) {
        const pf::Value& object = *messages->at(i);
        if (!object.isDictionary()) continue;
        const auto identifier = integerField(object, "id");
        if (!identifier || messageWithID(*identifier)) continue;
        const auto messageToken = stringField(object, "token");
        std::shared_ptr<RPTFeedbackMessage> match;
        if (messageToken) {
            for (const auto& candidate : sent) {
                if (candidate->token() == messageToken) {
                    match = candidate;
                    break;
                }
            }
        }
        const pf::Value* attachments = object.find("attachments");
        const std::size_t attachmentCount =
            attachments && attachments->isArray() ? attachments->count() : 0;
        const auto createdAt = stringField(object, "created_at");
        if (match) {
            match->setDate(createdAt ? parseRFC3339Date(*createdAt) : std::nullopt);
            match->setIdentifier(*identifier);
            match->setStatus(RPTFeedbackMessageStatusDelivered);
            if (attachments && match->attachments().size() == attachmentCount) {
                for (std::size_t a = 0; a < attachmentCount; ++a) {
                    if (auto id = integerField(*attachments->at(a), "id")) {
                        match->attachments()[a]->setIdentifier(*id);
                    }
                }
            }
            continue;
        }
        if (!object.find("clean_text") && !object.find("text") && !attachments) continue;
        auto message = std::make_shared<RPTFeedbackMessage>();
        message->setText(
            stringField(object, "clean_text").value_or(stringField(object, "text").value_or("")));
        message->setName(stringField(object, "name").value_or(""));
        message->setEmail(stringField(object, "email").value_or(""));
        std::optional<pf::Date> date = createdAt ? parseRFC3339Date(*createdAt) : std::nullopt;
        message->setDate(date ? *date : pf::Date::now());
        message->setIdentifier(*identifier);
        message->setStatus(RPTFeedbackMessageStatusReceived);
        for (std::size_t a = 0; a < attachmentCount; ++a) {
            const pf::Value& item = *attachments->at(a);
            if (!item.isDictionary()) continue;
            auto attachment = std::make_shared<RPTFeedbackMessageAttachment>();
            attachment->setOriginalFilename(stringField(item, "file_name"));
            attachment->setIdentifier(integerField(item, "id").value_or(0));
            attachment->setSourceURL(stringField(item, "url"));
            attachment->setContentType(stringField(item, "content_type"));
            message->addAttachmentsObject(std::move(attachment));
        }
        feedbackList_.push_back(std::move(message));
        newMessage = true;
    }

    markSendInProgressMessagesAsPending();
    sortFeedbackList();
    updateLastMessageID();
    if (newMessage) announceNewMessage();
    const std::size_t pendingNow = messagesWithStatus(RPTFeedbackMessageStatusPending).size();
    if (pendingNow >= 1 && pendingNow < pendingAndInProgress) {
        std::weak_ptr<RPTFeedbackManager> weak = weak_from_this();
        pf::DispatchQueue::main()->after(std::chrono::milliseconds(100), [weak] {
            if (auto self = weak.lock()) self->submitPendingMessages();
        });
    }
    saveMessages();
}

void RPTFeedbackManager::announceNewMessage() {
    auto last = lastMessageHavingID();
    if (last && userEmail_ && last->email() && *userEmail_ == *last->email()) return;
    if (auto d = delegate_.lock()) d->feedbackManagerDidReceiveNewFeedback(*this);
    if (!showAlertOnIncomingMessages_ || currentList_.lock() || currentCompose_.lock()) return;
    auto alert = ui::AlertView::create(
        RPTReporterLocalizedString("ReporterFeedbackNewMessageTitle"),
        RPTReporterLocalizedString("ReporterFeedbackNewMessageText"), weak_from_this(),
        RPTReporterLocalizedString("ReporterFeedbackIgnore"),
        {RPTReporterLocalizedString("ReporterFeedbackShow")});
    alert->setTag(0);
    alert_ = alert;
    alert->show();
}

void RPTFeedbackManager::alertViewDidDismissWithButtonIndex(ui::AlertView& alertView,
                                                            long buttonIndex) {
    if (buttonIndex == alertView.firstOtherButtonIndex()) showFeedbackListView();
}

// ---- Identifiers ------------------------------------------------------------------------

std::string RPTFeedbackManager::uuidString() { return rpt_UUID(); }

std::string RPTFeedbackManager::uuidAsLowerCaseAndShortened() {
    std::string shortened;
    for (char c : pf::text::lowercase(uuidString())) {
        if (c != '-') shortened += c;
    }
    return shortened;
}

// ---- Triggers ---------------------------------------------------------------------------

void RPTFeedbackManager::setFeedbackObservationMode(RPTFeedbackObservationMode mode) {
    if (mode == feedbackObservationMode_) return;
    feedbackObservationMode_ = mode;
    auto removeRecognizer = [this] {
        if (!tapRecognizer_) return;
        if (auto view = tapRecognizer_->view()) view->removeGestureRecognizer(tapRecognizer_.get());
        tapRecognizer_.reset();
    };
    if (mode == RPTFeedbackObservationModeThreeFingerTap) {
        if (!tapRecognizer_) {
            std::weak_ptr<RPTFeedbackManager> weak = weak_from_this();
            tapRecognizer_ = std::make_shared<ui::TapGestureRecognizer>(
                [weak](ui::GestureRecognizer& recognizer) {
                    if (auto self = weak.lock()) self->screenshotTripleTap(recognizer);
                });
            tapRecognizer_->setNumberOfTouchesRequired(3);
            tapRecognizer_->setDelegate(weak_from_this());
            auto recognizer = tapRecognizer_;
            pf::DispatchQueue::main()->async([recognizer] {
                if (auto* window = ui::Application::sharedApplication().keyWindow()) {
                    window->addGestureRecognizer(recognizer);
                }
            });
        }
        if (screenshotNotificationEnabled_) {
            screenshotObserver_.reset();
            screenshotNotificationEnabled_ = false;
        }
    } else if (mode == RPTFeedbackObservationModeOnScreenshot) {
        std::weak_ptr<RPTFeedbackManager> weak = weak_from_this();
        screenshotObserver_ = pf::NotificationCenter::defaultCenter().addObserver(
            kRPTApplicationUserDidTakeScreenshotNotification, nullptr,
            [weak](const pf::Notification&) {
                pf::DispatchQueue::main()->async([weak] {
                    if (auto self = weak.lock())
                        self->extractLastPictureFromLibraryAndLaunchFeedback();
                });
            });
        screenshotNotificationEnabled_ = true;
        removeRecognizer();
    } else {
        // Off means off: neither trigger stays installed.
        removeRecognizer();
        screenshotObserver_.reset();
        screenshotNotificationEnabled_ = false;
    }
}

void RPTFeedbackManager::screenshotTripleTap(ui::GestureRecognizer& recognizer) {
    if (recognizer.state() == ui::GestureRecognizerState::Ended) {
        showFeedbackComposeViewWithGeneratedScreenshot();
    }
}

void RPTFeedbackManager::extractLastPictureFromLibraryAndLaunchFeedback() {
    if (auto image = ui::PhotoLibrary::newestPhoto()) {
        showFeedbackComposeViewWithPreparedItems({std::any(ui::ImagePtr(image))});
    }
}

// ---- Screens ------------------------------------------------------------------------------

std::shared_ptr<RPTFeedbackListViewController> RPTFeedbackManager::feedbackListViewController(
    bool modal) {
    // Both looks use the grouped table from iOS 7 on; before it the plain one.
    return std::make_shared<RPTFeedbackListViewController>(
        isPreiOS7Environment() ? ui::TableViewStyle::Plain : ui::TableViewStyle::Grouped, modal,
        shared_from_this());
}

void RPTFeedbackManager::showFeedbackListView() {
    if (currentList_.lock()) {
        RPT_INFO("update view already visible, aborting");
        return;
    }
    showView(feedbackListViewController(true));
}

std::shared_ptr<RPTFeedbackComposeViewController>
RPTFeedbackManager::feedbackComposeViewController() {
    auto compose = std::make_shared<RPTFeedbackComposeViewController>(shared_from_this());
    compose->setDelegate(delegate_);
    return compose;
}

void RPTFeedbackManager::showFeedbackComposeView() { showFeedbackComposeViewWithPreparedItems({}); }

void RPTFeedbackManager::showFeedbackComposeViewWithPreparedItems(std::vector<std::any> items) {
    if (currentCompose_.lock()) {
        RPT_INFO("update view already visible, aborting");
        return;
    }
    auto compose = feedbackComposeViewController();
    compose->prepareWithItems(items);
    showView(compose);
}

void RPTFeedbackManager::showFeedbackComposeViewWithGeneratedScreenshot() {
    std::vector<std::any> items;
    if (auto image = screenshot()) items.emplace_back(image);
    showFeedbackComposeViewWithPreparedItems(std::move(items));
}

ui::ImagePtr RPTFeedbackManager::screenshot() const { return rpt_screenshot(); }

std::string rpt_localizedStringWithValue(const std::string& key, const std::string& value) {
    std::string text = RPTReporterLocalizedString(key);
    const std::size_t at = text.find("%@");
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}
