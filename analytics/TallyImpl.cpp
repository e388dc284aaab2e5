/*
 * Runs the analytics session behind one serial dispatch queue. instance() creates the process-wide
 * proxy and queues data-sender setup first. setupForApiKey later queues the block that archives
 * the old session and installs the next one. Every ITallySession call becomes a block that
 * captures its arguments by value and runs against session_ on the queue, so calls take effect in
 * submission order. session_ is touched only on the queue, while published_, the key, the start
 * time and the proxy's own counts sit behind mutex_ for other threads.
 */
#include "analytics/TallyImpl.h"

#include "analytics/sender/TallyDataSender.h"
#include "analytics/session/TallyAutoIncrement.h"
#include "analytics/support/TallyException.h"
#include "analytics/support/TallyLimits.h"
#include "analytics/support/TallyUtil.h"
#include "platform/ClassRegistry.h"

namespace {

std::mutex gInstanceMutex;
std::shared_ptr<TallyImpl> gInstance;  // guarded by gInstanceMutex

// A cookie manager of the host process, when one is registered, is woken once.
void touchCookieManager() {
    using SharedInstance = std::function<std::shared_ptr<pf::Object>()>;
    // Looks the operation up by class and selector name and calls it only when some component
    // registered it; the returned object is discarded, so only the call's side effect matters.
    if (auto operation = pf::ClassRegistry::shared().classOperation<SharedInstance>(
            "GeminiCookieManager", "sharedInstance")) {
        (*operation)();
    }
}

}  // namespace

std::shared_ptr<TallyImpl> TallyImpl::instance() {
    std::lock_guard lock(gInstanceMutex);
    // Creation happens once under gInstanceMutex, so two racing callers cannot both set the sender
    // up.
    if (!gInstance) {
        gInstance = std::make_shared<TallyImpl>(Passkey{});
        auto queue = gInstance->queue_;
        // Queued before any block this proxy can queue, so on the serial queue the data sender is
        // set up before the first session block runs. A failure goes to handleCurrentException and
        // is not rethrown.
        queue->async([queue] {
            try {
                TallyDataSender::setupInstanceWithQueue(queue);
            } catch (...) {
                TallyUtil::handleCurrentException();
            }
        });
        touchCookieManager();
    }
    return gInstance;
}

void TallyImpl::cleanup() {
    // Declared first so that, if this is the last reference, the proxy is dropped after the final
    // lock is released.
    std::shared_ptr<TallyImpl> dropped;
    {
        std::lock_guard lock(gInstanceMutex);
        dropped = gInstance;
    }
    // Every block queued before this one has run once it returns.
    if (dropped) dropped->queue_->sync([] {});
    std::lock_guard lock(gInstanceMutex);
    // Resets only if no other cleanup and instance() pair replaced the proxy while this call
    // waited on the queue, so a newer proxy survives.
    if (gInstance == dropped) gInstance.reset();
}

TallyImpl::TallyImpl(Passkey) : queue_(pf::DispatchQueue::createSerial(kQueueLabel)) {}

std::optional<std::string> TallyImpl::apiKey() const {
    std::lock_guard lock(mutex_);
    return apiKey_;
}

std::optional<pf::Date> TallyImpl::startTime() const {
    std::lock_guard lock(mutex_);
    return startTime_;
}

void TallyImpl::resetStartDate() {
    std::lock_guard lock(mutex_);
    startTime_ = pf::Date::now();
}

std::shared_ptr<TallySession> TallyImpl::session() const {
    std::lock_guard lock(mutex_);
    return published_;
}

void TallyImpl::setupForApiKey(const std::optional<std::string>& apiKey) {
    // Taken once, then both stored under the lock and captured, so startTime() and the new session
    // agree on the same instant.
    pf::Date startTime = pf::Date::now();
    {
        std::lock_guard lock(mutex_);
        apiKey_ = apiKey;
        startTime_ = startTime;
    }
    // The start time goes by value: a later set-up must not change this one's.
    queue_->async([self = shared_from_this(), apiKey, startTime] {
        try {
            TallyAutoIncrement::instance()->resetAll();
            std::shared_ptr<TallySession> next;
            // With a previous session, the old one is archived first, and with a key the next
            // session is derived from it so held events carry over. Without a key, session_
            // becomes null and every later forwarded block is skipped until the next set-up.
            if (self->session_) {
                self->session_->archiveSession();
                if (apiKey)
                    next = self->session_->sessionWithNewEventsWithApiKey(*apiKey, startTime);
            } else if (apiKey) {
                next = TallySession::sessionWithApiKey(*apiKey, startTime);
            }
            self->session_ = std::move(next);
            // published_ is updated after session_ under mutex_, so session() on another thread
            // sees either the old session or the complete new one.
            std::lock_guard lock(self->mutex_);
            self->published_ = self->session_;
        } catch (...) {
            TallyUtil::handleCurrentException();
        }
    });
}

void TallyImpl::forward(std::function<void(TallySession&)> block) {
    // The captured shared_from_this keeps the proxy alive until the block has run, even after
    // cleanup() drops the global pointer.
    queue_->async([self = shared_from_this(), block = std::move(block)] {
        // With set-up still pending, or after a set-up without a key, the block is dropped without
        // being called.
        if (!self->session_) return;
        try {
            block(*self->session_);
        } catch (...) {
            TallyUtil::handleCurrentException();
        }
    });
}

template <typename T>
T TallyImpl::read(T fallback, const std::function<T(TallySession&)>& getter) {
    T result = fallback;
    // sync blocks the caller until the block has run, which is why result and the getter can be
    // captured by reference. The fallback is returned when there is no session or the getter
    // throws.
    queue_->sync([&] {
        if (!session_) return;
        try {
            result = getter(*session_);
        } catch (...) {
            TallyUtil::handleCurrentException();
        }
    });
    return result;
}

void TallyImpl::setLatitude(double latitude, double longitude, float horizontalAccuracy,
                            float verticalAccuracy) {
    forward([=](TallySession& s) {
        s.setLatitude(latitude, longitude, horizontalAccuracy, verticalAccuracy);
    });
}

void TallyImpl::setEventLoggingEnabled(bool enabled) {
    forward([=](TallySession& s) { s.setEventLoggingEnabled(enabled); });
}

void TallyImpl::setUserID(std::optional<std::string> userID) {
    forward([userID = std::move(userID)](TallySession& s) { s.setUserID(userID); });
}

void TallyImpl::setSessionReportsOnCloseEnabled(bool enabled) {
    forward([=](TallySession& s) { s.setSessionReportsOnCloseEnabled(enabled); });
}

void TallyImpl::setSessionReportsOnPauseEnabled(bool enabled) {
    forward([=](TallySession& s) { s.setSessionReportsOnPauseEnabled(enabled); });
}

void TallyImpl::setCrashReportingEnabled(bool enabled) {
    forward([=](TallySession& s) { s.setCrashReportingEnabled(enabled); });
}

void TallyImpl::maybeIncrementPageView() {
    forward([](TallySession& s) { s.maybeIncrementPageView(); });
}

void TallyImpl::setGenderAsString(std::optional<std::string> gender) {
    forward([gender = std::move(gender)](TallySession& s) { s.setGenderAsString(gender); });
}

void TallyImpl::setAgeInYears(std::int32_t years) {
    forward([=](TallySession& s) { s.setAgeInYears(years); });
}

std::int32_t TallyImpl::precomputedStatus(const std::optional<std::string>& name,
                                          const std::optional<pf::Dictionary>& parameters) const {
    // Checks run in this order and the first hit wins, so a missing or empty name gives 0 even
    // when there are too many parameters.
    if (!name || name->empty()) return 0;
    // Gives 3 only when the dictionary has more than MAX_EVENT_PARAMETERS entries; exactly
    // MAX_EVENT_PARAMETERS is still accepted.
    if (parameters && parameters->size() > static_cast<std::size_t>(MAX_EVENT_PARAMETERS)) return 3;
    // Before the set-up block has run the session is empty.
    auto session = this->session();
    if (!session) return 1;
    // Gives 2 once the event counts have reached MAX_EVENT_COUNTS, then 4 once the event log has
    // reached MAX_EVENT_LOG_COUNT. Both use >=, so a size equal to the limit already triggers.
    if (session->publishedEventCountsSize() >= static_cast<std::size_t>(MAX_EVENT_COUNTS)) return 2;
    if (session->publishedEventLogSize() >= static_cast<std::size_t>(MAX_EVENT_LOG_COUNT)) return 4;
    return 1;
}

std::int32_t TallyImpl::recordEvent(const std::optional<std::string>& name,
                                    std::optional<pf::Dictionary> parameters) {
    return recordEvent(name, std::move(parameters), false);
}

std::int32_t TallyImpl::recordEvent(const std::optional<std::string>& name,
                                    std::optional<pf::Dictionary> parameters, bool timed) {
    // The status is computed before the block is queued, so this event is not among the sizes
    // counted. The event is queued whatever status comes back, including 0, 2, 3 and 4.
    const std::int32_t status = precomputedStatus(name, parameters);
    // The block owns the caller's copy and hands it on to the event.
    forward([name, parameters = std::move(parameters), timed](TallySession& s) mutable {
        s.recordEvent(name, std::move(parameters), timed);
    });
    return status;
}

void TallyImpl::endTimedEvent(const std::string& name,
                              const std::optional<pf::Dictionary>& parameters) {
    forward([name, parameters](TallySession& s) { s.endTimedEvent(name, parameters); });
}

void TallyImpl::recordErrorMessageException(const std::optional<std::string>& errorId,
                                            const std::optional<std::string>& message,
                                            const TallyException* exception,
                                            const pf::Data& liveReport) {
    // The block runs after this call returns, so it captures its own optional copy rather than the
    // caller's pointer; a null pointer stays null in the block.
    std::optional<TallyException> copy;
    if (exception) copy.emplace(*exception);
    forward([errorId, message, copy = std::move(copy), liveReport](TallySession& s) {
        s.recordErrorMessageException(errorId, message, copy ? &*copy : nullptr, liveReport);
    });
}

void TallyImpl::recordErrorMessageError(const std::optional<std::string>& errorId,
                                        const std::optional<std::string>& message,
                                        const pf::Error* error, const pf::Data& liveReport) {
    std::optional<pf::Error> copy;
    if (error) copy.emplace(*error);
    forward([errorId, message, copy = std::move(copy), liveReport](TallySession& s) {
        s.recordErrorMessageError(errorId, message, copy ? &*copy : nullptr, liveReport);
    });
}

void TallyImpl::recordErrorMessageExceptionStringErrorType(
    const std::optional<std::string>& errorId, const std::optional<std::string>& message,
    const std::optional<std::string>& exceptionString, std::int32_t errorType,
    const pf::Data& liveReport) {
    forward([=](TallySession& s) {
        s.recordErrorMessageExceptionStringErrorType(errorId, message, exceptionString, errorType,
                                                     liveReport);
    });
}

void TallyImpl::recordPurchaseItem(const std::optional<pf::Value>& item) {
    forward([item](TallySession& s) { s.recordPurchaseItem(item); });
}

void TallyImpl::pauseSession() {
    // Background tasks are no-ops here, so task is kInvalidBackgroundTask. It is registered before
    // queuing and unregistered inside the block after pauseSession.
    const std::uint64_t task = registerBackgoundTask();
    forward([task](TallySession& s) {
        s.pauseSession();
        unregisterBackgoundTask(task);
    });
}

void TallyImpl::markSessionAsResuming() {
    forward([](TallySession& s) { s.markSessionAsResuming(); });
}

void TallyImpl::resumeSession() {
    forward([](TallySession& s) { s.resumeSession(); });
}

void TallyImpl::endSessionAsync() {
    forward([](TallySession& s) { s.endSession(); });
}

void TallyImpl::endSession() {
    // Uses read only for its waiting sync and discards the bool. Without a session nothing runs,
    // but the call still waits until every earlier block has finished.
    read<bool>(false, [](TallySession& s) {
        s.endSession();
        return true;
    });
}

void TallyImpl::sendSessionsToServerForCreateSession() {
    forward([](TallySession& s) { s.sendSessionsToServerForCreateSession(); });
}

ITallySession::EventCounts TallyImpl::eventCounts() const {
    // These copies are separate from the session's counts and log; reading or setting them never
    // touches the queue.
    std::lock_guard lock(mutex_);
    return eventCounts_;
}

void TallyImpl::setEventCounts(EventCounts eventCounts) {
    std::lock_guard lock(mutex_);
    eventCounts_ = std::move(eventCounts);
}

ITallySession::EventLog TallyImpl::eventLog() const {
    std::lock_guard lock(mutex_);
    return eventLog_;
}

void TallyImpl::setEventLog(EventLog eventLog) {
    std::lock_guard lock(mutex_);
    eventLog_ = std::move(eventLog);
}

// Each getter waits on the queue, so it sees the effect of every operation queued before it.
double TallyImpl::latitude() {
    return read<double>(0, [](TallySession& s) { return s.latitude(); });
}

double TallyImpl::longitude() {
    return read<double>(0, [](TallySession& s) { return s.longitude(); });
}

float TallyImpl::accuracy() {
    return read<float>(0, [](TallySession& s) { return s.accuracy(); });
}

std::int32_t TallyImpl::gender() {
    return read<std::int32_t>(0, [](TallySession& s) { return s.gender(); });
}

std::optional<pf::Date> TallyImpl::age() {
    return read<std::optional<pf::Date>>(std::nullopt, [](TallySession& s) { return s.age(); });
}

std::int32_t TallyImpl::pageViewCount() {
    return read<std::int32_t>(0, [](TallySession& s) { return s.pageViewCount(); });
}

std::optional<pf::Date> TallyImpl::pauseTime() {
    return read<std::optional<pf::Date>>(std::nullopt,
                                         [](TallySession& s) { return s.pauseTime(); });
}
