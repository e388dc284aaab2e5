#pragma once

// One logged event of a session: a name, its start, an optional end (timed
// events), up to 10 parameters and an id. Archivable with the running session.
// Created and changed on the SDK queue; updateParameters also locks the event.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Coding.h"
#include "platform/Date.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/Object.h"
#include "platform/Value.h"

class TallyEvent : public pf::Object, public pf::Coding {
public:
    static constexpr const char* kClassName = "TallyEvent";
    // The event-log id counter of TallyAutoIncrement.
    static constexpr std::int32_t kEventIdCounter = 2;

    // Registers the class for keyed archives (once; any thread).
    static void registerClass();

    // Starts now, with a fresh id and the parameters that pass updateParameters (taken over
    // without a copy when all pass).
    TallyEvent(std::string name, bool timed = false,
               std::optional<pf::Dictionary> parameters = std::nullopt);
    TallyEvent(const TallyEvent&) = delete;
    TallyEvent& operator=(const TallyEvent&) = delete;

    // Decodes the seven archived fields; null when a field has the wrong kind.
    static std::shared_ptr<TallyEvent> initWithCoder(pf::KeyedUnarchiver& coder);
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    std::string className() const override { return kClassName; }

    const std::string& name() const { return name_; }
    std::optional<pf::Date> started() const { return started_; }
    void setStarted(std::optional<pf::Date> started) { started_ = started; }
    std::optional<pf::Date> ended() const { return ended_; }
    void setEnded(std::optional<pf::Date> ended) { ended_ = ended; }
    bool timed() const { return timed_; }
    bool automaticallyEnded() const { return automaticallyEnded_; }
    void setAutomaticallyEnded(bool value) { automaticallyEnded_ = value; }
    std::int64_t eventLogId() const { return eventLogId_; }
    pf::Dictionary parameters() const;

    // Takes the next event id.
    void updateID();
    // Merges the string and number entries of the dictionary over the current parameters;
    // when the result would hold more than 10, the parameters stay as they were.
    void updateParameters(const std::optional<pf::Dictionary>& parameters);

    bool isUnterminated() const { return timed_ && !ended_; }
    // Milliseconds from start to end; 0 unless timed and ended.
    std::int64_t duration() const;
    std::int64_t startOffsetFromSessionStart(std::optional<pf::Date> sessionStart) const;

    // The binary record (id, name, parameters, start offset, duration).
    pf::Data dataRelativeToSessionStart(std::optional<pf::Date> sessionStart) const;
    void appendRelativeToSessionStart(std::optional<pf::Date> sessionStart, pf::Data& data) const;

private:
    TallyEvent() = default;

    std::string name_;
    std::optional<pf::Date> started_;
    std::optional<pf::Date> ended_;
    bool timed_ = false;
    bool automaticallyEnded_ = false;
    mutable std::mutex parametersMutex_;
    pf::Dictionary parameters_;  // guarded by parametersMutex_
    std::int64_t eventLogId_ = 0;
};
