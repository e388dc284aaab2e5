/*
 * Every operation is pure virtual, so each adopter must implement all of them. Event counts and
 * the event log are read and replaced whole: reads return copies, and the setters take their
 * argument by value, so a caller can move a container in.
 */
#pragma once

// The session operations of the analytics SDK, adopted by the session itself
// and by the queueing proxy that forwards each one to the SDK queue.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Value.h"

// Both classes appear only behind pointers in this interface, so declarations are enough.
class TallyEvent;
class TallyException;

class ITallySession {
public:
    using EventCounts = std::map<std::string, std::int32_t>;
    using EventLog = std::vector<std::shared_ptr<TallyEvent>>;

    // The virtual destructor lets an adopter be destroyed through an ITallySession pointer.
    virtual ~ITallySession() = default;

    // Despite its name, this sets a full location: latitude, longitude and both accuracies.
    virtual void setLatitude(double latitude, double longitude, float horizontalAccuracy,
                             float verticalAccuracy) = 0;
    virtual void setEventLoggingEnabled(bool enabled) = 0;
    virtual void setUserID(std::optional<std::string> userID) = 0;
    virtual void setSessionReportsOnCloseEnabled(bool enabled) = 0;
    virtual void setSessionReportsOnPauseEnabled(bool enabled) = 0;
    virtual void setCrashReportingEnabled(bool enabled) = 0;
    virtual void maybeIncrementPageView() = 0;
    virtual void setGenderAsString(std::optional<std::string> gender) = 0;
    virtual void setAgeInYears(std::int32_t years) = 0;
    // Statuses: 0 invalid name, 1 recorded, 3 too many parameters, 4 count table or log full,
    // 5 held while paused. The parameters are taken by value and moved on to the event.
    virtual std::int32_t recordEvent(const std::optional<std::string>& name,
                                     std::optional<pf::Dictionary> parameters) = 0;
    // The same statuses apply as in the two-argument overload; the extra flag marks the event as
    // timed.
    virtual std::int32_t recordEvent(const std::optional<std::string>& name,
                                     std::optional<pf::Dictionary> parameters, bool timed) = 0;
    // Unlike recordEvent, this takes the name as a plain string and the parameters by const
    // reference.
    virtual void endTimedEvent(const std::string& name,
                               const std::optional<pf::Dictionary>& parameters) = 0;
    // The exception and the error are passed by raw pointer to const, and the live report is
    // passed as bytes.
    virtual void recordErrorMessageException(const std::optional<std::string>& errorId,
                                             const std::optional<std::string>& message,
                                             const TallyException* exception,
                                             const pf::Data& liveReport) = 0;
    virtual void recordErrorMessageError(const std::optional<std::string>& errorId,
                                         const std::optional<std::string>& message,
                                         const pf::Error* error, const pf::Data& liveReport) = 0;
    // This variant takes the exception as text plus a numeric error type instead of an exception
    // object.
    virtual void recordErrorMessageExceptionStringErrorType(
        const std::optional<std::string>& errorId, const std::optional<std::string>& message,
        const std::optional<std::string>& exceptionString, std::int32_t errorType,
        const pf::Data& liveReport) = 0;
    virtual void recordPurchaseItem(const std::optional<pf::Value>& item) = 0;
    virtual void pauseSession() = 0;
    virtual void markSessionAsResuming() = 0;
    virtual void resumeSession() = 0;
    virtual void endSessionAsync() = 0;
    virtual void endSession() = 0;
    virtual void sendSessionsToServerForCreateSession() = 0;
    // EventLog holds shared pointers, so a copy of the log still refers to the same TallyEvent
    // objects.
    virtual EventCounts eventCounts() const = 0;
    virtual void setEventCounts(EventCounts eventCounts) = 0;
    virtual EventLog eventLog() const = 0;
    virtual void setEventLog(EventLog eventLog) = 0;
};
