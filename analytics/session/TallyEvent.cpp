/*
 * Implements one session event. Construction validates host text, filters the parameters and takes
 * an id. Archiving writes seven keyed fields, and appendRelativeToSessionStart writes the binary
 * record with times relative to a session start. Only the parameter dictionary is shared across
 * threads: parameters(), updateParameters, encodeWithCoder and the record writer each hold
 * parametersMutex_ while they touch it. Ids come from TallyAutoIncrement counter kEventIdCounter,
 * taken at construction and again on each updateID call.
 */
#include "analytics/session/TallyEvent.h"

#include <algorithm>
#include <mutex>

#include "analytics/session/TallyArchivable.h"
#include "analytics/session/TallyAutoIncrement.h"
#include "analytics/support/TallyLimits.h"
#include "analytics/support/TallyProtocolData.h"
#include "analytics/support/TallyUtil.h"
#include "platform/KeyedArchiver.h"

void TallyEvent::registerClass() { registerTallyArchivableClass<TallyEvent>(); }

TallyEvent::TallyEvent(std::string name, bool timed, std::optional<pf::Dictionary> parameters)
    : name_(std::move(name)), timed_(timed) {
    // Host text is made valid here, so the running-session file can always hold the event.
    TallyUtil::makeValid(name_);
    if (parameters) TallyUtil::makeValid(*parameters);
    // Fast path: at most MAX_EVENT_PARAMETERS entries, all strings or numbers, and the dictionary
    // is moved in whole. Every other case, including an absent dictionary, goes through
    // updateParameters, which drops other kinds and keeps nothing when more than the limit remain.
    const bool allKept = parameters &&
                         parameters->size() <= static_cast<std::size_t>(MAX_EVENT_PARAMETERS) &&
                         std::all_of(parameters->begin(), parameters->end(), [](const auto& entry) {
                             return entry.second.isString() || entry.second.isNumber();
                         });
    if (allKept) {
        parameters_ = std::move(*parameters);  // no one else sees the event yet
    } else {
        updateParameters(parameters);
    }
    started_ = pf::Date::now();
    updateID();
}

std::shared_ptr<TallyEvent> TallyEvent::initWithCoder(pf::KeyedUnarchiver& coder) {
    // The private constructor takes no id and sets no start, so decoding does not advance the
    // event counter, and every field comes from the archive or a default.
    std::shared_ptr<TallyEvent> event(new TallyEvent());
    event->name_ = coder.decodeStringForKey("name").value_or("");
    event->started_ = coder.decodeDateForKey("started");
    event->ended_ = coder.decodeDateForKey("ended");
    event->timed_ = coder.decodeBoolForKey("timed").value_or(false);
    if (auto parameters = coder.decodeValueForKey("parameters")) {
        // A parameters entry of any other kind fails the whole event instead of only dropping the
        // parameters.
        if (!parameters->dictionary()) return nullptr;
        event->parameters_ = *parameters->dictionary();
    }
    event->automaticallyEnded_ = coder.decodeBoolForKey("automaticallyEnded").value_or(false);
    event->eventLogId_ = coder.decodeInt64ForKey("eventLogId").value_or(0);
    if (coder.failed()) return nullptr;
    return event;
}

void TallyEvent::encodeWithCoder(pf::KeyedArchiver& coder) const {
    coder.encodeString(name_, "name");
    // Absent dates are not written, so decoding gives them back as nullopt.
    if (started_) coder.encodeDate(*started_, "started");
    if (ended_) coder.encodeDate(*ended_, "ended");
    coder.encodeBool(timed_, "timed");
    {
        std::lock_guard lock(parametersMutex_);  // written in place: no copy of up to 10 texts
        coder.encodeValue(parameters_, "parameters");
    }
    coder.encodeBool(automaticallyEnded_, "automaticallyEnded");
    coder.encodeInt64(eventLogId_, "eventLogId");
}

pf::Dictionary TallyEvent::parameters() const {
    std::lock_guard lock(parametersMutex_);
    return parameters_;
}

void TallyEvent::updateID() {
    eventLogId_ = TallyAutoIncrement::instance()->nextCountFor(kEventIdCounter);
}

void TallyEvent::updateParameters(const std::optional<pf::Dictionary>& parameters) {
    if (!parameters || parameters->empty()) return;
    std::lock_guard lock(parametersMutex_);
    // The merge works on a copy, so a result over the limit leaves the current parameters
    // untouched. A key that is already present is replaced and does not add to the count.
    pf::Dictionary merged = parameters_;
    for (const auto& [key, value] : *parameters) {
        if (!value.isString() && !value.isNumber()) continue;
        pf::Value kept = value;
        TallyUtil::makeValid(kept);
        merged.insert_or_assign(TallyUtil::validString(key), std::move(kept));
    }
    if (merged.size() > static_cast<std::size_t>(MAX_EVENT_PARAMETERS)) return;
    parameters_ = std::move(merged);
}

std::int64_t TallyEvent::duration() const {
    // Example: a timed event started at 1001.5 s and ended at 1001.75 s gives 250.
    if (!timed_ || !ended_) return 0;
    return TallyProtocolData::timeIntervalFrom(started_, ended_);
}

std::int64_t TallyEvent::startOffsetFromSessionStart(std::optional<pf::Date> sessionStart) const {
    return TallyProtocolData::timeIntervalFrom(sessionStart, started_);
}

pf::Data TallyEvent::dataRelativeToSessionStart(std::optional<pf::Date> sessionStart) const {
    pf::Data data;
    appendRelativeToSessionStart(sessionStart, data);
    return data;
}

void TallyEvent::appendRelativeToSessionStart(std::optional<pf::Date> sessionStart,
                                              pf::Data& data) const {
    using P = TallyProtocolData;
    // The 64-bit id and the parameter count are cut to 16 bits, so an id of 65537 is written as 1.
    P::appendUshort(static_cast<std::uint16_t>(eventLogId_), data);
    P::appendString(name_, data);
    std::lock_guard lock(parametersMutex_);  // read in place: no copy of up to 10 texts
    P::appendUshort(static_cast<std::uint16_t>(parameters_.size()), data);
    for (const auto& [key, value] : parameters_) {
        P::appendString(key, data);
        if (const std::string* text = value.string()) {
            P::appendString(*text, data);
        } else {
            // A value that is not a string is written as its description text, so the number 2
            // becomes "2".
            P::appendString(value.description(), data);
        }
    }
    P::appendLong(startOffsetFromSessionStart(sessionStart), data);
    P::appendLong(duration(), data);
}
