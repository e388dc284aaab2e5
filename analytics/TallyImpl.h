#pragma once

// The process-wide queueing proxy of the analytics session: it owns the SDK's serial queue and
// the live TallySession and runs every session operation as a block on that queue, in the order
// of submission. endSession and the getters wait for their block; every other operation returns
// at once. It is what TallySession::currentSession() answers once a session is set up.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "analytics/session/ITallySession.h"
#include "analytics/session/TallySession.h"
#include "platform/Date.h"
#include "platform/DispatchQueue.h"

class TallyImpl final : public ITallySession, public std::enable_shared_from_this<TallyImpl> {
    struct Passkey {};

public:
    static constexpr const char* kQueueLabel = "com.kx.tally.queue";
    static constexpr std::uint64_t kInvalidBackgroundTask = 0;

    // The proxy, created on first use (its first block sets the data sender up).
    static std::shared_ptr<TallyImpl> instance();
    // Waits until every block queued so far has run, then releases the proxy.
    static void cleanup();
    // Background tasks do nothing here: a Linux process is not suspended.
    static std::uint64_t registerBackgoundTask() { return kInvalidBackgroundTask; }
    static void unregisterBackgoundTask(std::uint64_t) {}

    explicit TallyImpl(Passkey);
    TallyImpl(const TallyImpl&) = delete;
    TallyImpl& operator=(const TallyImpl&) = delete;

    const std::shared_ptr<pf::DispatchQueue>& queue() const { return queue_; }
    bool isBackgroundSupported() const { return false; }
    std::optional<std::string> apiKey() const;
    std::optional<pf::Date> startTime() const;
    void resetStartDate();
    // Stores the key and start time, then (on the queue) restarts the counters, archives the
    // previous session and sets up the next one (carrying its held events).
    void setupForApiKey(const std::optional<std::string>& apiKey);
    // The live session, for tests and the public interface's size checks (null before one).
    std::shared_ptr<TallySession> session() const;

    // --- ITallySession, each forwarded to the session on the queue ---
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
    // The status is worked out on the caller's thread from the sizes the queue published.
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
    // Waits until the session has ended.
    void endSession() override;
    void sendSessionsToServerForCreateSession() override;
    // The proxy's own copies (its operations read the session's).
    EventCounts eventCounts() const override;
    void setEventCounts(EventCounts eventCounts) override;
    EventLog eventLog() const override;
    void setEventLog(EventLog eventLog) override;

    // Getters: each waits for a block that copies the session's value (0 or nothing without
    // one).
    double latitude();
    double longitude();
    float accuracy();
    std::int32_t gender();
    std::optional<pf::Date> age();
    std::int32_t pageViewCount();
    std::optional<pf::Date> pauseTime();

private:
    // Queues the block with the session (skipped while there is none); guarded against
    // exceptions.
    void forward(std::function<void(TallySession&)> block);
    template <typename T>
    T read(T fallback, const std::function<T(TallySession&)>& getter);
    std::int32_t precomputedStatus(const std::optional<std::string>& name,
                                   const std::optional<pf::Dictionary>& parameters) const;

    const std::shared_ptr<pf::DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::optional<std::string> apiKey_;        // guarded by mutex_
    std::optional<pf::Date> startTime_;        // guarded by mutex_
    std::shared_ptr<TallySession> published_;  // guarded by mutex_: the session for readers
    EventCounts eventCounts_;                  // guarded by mutex_
    EventLog eventLog_;                        // guarded by mutex_
    std::shared_ptr<TallySession> session_;    // SDK queue only
};
