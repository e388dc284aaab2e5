#pragma once

// The analytics SDK's public interface: class operations only. The host sets its options,
// starts the session once with its API key and logs events, errors and page views; every
// operation that touches the session is handed to the queueing proxy (TallyImpl) and runs on
// the SDK's serial queue. Life-cycle notifications pause, resume, end or renew the session.
// Operations run on the caller's thread (the host's main thread) and never throw.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Error.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"

class TallyException;
namespace ui {
class ViewController;
}

class Tally {
public:
    Tally() = delete;

    using Name = std::optional<std::string>;
    using Parameters = std::optional<pf::Dictionary>;

    // Before startSession only.
    static void setAppVersion(const std::optional<std::string>& version);
    static void setLaunchOptions(const std::optional<pf::Value>& launchOptions);
    static void parsePropertyList(const pf::Value& value);
    static void parseDictionary(const pf::Dictionary& dictionary);
    static std::string getTallyAgentVersion();
    static void setLogLevel(std::int32_t level);
    // Level 2 when on, 1 when off.
    static void setDebugLogEnabled(bool enabled);
    static std::int32_t sessionContinueSeconds();
    static void setSessionContinueSeconds(std::int32_t seconds);
    static void setMaxSessionsSaved(std::int32_t maxSessions);

    // Starts the SDK with the key; only the first call counts.
    static void startSession(const std::string& apiKey);
    static void startSessionWithOptions(const std::string& apiKey,
                                        const std::optional<pf::Value>& options);
    static void startupNetworkAndSendSession();
    static void createAndSendSession();
    static bool activeSessionExists();

    static void setLatitude(double latitude, double longitude, float horizontalAccuracy,
                            float verticalAccuracy);
    // Waits until the session has ended.
    static void endSession();
    static void pauseSession();
    static void pauseBackgroundSession();
    static void applicationWillResignActive();
    static void applicationWillEnterForeground();
    // Resumes within sessionContinueSeconds of the pause, else starts a new session.
    static void applicationDidBecomeActive();
    static void didFinishLaunchingWithOptionsInBackground(const pf::Notification& notification);

    static void addOrigin(const std::string& originName, const std::string& originVersion);
    static void addOriginWithParameters(const std::string& originName,
                                        const std::string& originVersion,
                                        const Parameters& parameters);

    // Statuses: 0 invalid name or no session, 1 recorded, 2 count table full, 3 too many
    // parameters, 4 event log full.
    static std::int32_t logEvent(const Name& eventName);
    static std::int32_t logEventWithParameters(const Name& eventName, const Parameters& parameters);
    static std::int32_t logEventTimed(const Name& eventName, bool timed);
    static std::int32_t logEventWithParametersTimed(const Name& eventName,
                                                    const Parameters& parameters, bool timed);
    static void endTimedEvent(const Name& eventName, const Parameters& parameters);
    static void logErrorMessageException(const Name& errorId, const Name& message,
                                         const TallyException* exception);
    static void logErrorMessageError(const Name& errorId, const Name& message,
                                     const pf::Error* error);
    static void logPageView();
    // Counts every screen change of a navigation or tab-bar controller (anything else is
    // ignored); the first form for good, the second until stopLogPageViewsForTarget.
    static void logAllPageViews(const std::shared_ptr<ui::ViewController>& target);
    static void logAllPageViewsForTarget(const std::shared_ptr<ui::ViewController>& target);
    static void stopLogPageViewsForTarget(const std::shared_ptr<ui::ViewController>& target);

    static void setUserID(const std::optional<std::string>& userID);
    static void setEventLoggingEnabled(bool enabled);
    static void setServerURL(const std::optional<std::string>& url);
    static void setAppCloudServerToStaging(bool staging);
    static void setSecureTransportEnabledDeprecated(bool enabled);
    static void setCrashReportingEnabled(bool enabled);
    static void setSessionReportsOnCloseEnabled(bool enabled);
    static void setSessionReportsOnPauseEnabled(bool enabled);
    static void setBackgroundSessionEnabled(bool enabled);
    static void setGender(const std::optional<std::string>& gender);
    static void setAge(std::int32_t years);
    static void setShowErrorInLogEnabled(bool enabled);
    // Waits for every block queued so far, then releases the proxy, the data sender, the file
    // cache and the settings.
    static void shutdown();
    // Opting out ends the current session once more with a report; later ones send nothing.
    static void setTallyOptOut(bool optOut);
    static bool hasUserOptedOut();
    static bool sendUsageInfo() { return true; }

    // Drops the observers, heartbeat, proxy and sender and forgets that a session started
    // (tests; nothing of the settings' files is touched).
    static void resetForTesting();
};
