#pragma once

// One analytics session: the span from start to end with the events, errors,
// page views, purchases, location and user properties recorded in it, within
// the SDK's limits. It keeps itself on disk while it runs (a file left at the
// next start is taken as a session cut short and reported), keeps a bounded
// list of finished sessions' records, and builds the binary session report.
// Instance operations run on the SDK queue, one at a time; the class
// operations lock what they share. The work is done by topic functions on the
// session's state (TallySessionState.h); this class is their one face.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analytics/session/ITallySession.h"
#include "analytics/session/TallyError.h"
#include "analytics/session/TallyEvent.h"
#include "analytics/session/TallySessionServices.h"
#include "analytics/session/TallySessionState.h"
#include "platform/Coding.h"
#include "platform/Date.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/Object.h"
#include "platform/Value.h"

class TallySession : public ITallySession,
                     public pf::Object,
                     public pf::Coding,
                     public std::enable_shared_from_this<TallySession> {
    struct Passkey {};

public:
    static constexpr const char* kClassName = "TallySession";
    // The archive version written, and the only non-zero one read.
    static constexpr std::int32_t kSerializationVersion = TallySessionState::kSerializationVersion;
    // A session's record, or a session whose record is to be taken.
    using Record = std::variant<pf::Data, std::shared_ptr<TallySession>>;

    // --- Class operations ---

    // Registers the session, event and error classes for keyed archives (once).
    static void registerClasses();
    static std::string getAgentVersion();
    static std::string getAgentVersionWithBuild();
    // The session of a new start: a running-session file left by an earlier run becomes a
    // saved session (with the crash report the engine kept, when crash reporting is on), the
    // file is deleted, and a new session starts.
    static std::shared_ptr<TallySession> sessionWithApiKey(const std::string& apiKey,
                                                           std::optional<pf::Date> startTime);
    // Installs the services of the layers above (null: the defaults).
    static void setServices(std::shared_ptr<TallySessionServices> services);
    static std::shared_ptr<TallySessionServices> services();
    // The current-session pointer (the proxy), under a class lock.
    static void setupCurrentSessionWithKey(const std::string& apiKey);
    static std::shared_ptr<ITallySession> currentSession();
    static void cleanup();
    // Records of finished sessions waiting to be sent, oldest first.
    static std::vector<pf::Data> savedSessions();
    // The records of a saved-sessions archive's root value (entries that are no data are
    // skipped).
    static std::vector<pf::Data> savedSessionsFromArchiveValue(const pf::Value& value);
    static void setSavedSessions(const std::vector<pf::Data>& sessions);
    static void addToSavedSessions(const std::shared_ptr<TallySession>& session);
    // Removes the oldest entries beyond the maximum; answers the same list.
    static std::vector<pf::Data>& removeOldSessionsIfNecessary(std::vector<pf::Data>& sessions);
    // Replaces the maximum of saved sessions (below 0 counts as 0).
    static void setMaxSessions(std::int32_t maxSessions);
    static std::int32_t maxSessions();
    static std::string sessionsFilePath();
    static std::string currentSessionFilePath();
    static void removeCurrentSessionFile();
    static std::string initialTimestampFilePath();
    static std::string oldInitialTimestampFilePathUptilAgentVersion109();

    // --- Creation and archives ---

    static std::shared_ptr<TallySession> initWithAPIKey(std::optional<std::string> apiKey,
                                                        std::optional<std::string> appVersion,
                                                        std::optional<pf::Date> startDate);
    static std::shared_ptr<TallySession> initWithCoder(pf::KeyedUnarchiver& coder);
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    std::string className() const override { return kClassName; }
    explicit TallySession(Passkey);
    ~TallySession() override;
    TallySession(const TallySession&) = delete;
    TallySession& operator=(const TallySession&) = delete;

    // --- ITallySession ---

    void setLatitude(double latitude, double longitude, float horizontalAccuracy,
                     float verticalAccuracy) override;
    void setEventLoggingEnabled(bool enabled) override;
    void setUserID(std::optional<std::string> userID) override;
    void setSessionReportsOnCloseEnabled(bool enabled) override;
    void setSessionReportsOnPauseEnabled(bool enabled) override;
    void setCrashReportingEnabled(bool enabled) override;
    void maybeIncrementPageView() override;
    void setGenderAsString(std::optional<std::string> gender) override;
    void setAgeInYears(std::int32_t years) override;
    std::int32_t recordEvent(const std::optional<std::string>& name,
                             std::optional<pf::Dictionary> parameters) override;
    std::int32_t recordEvent(const std::optional<std::string>& name,
                             std::optional<pf::Dictionary> parameters, bool timed) override;
    void endTimedEvent(const std::string& name,
                       const std::optional<pf::Dictionary>& parameters) override;
    void recordErrorMessageException(const std::optional<std::string>& errorId,
                                     const std::optional<std::string>& message,
                                     const TallyException* exception,
                                     const pf::Data& liveReport) override;
    void recordErrorMessageError(const std::optional<std::string>& errorId,
                                 const std::optional<std::string>& message, const pf::Error* error,
                                 const pf::Data& liveReport) override;
    void recordErrorMessageExceptionStringErrorType(
        const std::optional<std::string>& errorId, const std::optional<std::string>& message,
        const std::optional<std::string>& exceptionString, std::int32_t errorType,
        const pf::Data& liveReport) override;
    void recordPurchaseItem(const std::optional<pf::Value>& item) override;
    void pauseSession() override;
    void markSessionAsResuming() override;
    void resumeSession() override;
    void endSessionAsync() override;
    void endSession() override;
    void sendSessionsToServerForCreateSession() override;
    EventCounts eventCounts() const override { return state_.eventCounts; }
    void setEventCounts(EventCounts eventCounts) override;
    EventLog eventLog() const override { return state_.eventLog; }
    void setEventLog(EventLog eventLog) override;

    // --- Lifecycle ---

    void resetSessionData();
    // The session that replaces this one; carries the events held while paused.
    std::shared_ptr<TallySession> sessionWithNewEventsWithApiKey(const std::string& apiKey,
                                                                 std::optional<pf::Date> startTime);
    void archiveSession();
    void finishSession();
    void endTimedEvents();
    std::int32_t putEventIntoLog(const std::shared_ptr<TallyEvent>& event);
    void mergePendingEventLog();
    // Merges the held events that started before the resume time; none without one.
    void mergeValidPendingEventLog();
    // Writes the running-session file now (and drops a save waiting on the queue).
    void saveToDisk();
    void sendSessionsToServerIncludingCurrentSession(bool includeCurrent);
    // 0 for a key that is not tracked, 1 when the value is new or changed, 2 when unchanged.
    std::int32_t updateIfTrackedAndChangedPropertyValue(const std::string& value,
                                                        const std::string& key);
    std::optional<pf::Date> initialTimestamp();
    bool sentReportSuccessful() const;

    // --- Report (the session record, the whole report, device readings) ---

    std::optional<pf::Data> data();
    // Nothing when no device identifier is available.
    std::optional<pf::Data> dataForSessions(const std::vector<Record>& sessions);
    void getSessionParametersAtPhase(std::int32_t phase);

    // --- State ---

    bool isPaused() const { return state_.isPaused(); }
    std::int64_t sessionLength() const;
    std::int64_t timeIntervalSinceSessionStart(pf::Date date) const;
    bool crashed() const { return state_.crashed; }
    void setCrashed(bool crashed) { state_.crashed = crashed; }
    bool eventLogComplete() const { return state_.eventLogComplete; }
    bool eventLoggingEnabled() const { return state_.eventLoggingEnabled; }
    bool sessionReportsOnCloseEnabled() const { return state_.sessionReportsOnCloseEnabled; }
    bool sessionReportsOnPauseEnabled() const { return state_.sessionReportsOnPauseEnabled; }
    bool crashReportingEnabled() const { return state_.crashReportingEnabled; }
    float accuracy() const { return state_.accuracy; }
    std::int32_t pageViewCount() const { return state_.pageViewCount; }
    std::int32_t totalErrorCount() const { return state_.totalErrorCount; }
    void setTotalErrorCount(std::int32_t count) { state_.totalErrorCount = count; }
    std::int32_t gender() const { return state_.gender; }
    std::int32_t serializationVersion() const { return state_.serializationVersion; }
    const std::optional<pf::Data>& crashReportData() const { return state_.crashReportData; }
    void setCrashReportData(std::optional<pf::Data> data) {
        state_.crashReportData = std::move(data);
    }
    std::optional<pf::Date> startTime() const { return state_.startTime; }
    void setStartTime(std::optional<pf::Date> startTime) { state_.startTime = startTime; }
    const std::optional<std::string>& apiKey() const { return state_.apiKey; }
    const pf::Dictionary& sessionParams() const { return state_.sessionParams; }
    void setSessionParams(pf::Dictionary params) { state_.sessionParams = std::move(params); }
    double latitude() const { return state_.latitude; }
    double longitude() const { return state_.longitude; }
    const std::optional<std::string>& appVersion() const { return state_.appVersion; }
    std::optional<pf::Date> endTime() const { return state_.endTime; }
    void setEndTime(std::optional<pf::Date> endTime) { state_.endTime = endTime; }
    const pf::Array& purchaseItems() const { return state_.purchaseItems; }
    std::optional<pf::Date> resumeTime() const { return state_.resumeTime; }
    std::optional<pf::Date> pauseTime() const { return state_.pauseTime; }
    std::int64_t totalPauseIntervalMillis() const { return state_.totalPauseIntervalMillis; }
    const EventLog& pendingEventLog() const { return state_.pendingEventLog; }
    const std::vector<std::shared_ptr<TallyError>>& errors() const { return state_.errors; }
    void setErrors(std::vector<std::shared_ptr<TallyError>> errors) {
        state_.errors = std::move(errors);
    }
    const std::optional<std::string>& locale() const { return state_.locale; }
    void setLocale(std::optional<std::string> locale) { state_.locale = std::move(locale); }
    const std::optional<std::string>& timeZone() const { return state_.timeZone; }
    void setTimeZone(std::optional<std::string> timeZone) { state_.timeZone = std::move(timeZone); }
    // "" when unset.
    std::string userID() const { return state_.userID.value_or(""); }
    std::optional<pf::Date> age() const { return state_.age; }

    // Sizes of the count table and the log as the queue last left them, for readers on other
    // threads (the proxy's status check).
    std::size_t publishedEventCountsSize() const { return publishedCountsSize_; }
    std::size_t publishedEventLogSize() const { return publishedLogSize_; }

private:
    void publishSizes();
    // Schedules one save of the running-session file a second from now on the current queue.
    void scheduleSave();
    // Cancels a scheduled save (the file was written or must stay deleted).
    void dropScheduledSave() {
        ++saveGeneration_;
        saveScheduled_ = false;
    }

    TallySessionState state_;           // SDK queue only
    bool saveScheduled_ = false;        // SDK queue only
    std::uint64_t saveGeneration_ = 0;  // SDK queue only
    std::atomic<std::size_t> publishedCountsSize_{0};
    std::atomic<std::size_t> publishedLogSize_{0};
};
