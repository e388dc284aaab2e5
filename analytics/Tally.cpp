/*
 * Implements the static Tally operations the host calls. Most of them write the shared settings
 * store and then forward to the current session when one exists, inside a wrapper that logs any
 * exception instead of letting it out. startSession runs its body once: a flag in the settings,
 * checked under classMutex, lets only one call through. That call may install the crash reporter,
 * gives TallySession its services, registers life-cycle observers, and then starts networking, the
 * heartbeat, the file cache and the first session. createAndSendSession replays the stored
 * settings into each new session, so values set before a session exists still reach it.
 */
#include "analytics/Tally.h"

#include <mutex>
#include <vector>

#include "analytics/TallyEngineCrashReporting.h"
#include "analytics/TallyHeartBeater.h"
#include "analytics/TallyImpl.h"
#include "analytics/TallyPageViewDelegate.h"
#include "analytics/sender/TallyDataSender.h"
#include "analytics/session/TallySession.h"
#include "analytics/support/TallyException.h"
#include "analytics/support/TallyFileCache.h"
#include "analytics/support/TallyGlobalVariableStorage.h"
#include "analytics/support/TallyNetworkUtil.h"
#include "analytics/support/TallyProtocolData.h"
#include "analytics/support/TallyUtil.h"
#include "platform/Format.h"

namespace {

// The layers above the session, as the session reaches them: the proxy, the data sender, the
// network status and saved answers. Called on the SDK queue.
class TallyServices final : public TallySessionServices {
public:
    // Configures the proxy singleton for the key and returns that same object as the session
    // interface the session layer will use.
    std::shared_ptr<ITallySession> setupProxyForApiKey(const std::string& apiKey) override {
        auto proxy = TallyImpl::instance();
        proxy->setupForApiKey(apiKey);
        return proxy;
    }
    void cleanupProxy() override { TallyImpl::cleanup(); }
    // When no sender instance exists, the data is dropped without a log.
    void sendSessionsData(const pf::Data& data) override {
        if (auto sender = TallyDataSender::instance()) sender->sendSessionsData(data);
    }
    // False when there is no sender, as well as when the sender has never succeeded.
    bool everSentReportSuccessfully() const override {
        auto sender = TallyDataSender::instance();
        return sender && sender->everSentReportSuccessfully();
    }
    void cleanupDataSender() override { TallyDataSender::cleanup(); }
    std::uint8_t networkStatus() const override {
        return static_cast<std::uint8_t>(TallyNetworkUtil::networkStatus());
    }
    // A URL with no saved response is ignored. A parse failure is logged and swallowed, so the
    // session layer never sees an exception from here.
    void readSavedResponseFromURL(const std::string& url) override {
        auto response = TallyHTTPResponse::readFromURL(url);
        if (!response) return;
        try {
            TallyDataSender::parseResponse(*response);
        } catch (...) {
            TallyUtil::handleCurrentException();
        }
    }
};

struct State {
    std::mutex classMutex;  // the lock on the class: the start
    std::mutex observersMutex;
    std::vector<pf::NotificationCenter::ObserverToken> observers;  // guarded by observersMutex
};

// Allocated on the heap and never deleted, so the mutexes and the observer tokens are not
// destroyed during static teardown.
State& state() {
    static State* shared = new State;  // observers may run up to exit
    return *shared;
}

// Null when no session has been set up. Every forwarder below checks this before calling the
// session.
std::shared_ptr<ITallySession> current() { return TallySession::currentSession(); }

std::shared_ptr<TallyGlobalVariableStorage> settings() {
    return TallyGlobalVariableStorage::sharedInstance();
}

// Runs the body; an exception is logged and the operation returns normally.
template <typename Body>
void guarded(Body body) {
    try {
        body();
    } catch (...) {
        TallyUtil::handleCurrentException();
    }
}

// Same as guarded, for operations that return a status. An exception yields 0, the same value as
// having no session.
template <typename Body>
std::int32_t guardedStatus(Body body) {
    try {
        return body();
    } catch (...) {
        TallyUtil::handleCurrentException();
        return 0;
    }
}

// A value of the launch options as strings; nothing for kinds that are skipped.
std::vector<std::string> launchOptionStrings(const pf::Value& value) {
    std::vector<std::string> strings;
    if (const pf::Array* items = value.array()) {
        for (const auto& item : *items) {
            auto converted = launchOptionStrings(item);
            strings.insert(strings.end(), converted.begin(), converted.end());
        }
    } else if (value.string()) {
        strings.push_back(*value.string());
    } else if (value.isDate()) {
        // A date is replaced by the value TallyProtocolData::millisecondsSince1970 returns,
        // printed as a decimal integer.
        strings.push_back(pf::format(
            "%lld",
            static_cast<long long>(TallyProtocolData::millisecondsSince1970(*value.dateValue()))));
    } else if (value.isNumber() || value.isBoolean()) {
        strings.push_back(value.description());
    }
    return strings;
}

// The observer is registered for any sender. Its token is kept in the shared list so the
// registration lives until resetForTesting empties it. Only the push onto the list happens under
// the lock.
void observe(const char* name, std::function<void()> action) {
    auto token = pf::NotificationCenter::defaultCenter().addObserver(
        name, nullptr, [action = std::move(action)](const pf::Notification&) { action(); });
    std::lock_guard lock(state().observersMutex);
    state().observers.push_back(std::move(token));
}

}  // namespace

// Once a session exists the call only logs a warning, and the stored version is left unchanged.
void Tally::setAppVersion(const std::optional<std::string>& version) {
    guarded([&] {
        if (current()) {
            TallyUtil::log(1, "Tally: Please call setAppVersion before startSession.");
            return;
        }
        TallyUtil::logf(2, "Tally: setAppVersion[%@]", version.value_or("(null)"));
        settings()->setAppVersion(version);
    });
}

// Copies the recognised launch keys into the stored launch options. If the stored count did not
// change, the whole value is parsed as a property list instead. The count is unchanged when
// nothing matched or the input is not a dictionary, but also when a recognised key only overwrote
// an entry already stored under the same name.
void Tally::setLaunchOptions(const std::optional<pf::Value>& launchOptions) {
    if (!launchOptions) return;
    auto store = settings();
    const std::size_t before = store->launchOptions().size();
    TallyUtil::logf(2, "TallySession: Setting launchOptions [%@], count %lu ",
                    launchOptions->description(), static_cast<unsigned long>(before));
    if (const pf::Dictionary* options = launchOptions->dictionary()) {
        pf::Dictionary updated = store->launchOptions();
        // Stores the value of key under storedKey when the key is present, as a one-element array
        // if wrap is set, and logs it if logText is given. An absent key leaves updated untouched.
        auto take = [&](const char* key, const char* storedKey, bool wrap, const char* logText) {
            auto it = options->find(key);
            if (it == options->end()) return;
            updated[storedKey] = wrap ? pf::Value(pf::Array{it->second}) : it->second;
            if (logText) TallyUtil::logf(2, logText, it->second.description());
        };
        take("UIApplicationLaunchOptionsURLKey", "UIApplicationLaunchOptionsURLKey", true,
             "TallySession: Getting launchOptions from UIApplicationLaunchOptionsURLKey[%@] ");
        take("UIApplicationLaunchOptionsSourceApplicationKey",
             "UIApplicationLaunchOptionsSourceApplicationKey", true,
             "TallySession: Getting launchOptions from "
             "UIApplicationLaunchOptionsSourceApplicationKey[%@] ");
        // Read under one name and stored under a different one that ends in Flag. The same holds
        // for the location key below.
        take("UIApplicationLaunchOptionsRemoteNotificationKey",
             "UIApplicationLaunchOptionsRemoteNotificationKeyFlag", true, nullptr);
        take("UIApplicationLaunchOptionsLocationKey", "UIApplicationLaunchOptionsLocationKeyFlag",
             true, nullptr);
        // Unlike the other keys, this value is stored as it is, without the array wrapper.
        take("UIApplicationLaunchOptionsNewsstandDownloadsKey",
             "UIApplicationLaunchOptionsNewsstandDownloadsKey", false, nullptr);
        // Saved before the annotation is parsed, because parseDictionary reads and rewrites the
        // stored options itself. Saving afterwards would overwrite what it added.
        store->setLaunchOptions(std::move(updated));
        if (auto it = options->find("UIApplicationLaunchOptionsAnnotationKey");
            it != options->end()) {
            parsePropertyList(it->second);
        }
    }
    // Example: with nothing stored and the input {URLKey: u}, the count goes from 0 to 1 and this
    // fallback is skipped. With URLKey already stored, the count stays at 1 and the fallback also
    // runs.
    if (store->launchOptions().size() == before) parsePropertyList(*launchOptions);
}

// Only a dictionary, or the dictionaries directly inside a top-level array, are used. Other
// elements and other kinds are ignored.
void Tally::parsePropertyList(const pf::Value& value) {
    if (const pf::Dictionary* dictionary = value.dictionary()) {
        parseDictionary(*dictionary);
    } else if (const pf::Array* items = value.array()) {
        for (const auto& item : *items) {
            if (item.dictionary()) parseDictionary(*item.dictionary());
        }
    }
}

// Each entry whose value yields at least one string replaces the stored entry of the same key with
// an array of those strings. For example, {"k": ["x", 2]} stores k as ["x", description of 2]. An
// entry that yields nothing leaves any stored value for its key intact.
void Tally::parseDictionary(const pf::Dictionary& dictionary) {
    auto store = settings();
    pf::Dictionary updated = store->launchOptions();
    for (const auto& [key, value] : dictionary) {
        auto strings = launchOptionStrings(value);
        if (strings.empty()) continue;
        pf::Array items;
        for (auto& text : strings) items.emplace_back(std::move(text));
        updated[key] = pf::Value(std::move(items));
    }
    store->setLaunchOptions(std::move(updated));
}

std::string Tally::getTallyAgentVersion() { return TallySession::getAgentVersionWithBuild(); }

void Tally::setLogLevel(std::int32_t level) { TallyUtil::setLogLevel(level); }

void Tally::setDebugLogEnabled(bool enabled) { TallyUtil::setLogLevel(enabled ? 2 : 1); }

std::int32_t Tally::sessionContinueSeconds() {
    return settings()->pauseSecondsBeforeStartingNewSession();
}

void Tally::setSessionContinueSeconds(std::int32_t seconds) {
    settings()->setPauseSecondsBeforeStartingNewSession(seconds);
}

void Tally::setMaxSessionsSaved(std::int32_t maxSessions) {
    TallySession::setMaxSessions(maxSessions);
}

// The flag is checked and set under classMutex, so among concurrent calls only one goes on. Every
// later call logs and returns, even after a failed start.
void Tally::startSession(const std::string& apiKey) {
    {
        std::lock_guard lock(state().classMutex);
        if (settings()->startSessionCalled()) {
            TallyUtil::log(1,
                           "Tally: startSession has been called already. It should only be "
                           "called once. Returning.");
            return;
        }
        TallyUtil::log(2, "Tally: startSession called for the first time");
        settings()->setStartSessionCalled(true);
    }
    TallyUtil::logf(2, "Tally: Start session called with apiKey[%@]", TallyUtil::maskedKey(apiKey));
    TallyUtil::logf(1, "Tally: Starting session on Agent Version [%@] ",
                    TallySession::getAgentVersionWithBuild());
    auto store = settings();
    // A crash reporter is created only when reporting is on and none is stored yet. On failure
    // nothing is stored and the start goes on without one. When createForMainBundle returned null,
    // the error stays empty and "(null)" is logged.
    if (store->crashReportingEnabled()) {
        TallyUtil::log(2, "Tally: crash reporting enabled");
        if (!store->tallyCrashReporter()) {
            auto reporter = TallyEngineCrashReporting::createForMainBundle();
            pf::ErrorPtr error;
            if (reporter && reporter->reporter()->enableCrashReporterAndReturnError(&error)) {
                store->setTallyCrashReporter(reporter);
            } else {
                TallyUtil::logf(2, "Tally: Failed to initialize crash reporter: %@",
                                error ? error->description() : std::string("(null)"));
            }
        }
    }
    // The key is stored first because startupNetworkAndSendSession and createAndSendSession read
    // it back from the settings.
    guarded([&] {
        store->setApiKey(apiKey);
        TallySession::setServices(std::make_shared<TallyServices>());
        observe("UIApplicationWillTerminateNotification", [] { endSession(); });
        observe("UIApplicationWillResignActiveNotification", [] { applicationWillResignActive(); });
        // Below the threshold, only terminate and resign-active are observed. In that case no
        // notification resumes or renews a session, or sets or clears the background flag.
        if (TallyUtil::getSystemVersionAsAnInteger() >= 40000) {
            observe("UIApplicationWillEnterForegroundNotification",
                    [] { applicationWillEnterForeground(); });
            observe("UIApplicationDidBecomeActiveNotification",
                    [] { applicationDidBecomeActive(); });
            // Uploads wait while the application runs in the background.
            observe("UIApplicationDidEnterBackgroundNotification",
                    [] { TallyDataSenderBase::setApplicationInBackground(true); });
        }
        startupNetworkAndSendSession();
    });
}

void Tally::startSessionWithOptions(const std::string& apiKey,
                                    const std::optional<pf::Value>& options) {
    // Launch options are recorded even when startSession then returns early because it was called
    // before.
    setLaunchOptions(options);
    startSession(apiKey);
}

// Sets up reachability, the heartbeat and the file cache, in that order, before the first session
// is created and sent. A missing key becomes an empty string for the cache and the log.
void Tally::startupNetworkAndSendSession() {
    guarded([] {
        TallyNetworkUtil::initNetworkReachability();
        TallyHeartBeater::createAndStartInstance(1.0);
        auto store = settings();
        TallyFileCache::createInstanceWithApiKey(store->apiKey().value_or(""),
                                                 TallySession::getAgentVersion());
        createAndSendSession();
        TallyUtil::cleanupStoredIdentifierForVendor();
        TallyUtil::logf(2, "Tally: Finish starting session with apiKey[%@]",
                        TallyUtil::maskedKey(store->apiKey().value_or("")));
    });
}

// Sets up a fresh current session, then replays each stored setting through the public setters.
// Those setters write the value back to the settings and forward it to the new session. User ID
// and gender are replayed only when stored. Last, the session is asked to send for creation.
void Tally::createAndSendSession() {
    guarded([] {
        auto store = settings();
        TallySession::setupCurrentSessionWithKey(store->apiKey().value_or(""));
        setSessionReportsOnCloseEnabled(store->sessionReportsOnCloseEnabled());
        setSessionReportsOnPauseEnabled(store->sessionReportsOnPauseEnabled());
        setBackgroundSessionEnabled(store->backgroundSessionEnabled());
        setEventLoggingEnabled(store->eventLoggingEnabled());
        setCrashReportingEnabled(store->crashReportingEnabled());
        setAge(store->age());
        if (auto userID = store->userID()) setUserID(userID);
        if (auto gender = store->gender()) setGender(gender);
        if (auto session = current()) session->sendSessionsToServerForCreateSession();
    });
}

bool Tally::activeSessionExists() { return current() != nullptr; }

// The location is stored even when no session exists, with altitude fixed at 0 and the current
// time as its timestamp. It is forwarded only to a live session.
void Tally::setLatitude(double latitude, double longitude, float horizontalAccuracy,
                        float verticalAccuracy) {
    guarded([&] {
        // No location class here: the location is kept as its values.
        settings()->setLocation(
            pf::Value(pf::Dictionary{{"latitude", pf::Value(latitude)},
                                     {"longitude", pf::Value(longitude)},
                                     {"altitude", pf::Value(0.0)},
                                     {"horizontalAccuracy", pf::Value(horizontalAccuracy)},
                                     {"verticalAccuracy", pf::Value(verticalAccuracy)},
                                     {"timestamp", pf::Value(pf::Date::now())}}));
        if (auto session = current()) {
            session->setLatitude(latitude, longitude, horizontalAccuracy, verticalAccuracy);
        }
    });
}

void Tally::endSession() {
    guarded([] {
        if (auto session = current()) session->endSession();
    });
}

// The pause time is recorded before the session is paused, and even without a session, so
// applicationDidBecomeActive can measure how long the pause lasted.
void Tally::pauseSession() {
    guarded([] {
        settings()->setPauseTime(pf::Date::now());
        if (auto session = current()) session->pauseSession();
    });
}

// Pauses only while the background flag is set. The did-enter-background observer sets that flag
// and applicationWillEnterForeground clears it.
void Tally::pauseBackgroundSession() {
    if (TallyDataSenderBase::applicationInBackground()) pauseSession();
}

// With background sessions enabled, resigning active leaves the session running.
void Tally::applicationWillResignActive() {
    if (!settings()->backgroundSessionEnabled()) pauseSession();
}

// The flag is cleared outside guarded, so it is reset even if marking the session throws.
void Tally::applicationWillEnterForeground() {
    TallyDataSenderBase::setApplicationInBackground(false);
    guarded([] {
        if (auto session = current()) session->markSessionAsResuming();
    });
}

// Example: with 10 continue seconds the allowed value is 10000. An elapsed value of 10000 or less
// resumes the session, and 10001 creates and sends a new one. A pause exactly at the limit
// resumes.
void Tally::applicationDidBecomeActive() {
    guarded([] {
        auto store = settings();
        const std::int64_t elapsed =
            TallyProtocolData::timeIntervalFrom(store->pauseTime(), pf::Date::now());
        // In 64 bits: a large continue time must not wrap.
        const std::int64_t allowed =
            static_cast<std::int64_t>(store->pauseSecondsBeforeStartingNewSession()) * 1000;
        if (allowed >= elapsed) {
            if (auto session = current()) session->resumeSession();
        } else {
            createAndSendSession();
        }
    });
}

// User info, when present, is taken as launch options. This start path does not check or set
// startSession's once-only flag.
void Tally::didFinishLaunchingWithOptionsInBackground(const pf::Notification& notification) {
    if (notification.userInfo) setLaunchOptions(pf::Value(*notification.userInfo));
    startupNetworkAndSendSession();
}

void Tally::addOrigin(const std::string& originName, const std::string& originVersion) {
    addOriginWithParameters(originName, originVersion, std::nullopt);
}

void Tally::addOriginWithParameters(const std::string& originName, const std::string& originVersion,
                                    const Parameters& parameters) {
    guarded([&] { settings()->recordOrigin(originName, originVersion, parameters); });
}

std::int32_t Tally::logEvent(const Name& eventName) {
    return logEventWithParametersTimed(eventName, std::nullopt, false);
}

std::int32_t Tally::logEventWithParameters(const Name& eventName, const Parameters& parameters) {
    return logEventWithParametersTimed(eventName, parameters, false);
}

std::int32_t Tally::logEventTimed(const Name& eventName, bool timed) {
    return logEventWithParametersTimed(eventName, std::nullopt, timed);
}

// Returns the session's status, or 0 when there is no session or recording throws.
std::int32_t Tally::logEventWithParametersTimed(const Name& eventName, const Parameters& parameters,
                                                bool timed) {
    return guardedStatus([&]() -> std::int32_t {
        auto session = current();
        return session ? session->recordEvent(eventName, parameters, timed) : 0;
    });
}

// A null name, or no session, makes this a no-op.
void Tally::endTimedEvent(const Name& eventName, const Parameters& parameters) {
    guarded([&] {
        auto session = current();
        if (session && eventName) session->endTimedEvent(*eventName, parameters);
    });
}

namespace {

// The live report of the calling thread when crash reporting is on; empty data otherwise.
pf::Data liveReport() {
    auto store = settings();
    if (!store->crashReportingEnabled()) return {};
    pf::ErrorPtr error;
    std::optional<pf::Data> report;
    if (auto reporter = store->tallyCrashReporter()) {
        report = reporter->generateLiveReportAndReturnError(&error);
    }
    if (!report) {
        TallyUtil::logf(2, "TallySession: Failed to generate crash report: %@",
                        error ? error->description() : std::string("(null)"));
        return {};
    }
    return *report;
}

}  // namespace

// The live report is generated before the session is checked, so it is produced even when there is
// no session to receive it.
void Tally::logErrorMessageException(const Name& errorId, const Name& message,
                                     const TallyException* exception) {
    guarded([&] {
        const pf::Data report = liveReport();
        if (auto session = current()) {
            session->recordErrorMessageException(errorId, message, exception, report);
        }
    });
}

void Tally::logErrorMessageError(const Name& errorId, const Name& message, const pf::Error* error) {
    guarded([&] {
        const pf::Data report = liveReport();
        if (auto session = current())
            session->recordErrorMessageError(errorId, message, error, report);
    });
}

void Tally::logPageView() {
    guarded([] {
        if (auto session = current()) session->maybeIncrementPageView();
    });
}

// Uses the older delegate kind, which has no matching stop call here. logAllPageViewsForTarget
// uses the kind that stopLogPageViewsForTarget removes.
void Tally::logAllPageViews(const std::shared_ptr<ui::ViewController>& target) {
    guarded([&] { TallyPageViewDelegateOld::createDelegateOnTarget(target); });
}

void Tally::logAllPageViewsForTarget(const std::shared_ptr<ui::ViewController>& target) {
    guarded([&] { TallyPageViewDelegate::createDelegateOnTarget(target); });
}

void Tally::stopLogPageViewsForTarget(const std::shared_ptr<ui::ViewController>& target) {
    TallyPageViewDelegate::destroyDelegateOnTarget(target);
}

// Forwarded to the session before being stored, so a null ID also clears both.
void Tally::setUserID(const std::optional<std::string>& userID) {
    guarded([&] {
        if (auto session = current()) session->setUserID(userID);
        TallyUtil::logf(2, "Tally: setUserID[%@]", userID.value_or("(null)"));
        settings()->setUserID(userID);
    });
}

void Tally::setEventLoggingEnabled(bool enabled) {
    guarded([&] {
        settings()->setEventLoggingEnabled(enabled);
        if (auto session = current()) session->setEventLoggingEnabled(enabled);
    });
}

void Tally::setServerURL(const std::optional<std::string>& url) {
    TallyNetworkUtil::setServerURL(url);
}

void Tally::setAppCloudServerToStaging(bool staging) {
    TallyNetworkUtil::setAppCloudServerToStaging(staging);
}

void Tally::setSecureTransportEnabledDeprecated(bool enabled) {
    guarded([&] { TallyNetworkUtil::setSecureTransportEnabledDeprecated(enabled); });
}

void Tally::setCrashReportingEnabled(bool enabled) {
    if (auto session = current()) session->setCrashReportingEnabled(enabled);
    settings()->setCrashReportingEnabled(enabled);
}

void Tally::setSessionReportsOnCloseEnabled(bool enabled) {
    guarded([&] {
        settings()->setSessionReportsOnCloseEnabled(enabled);
        if (auto session = current()) session->setSessionReportsOnCloseEnabled(enabled);
    });
}

void Tally::setSessionReportsOnPauseEnabled(bool enabled) {
    guarded([&] {
        settings()->setSessionReportsOnPauseEnabled(enabled);
        if (auto session = current()) session->setSessionReportsOnPauseEnabled(enabled);
    });
}

// Only stored. The live session is not told, so the change acts through
// applicationWillResignActive and the next createAndSendSession.
void Tally::setBackgroundSessionEnabled(bool enabled) {
    guarded([&] {
        TallyUtil::logf(2, "Tally: Background session enabled[%d]", enabled ? 1 : 0);
        settings()->setBackgroundSessionEnabled(enabled);
    });
}

// A null gender is logged and changes neither the session nor the settings.
void Tally::setGender(const std::optional<std::string>& gender) {
    guarded([&] {
        if (!gender) {
            TallyUtil::log(2, "Tally: setGender failed -- gender must be of NSString type.");
            return;
        }
        if (auto session = current()) session->setGenderAsString(gender);
        TallyUtil::logf(2, "Tally: setGender[%@]", *gender);
        settings()->setGender(gender);
    });
}

void Tally::setAge(std::int32_t years) {
    guarded([&] {
        settings()->setAge(years);
        if (auto session = current()) session->setAgeInYears(years);
    });
}

void Tally::setShowErrorInLogEnabled(bool enabled) { TallyUtil::setShowErrorInLogEnabled(enabled); }

void Tally::shutdown() {
    TallySession::cleanup();
    TallyFileCache::cleanup();
    TallyGlobalVariableStorage::cleanup();
}

// Only the change from not opted out to opted out marks an opt-out session as pending and ends the
// current session asynchronously. Opting out twice, or opting back in, does neither.
void Tally::setTallyOptOut(bool optOut) {
    const bool wasOptedOut = TallyUtil::hasUserOptedOut();
    TallyUtil::setTallyOptOut(optOut);
    if (!wasOptedOut && optOut) {
        settings()->setOptOutSessionPending(true);
        if (auto session = current()) session->endSessionAsync();
    }
}

bool Tally::hasUserOptedOut() { return TallyUtil::hasUserOptedOut(); }

// The tokens are moved out under the lock and destroyed after it is released, so whatever their
// destruction does runs without holding observersMutex.
void Tally::resetForTesting() {
    std::vector<pf::NotificationCenter::ObserverToken> observers;
    {
        std::lock_guard lock(state().observersMutex);
        observers = std::move(state().observers);
        // Cleared explicitly because a moved-from vector is left in an unspecified state.
        state().observers.clear();
    }
    observers.clear();
    TallyHeartBeater::cleanup();
    TallySession::cleanup();
    // The services are dropped after the session cleanup, which may still use them.
    TallySession::setServices(nullptr);
    TallyFileCache::cleanup();
    TallyNetworkUtil::resetForTesting();
    TallyDataSenderBase::setApplicationInBackground(false);
}
