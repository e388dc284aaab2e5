#include "analytics/session/TallySession.h"

#include <unicode/uloc.h>

#include <algorithm>
#include <cmath>

#include "analytics/session/TallyArchivable.h"
#include "analytics/session/TallySessionFiles.h"
#include "analytics/session/TallySessionRegistry.h"
#include "analytics/support/TallyDateText.h"
#include "analytics/support/TallyException.h"
#include "analytics/support/TallyGlobalVariableStorage.h"
#include "analytics/support/TallyKeychainWrapper.h"
#include "analytics/support/TallyLimits.h"
#include "analytics/support/TallyProtocolData.h"
#include "analytics/support/TallyUtil.h"
#include "analytics/support/TallyUtilSettings.h"
#include "platform/DateFormatter.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/Format.h"
#include "platform/KeyedArchiver.h"
#include "platform/TimeZone.h"

namespace {

constexpr const char* kTimestampKeychainKey = "TallySessionTimestampKey";
constexpr const char* kApiKeyKeychainKey = "TallyAPIKey";
constexpr auto kSaveDelay = std::chrono::seconds(1);

std::string yesNo(bool value) { return value ? "YES" : "NO"; }

}  // namespace

// --- Class operations ---

void TallySession::registerClasses() {
    TallyEvent::registerClass();
    TallyError::registerClass();
    registerTallyArchivableClass<TallySession>();
}

std::string TallySession::getAgentVersion() { return tally::session::agentVersion(); }

std::string TallySession::getAgentVersionWithBuild() {
    return pf::format("Tally_iOS_%d_%d.%d.%d%s%s", kTallyAgentVersion, 6, 2, 0, "", "");
}

std::shared_ptr<TallySession> TallySession::sessionWithApiKey(const std::string& apiKey,
                                                              std::optional<pf::Date> startTime) {
    registerClasses();
    auto settings = TallyGlobalVariableStorage::sharedInstance();
    if (auto former = TallyUtil::safeUnarchiveObjectWithFile<TallySession>(currentSessionFilePath(),
                                                                           kClassName)) {
        // The former run never ended its session: it crashed or was killed. Events it held
        // while paused are reported with it (the logging flag is not archived: the settings'
        // holds for it as for the new session).
        former->setEventLoggingEnabled(settings->eventLoggingEnabled());
        former->mergePendingEventLog();
        auto reporter = settings->tallyCrashReporter();
        if (settings->crashReportingEnabled() && reporter && reporter->hasPendingCrashReport()) {
            pf::ErrorPtr error;
            auto report = reporter->loadPendingCrashReportDataAndReturnError(&error);
            former->setCrashed(true);
            if (report) {
                former->setCrashReportData(std::move(report));
            } else {
                TallyUtil::logf(2, "TallySession: Could not load crash report data: %@",
                                error ? error->description() : std::string("(null)"));
            }
            reporter->purgePendingCrashReport();
        }
        addToSavedSessions(former);
        TallyUtil::log(2, "TallySession: Add crashed former session");
    }
    removeCurrentSessionFile();
    auto session = initWithAPIKey(apiKey, settings->appVersion(), startTime);
    TallyUtil::logf(2, "TallySession: Created active session with API[%@]",
                    TallyUtil::maskedKey(apiKey));
    return session;
}

void TallySession::setServices(std::shared_ptr<TallySessionServices> services) {
    tally::session::setServices(std::move(services));
}

std::shared_ptr<TallySessionServices> TallySession::services() {
    return tally::session::services();
}

void TallySession::setupCurrentSessionWithKey(const std::string& apiKey) {
    tally::session::setupCurrentSessionWithKey(apiKey);
}

std::shared_ptr<ITallySession> TallySession::currentSession() {
    return tally::session::currentSession();
}

void TallySession::cleanup() { tally::session::cleanup(); }

std::vector<pf::Data> TallySession::savedSessions() { return tally::session::savedSessions(); }

std::vector<pf::Data> TallySession::savedSessionsFromArchiveValue(const pf::Value& value) {
    return tally::session::savedSessionsFromArchiveValue(value);
}

void TallySession::setSavedSessions(const std::vector<pf::Data>& sessions) {
    tally::session::setSavedSessions(sessions);
}

void TallySession::addToSavedSessions(const std::shared_ptr<TallySession>& session) {
    if (!session) return;
    TallyUtil::logf(2, "TallySession: Add session with startTime[%@] to saved sessions",
                    tallyDateDescription(session->startTime()));
    auto record = session->data();
    if (!record) return;
    tally::session::appendSavedSession(std::move(*record));
}

std::vector<pf::Data>& TallySession::removeOldSessionsIfNecessary(std::vector<pf::Data>& sessions) {
    return tally::session::removeOldSessionsIfNecessary(sessions);
}

void TallySession::setMaxSessions(std::int32_t maxSessions) {
    tally::session::setMaxSessions(maxSessions);
}

std::int32_t TallySession::maxSessions() { return tally::session::maxSessions(); }

std::string TallySession::sessionsFilePath() { return tally::session::sessionsFilePath(); }

std::string TallySession::currentSessionFilePath() {
    return tally::session::currentSessionFilePath();
}

void TallySession::removeCurrentSessionFile() { tally::session::removeCurrentSessionFile(); }

std::string TallySession::initialTimestampFilePath() {
    return tally::session::initialTimestampFilePath();
}

std::string TallySession::oldInitialTimestampFilePathUptilAgentVersion109() {
    return tally::session::oldInitialTimestampFilePathUptilAgentVersion109();
}

// --- Creation and archives ---

TallySession::TallySession(Passkey) {}

TallySession::~TallySession() { TallyUtil::log(2, "TallySession: dealloc session"); }

std::shared_ptr<TallySession> TallySession::initWithAPIKey(std::optional<std::string> apiKey,
                                                           std::optional<std::string> appVersion,
                                                           std::optional<pf::Date> startDate) {
    auto session = std::make_shared<TallySession>(Passkey{});
    session->apiKey_ = std::move(apiKey);
    session->appVersion_ = std::move(appVersion);
    TallyUtil::makeValid(session->apiKey_);  // host text, kept in the running-session file
    TallyUtil::makeValid(session->appVersion_);
    session->startTime_ = startDate;
    session->eventLoggingEnabled_ = true;
    session->sessionReportsOnCloseEnabled_ = true;
    session->sessionReportsOnPauseEnabled_ = false;
    session->crashReportingEnabled_ = false;
    session->resetSessionData();
    TallyUtil::logf(2, "TallySession: Initialized session from scratch with startTime[%@]",
                    tallyDateDescription(startDate));
    return session;
}

std::shared_ptr<TallySession> TallySession::initWithCoder(pf::KeyedUnarchiver& coder) {
    const std::int32_t version = coder.decodeInt32ForKey("serializationVersion").value_or(0);
    if (version > 0 && version != kSerializationVersion) return nullptr;
    auto session = std::make_shared<TallySession>(Passkey{});
    session->serializationVersion_ = version;
    session->startTime_ = coder.decodeDateForKey("startTime");
    session->endTime_ = coder.decodeDateForKey("endTime");
    session->pauseTime_ = coder.decodeDateForKey("pauseTime");
    session->totalPauseIntervalMillis_ = coder.decodeInt64ForKey("pauseIntervalMillis").value_or(0);
    if (auto params = coder.decodeValueForKey("sessionParams")) {
        if (!params->dictionary()) return nullptr;
        session->sessionParams_ = *params->dictionary();
    }
    if (auto counts = coder.decodeValueForKey("eventCounts")) {
        if (!counts->dictionary()) return nullptr;
        for (const auto& [name, count] : *counts->dictionary()) {
            auto number = count.integerValue();
            if (!number) return nullptr;
            session->eventCounts_[name] = TallyUtil::int32FromNSInteger(*number);
        }
    }
    auto pending =
        coder.decodeArrayOfObjectsOfClass<TallyEvent>(TallyEvent::kClassName, "pendingEventLog");
    if (pending) session->pendingEventLog_ = std::move(*pending);
    auto log = coder.decodeArrayOfObjectsOfClass<TallyEvent>(TallyEvent::kClassName, "eventLog");
    if (log) session->eventLog_ = std::move(*log);
    session->eventLogComplete_ = coder.decodeBoolForKey("eventLogComplete").value_or(false);
    auto errors = coder.decodeArrayOfObjectsOfClass<TallyError>(TallyError::kClassName, "errors");
    if (errors) session->errors_ = std::move(*errors);
    session->totalErrorCount_ = coder.decodeInt32ForKey("totalErrorCount").value_or(0);
    if (auto purchases = coder.decodeValueForKey("purchaseItems")) {
        if (!purchases->array()) return nullptr;
        session->purchaseItems_ = *purchases->array();
    }
    session->latitude_ = coder.decodeDoubleForKey("latitude").value_or(0);
    session->longitude_ = coder.decodeDoubleForKey("longitude").value_or(0);
    session->accuracy_ = static_cast<float>(coder.decodeDoubleForKey("accuracy").value_or(0));
    session->crashed_ = coder.decodeBoolForKey("crashed").value_or(false);
    session->crashReportData_ = coder.decodeDataForKey("crashReportData");
    session->apiKey_ = coder.decodeStringForKey("apiKey");
    session->appVersion_ = coder.decodeStringForKey("appVersion");
    session->userID_ = coder.decodeStringForKey("userID");
    session->pageViewCount_ = coder.decodeInt32ForKey("pageViewCount").value_or(0);
    session->locale_ = coder.decodeStringForKey("locale");
    session->timeZone_ = coder.decodeStringForKey("timeZone");
    session->age_ = coder.decodeDateForKey("age");
    session->gender_ = coder.decodeInt32ForKey("gender").value_or(0);
    if (coder.failed()) return nullptr;
    session->publishSizes();
    return session;
}

void TallySession::encodeWithCoder(pf::KeyedArchiver& coder) const {
    serializationVersion_ = kSerializationVersion;
    coder.encodeInt32(serializationVersion_, "serializationVersion");
    if (startTime_) coder.encodeDate(*startTime_, "startTime");
    if (endTime_) coder.encodeDate(*endTime_, "endTime");
    if (pauseTime_) coder.encodeDate(*pauseTime_, "pauseTime");
    coder.encodeInt64(totalPauseIntervalMillis_, "pauseIntervalMillis");
    coder.encodeValue(sessionParams_, "sessionParams");
    pf::Dictionary counts;
    for (const auto& [name, count] : eventCounts_) counts.emplace(name, pf::Value(count));
    coder.encodeValue(pf::Value(std::move(counts)), "eventCounts");
    coder.encodeArrayOfObjects(pendingEventLog_, "pendingEventLog");
    coder.encodeArrayOfObjects(eventLog_, "eventLog");
    coder.encodeBool(eventLogComplete_, "eventLogComplete");
    coder.encodeArrayOfObjects(errors_, "errors");
    coder.encodeInt32(totalErrorCount_, "totalErrorCount");
    coder.encodeValue(purchaseItems_, "purchaseItems");
    coder.encodeDouble(latitude_, "latitude");
    coder.encodeDouble(longitude_, "longitude");
    coder.encodeDouble(accuracy_, "accuracy");
    coder.encodeBool(crashed_, "crashed");
    if (crashReportData_) coder.encodeData(*crashReportData_, "crashReportData");
    if (apiKey_) coder.encodeString(*apiKey_, "apiKey");
    if (appVersion_) coder.encodeString(*appVersion_, "appVersion");
    if (userID_) coder.encodeString(*userID_, "userID");
    coder.encodeInt32(pageViewCount_, "pageViewCount");
    if (locale_) coder.encodeString(*locale_, "locale");
    if (timeZone_) coder.encodeString(*timeZone_, "timeZone");
    if (age_) coder.encodeDate(*age_, "age");
    coder.encodeInt32(gender_, "gender");
}

// --- Recording ---

void TallySession::setLatitude(double latitude, double longitude, float horizontalAccuracy,
                               float verticalAccuracy) {
    TallyUtil::assertThreadIsNotMain();
    latitude_ = TallyUtil::reduceLocationPrecision(latitude);
    longitude_ = TallyUtil::reduceLocationPrecision(longitude);
    accuracy_ = static_cast<float>(
        TallyUtil::reduceLocationPrecision((std::fabs(static_cast<double>(horizontalAccuracy)) +
                                            std::fabs(static_cast<double>(verticalAccuracy))) *
                                           0.5));
    TallyUtil::logf(2, "TallySession: New location set with lat[%f] long[%f] accuracy[%f]",
                    latitude_, longitude_, static_cast<double>(accuracy_));
    saveToDisk();
}

void TallySession::setEventLoggingEnabled(bool enabled) {
    eventLoggingEnabled_ = enabled;
    TallyUtil::logf(2, "TallySession: Event logging enabled[%d]", enabled);
}

void TallySession::setUserID(std::optional<std::string> userID) {
    TallyUtil::logf(2, "TallySession: Set userID[%@]", userID);
    userID_ = std::move(userID);
    TallyUtil::makeValid(userID_);
}

void TallySession::setSessionReportsOnCloseEnabled(bool enabled) {
    sessionReportsOnCloseEnabled_ = enabled;
    TallyUtil::logf(2, "TallySession: Session reports on close enabled[%d]", enabled);
}

void TallySession::setSessionReportsOnPauseEnabled(bool enabled) {
    sessionReportsOnPauseEnabled_ = enabled;
    TallyUtil::logf(2, "TallySession: Session reports on pause enabled[%d]", enabled);
}

void TallySession::setCrashReportingEnabled(bool enabled) {
    crashReportingEnabled_ = enabled;
    TallyUtil::logf(2, "TallySession: Crash reporting enabled[%d]", enabled);
}

void TallySession::maybeIncrementPageView() {
    auto settings = TallyGlobalVariableStorage::sharedInstance();
    const pf::Date now = pf::Date::now();
    const auto last = settings->lastPageViewDate();
    if (last && now.timeIntervalSinceDate(*last) <= 0.3) return;
    ++pageViewCount_;
    settings->setLastPageViewDate(now);
}

void TallySession::setGenderAsString(std::optional<std::string> gender) {
    if (gender == "m") {
        gender_ = 1;
    } else if (gender == "f") {
        gender_ = 0;
    } else {
        gender_ = -1;
    }
    TallyUtil::logf(2, "TallySession: given gender [%@], _gender = [%d]", gender, gender_);
}

void TallySession::setAgeInYears(std::int32_t years) {
    if (years < 1 || years > 150) return;
    pf::DateFormatter formatter({.dateFormat = "yyyy", .localeIdentifier = "en_US_POSIX"});
    const std::string thisYear = formatter.stringFromDate(pf::Date::now());
    std::int32_t year = 0;
    for (char c : thisYear) {
        if (c < '0' || c > '9') return;
        year = year * 10 + (c - '0');
    }
    age_ = formatter.dateFromString(pf::format("%d", year - years));
    TallyUtil::logf(2, "TallySession: set age to [%@]", tallyDateDescription(age_));
}

std::int32_t TallySession::recordEvent(const std::optional<std::string>& name,
                                       std::optional<pf::Dictionary> parameters) {
    return recordEvent(name, std::move(parameters), false);
}

std::int32_t TallySession::recordEvent(const std::optional<std::string>& name,
                                       std::optional<pf::Dictionary> parameters, bool timed) {
    TallyUtil::assertThreadIsNotMain();
    if (TallyUtil::logLevel() >= 2) {  // the copy for the line only when it is written
        TallyUtil::logf(
            2, "TallySession: Attempting to record Event eventName[%@] with parameters[%@]", name,
            parameters ? pf::Value(*parameters) : pf::Value());
    }
    if (!name || name->empty()) {
        eventLogComplete_ = false;
        TallyUtil::logf(1, "TallySession: Not logging Event eventName[%@] due to invalid eventName",
                        name);
        return 0;
    }
    if (parameters && parameters->size() > static_cast<std::size_t>(MAX_EVENT_PARAMETERS)) {
        eventLogComplete_ = false;
        TallyUtil::logf(1,
                        "TallySession: Not logging Event eventName[%@] because event has more than "
                        "%d parameters (max allowed parameters).",
                        name, MAX_EVENT_PARAMETERS);
        return 3;
    }
    auto event = std::make_shared<TallyEvent>(*name, timed, std::move(parameters));
    std::int32_t status = 0;
    if (isPaused()) {
        pendingEventLog_.push_back(event);
        TallyUtil::logf(2, "TallySession: Event log for eventName[%@] put to pending", name);
        status = 5;
    } else {
        status = putEventIntoLog(event);
    }
    scheduleSave();
    return status;
}

std::int32_t TallySession::putEventIntoLog(const std::shared_ptr<TallyEvent>& event) {
    const std::string& name = event->name();
    auto counted = eventCounts_.find(name);
    if (counted == eventCounts_.end() &&
        eventCounts_.size() >= static_cast<std::size_t>(MAX_EVENT_COUNTS)) {
        eventLogComplete_ = false;
        return 4;
    }
    const std::int32_t count =
        counted == eventCounts_.end() ? 1 : static_cast<std::int32_t>(counted->second + 1);
    eventCounts_[name] = count;
    TallyUtil::logf(2, "TallySession: Event count for eventName[%@] updated to count[%d]", name,
                    count);
    std::int32_t status = 4;
    if (eventLog_.size() < static_cast<std::size_t>(MAX_EVENT_LOG_COUNT) && eventLoggingEnabled_) {
        eventLog_.push_back(event);
        if (TallyUtil::logLevel() >= 2) {
            TallyUtil::logf(
                2, "TallySession: Recording event eventName[%@] with parameters[%@] complete", name,
                pf::Value(event->parameters()));
        }
        status = 1;
    } else {
        eventLogComplete_ = false;
    }
    publishSizes();
    return status;
}

void TallySession::endTimedEvent(const std::string& name,
                                 const std::optional<pf::Dictionary>& parameters) {
    const pf::Date now = pf::Date::now();
    const std::string wanted = TallyUtil::validString(name);  // as the event keeps its name
    for (const EventLog* log : {&eventLog_, &pendingEventLog_}) {
        for (const auto& event : *log) {
            if (event->timed() && !event->ended() && event->name() == wanted) {
                event->setEnded(now);
                event->updateParameters(parameters);
                TallyUtil::logf(2, "TallySession: event named[%@] ended at %@", name,
                                tallyDateDescription(now));
                scheduleSave();
                return;
            }
        }
    }
}

void TallySession::endTimedEvents() {
    TallyUtil::logf(2, "TallySession: ending all unterminated timed events with _endTime[%@]...",
                    tallyDateDescription(endTime_));
    for (const EventLog* log : {&eventLog_, &pendingEventLog_}) {
        for (const auto& event : *log) {
            if ((event->timed() && !event->ended()) || event->automaticallyEnded()) {
                event->setEnded(endTime_);
                event->setAutomaticallyEnded(true);
                TallyUtil::logf(2, "TallySession: forcefully terminated event named[%@]",
                                event->name());
            }
        }
    }
    TallyUtil::log(2, "TallySession: ...finished ending un-ended timed events.");
}

void TallySession::recordErrorMessageException(const std::optional<std::string>& errorId,
                                               const std::optional<std::string>& message,
                                               const TallyException* exception,
                                               const pf::Data& liveReport) {
    const std::string shown =
        exception ? pf::format("%@: %@", exception->name(), exception->reason()) : "nil";
    TallyUtil::logf(2, "TallySession: Recording error id[%@] with message[%@] and exception[%@]",
                    errorId, message, shown);
    recordErrorMessageExceptionStringErrorType(errorId, message, shown, TallyError::kTypeException,
                                               liveReport);
    TallyUtil::logf(
        2, "TallySession: Recording error id[%@] with message[%@] and exception[%@] complete",
        errorId, message, shown);
}

void TallySession::recordErrorMessageError(const std::optional<std::string>& errorId,
                                           const std::optional<std::string>& message,
                                           const pf::Error* error, const pf::Data& liveReport) {
    std::string shown = "nil";
    if (error) {
        auto reason = error->userInfo().find("NSLocalizedFailureReason");
        shown = pf::format("%@: %@", error->localizedDescription(),
                           reason != error->userInfo().end() ? reason->second.description()
                                                             : std::string("(null)"));
    }
    TallyUtil::logf(2, "TallySession: Recording error id[%@] with message[%@] and error[%@]",
                    errorId, message, shown);
    recordErrorMessageExceptionStringErrorType(errorId, message, shown, TallyError::kTypeError,
                                               liveReport);
    TallyUtil::logf(2,
                    "TallySession: Recording error id[%@] with message[%@] and error[%@] complete",
                    errorId, message, shown);
}

void TallySession::recordErrorMessageExceptionStringErrorType(
    const std::optional<std::string>& errorId, const std::optional<std::string>& message,
    const std::optional<std::string>& exceptionString, std::int32_t errorType,
    const pf::Data& liveReport) {
    ++totalErrorCount_;
    if (errors_.size() >= static_cast<std::size_t>(MAX_ERRORS)) {
        TallyUtil::logf(2, "TallySession: Error id[%@] not recorded", errorId);
    } else {
        pf::Data report = crashReportingEnabled_ ? liveReport : pf::Data{};
        auto error = TallyError::errorWithString(errorId, message, exceptionString, errorType,
                                                 std::move(report));
        errors_.push_back(error);
        TallyUtil::logf(2, "TallySession: Error id[%d] updated", error->errorID());
    }
    saveToDisk();
}

void TallySession::recordPurchaseItem(const std::optional<pf::Value>& item) {
    if (!item || item->isNull()) return;
    purchaseItems_.push_back(*item);
    TallyUtil::makeValid(purchaseItems_.back());
    saveToDisk();
}

// --- Lifecycle ---

void TallySession::resetSessionData() {
    endTime_.reset();
    totalPauseIntervalMillis_ = 0;
    sessionParams_.clear();
    eventCounts_.clear();
    pendingEventLog_.clear();
    eventLog_.clear();
    eventLogComplete_ = true;
    errors_.clear();
    purchaseItems_.clear();
    latitude_ = 0;
    longitude_ = 0;
    accuracy_ = 0;
    crashed_ = false;
    gender_ = -1;
    age_.reset();
    pageViewCount_ = 0;
    locale_ = std::string(uloc_getDefault());
    timeZone_ = pf::TimeZone::systemTimeZone().name();
    publishSizes();
    getSessionParametersAtPhase(0);
    saveToDisk();
}

std::shared_ptr<TallySession> TallySession::sessionWithNewEventsWithApiKey(
    const std::string& apiKey, std::optional<pf::Date> startTime) {
    auto session = sessionWithApiKey(apiKey, startTime);
    for (const auto& event : pendingEventLog_) {
        event->updateID();
        session->putEventIntoLog(event);
        if (session->startTime_ && event->started() && *session->startTime_ > *event->started()) {
            session->startTime_ = event->started();
        }
    }
    pendingEventLog_.clear();
    return session;
}

void TallySession::archiveSession() {
    mergeValidPendingEventLog();
    if (sessionReportsOnPauseEnabled_) {
        if (!eventLog_.empty()) {
            addToSavedSessions(shared_from_this());
        } else {
            setSavedSessions({});
        }
    } else {
        addToSavedSessions(shared_from_this());
    }
    resumeTime_.reset();
    dropScheduledSave();
    removeCurrentSessionFile();
}

void TallySession::finishSession() {
    endTime_ = pf::Date::now();
    TallyUtil::logf(2, "TallySession: Finish session with endTime[%@]",
                    tallyDateDescription(endTime_));
    endTimedEvents();
    getSessionParametersAtPhase(1);
}

void TallySession::pauseSession() {
    TallyUtil::assertThreadIsNotMain();
    pauseTime_ = pf::Date::now();
    TallyUtil::logf(2, "TallySession: Pause session with pauseTime[%@]",
                    tallyDateDescription(pauseTime_));
    finishSession();
    if (sessionReportsOnPauseEnabled_) {
        sendSessionsToServerIncludingCurrentSession(true);
        dropScheduledSave();
        removeCurrentSessionFile();
    } else {
        saveToDisk();
    }
    TallyGlobalVariableStorage::sharedInstance()->savePersistentGlobalsToDisk();
}

void TallySession::markSessionAsResuming() {
    resumeTime_ = isPaused() ? std::optional<pf::Date>(pf::Date::now()) : std::nullopt;
}

void TallySession::resumeSession() {
    if (!isPaused()) return;
    const pf::Date now = pf::Date::now();
    totalPauseIntervalMillis_ += TallyProtocolData::timeIntervalFrom(pauseTime_, now);
    pauseTime_.reset();
    resumeTime_.reset();
    mergePendingEventLog();
    saveToDisk();
    TallyUtil::logf(2, "TallySession: Resume session with resumeTime[%@]",
                    tallyDateDescription(now));
}

void TallySession::mergePendingEventLog() {
    for (const auto& event : pendingEventLog_) putEventIntoLog(event);
    pendingEventLog_.clear();
}

void TallySession::mergeValidPendingEventLog() {
    // Without a resume time no held event is known to belong here: all go to the next session.
    if (!resumeTime_) return;
    EventLog later;
    for (const auto& event : pendingEventLog_) {
        if (event->started() && *event->started() < *resumeTime_) {
            putEventIntoLog(event);
        } else {
            later.push_back(event);
        }
    }
    pendingEventLog_ = std::move(later);
}

void TallySession::endSessionAsync() {
    auto queue = pf::DispatchQueue::current();
    if (!queue) {
        endSession();
        return;
    }
    queue->async([self = shared_from_this()] { self->endSession(); });
}

void TallySession::endSession() {
    TallyUtil::assertThreadIsNotMain();
    mergePendingEventLog();  // events held while paused are reported with the ended session
    finishSession();
    if (sessionReportsOnCloseEnabled_) sendSessionsToServerIncludingCurrentSession(true);
    addToSavedSessions(shared_from_this());
    dropScheduledSave();
    removeCurrentSessionFile();
    TallyGlobalVariableStorage::sharedInstance()->savePersistentGlobalsToDisk();
}

void TallySession::sendSessionsToServerForCreateSession() {
    sendSessionsToServerIncludingCurrentSession(false);
}

void TallySession::setEventCounts(EventCounts eventCounts) {
    eventCounts_ = std::move(eventCounts);
    publishSizes();
}

void TallySession::setEventLog(EventLog eventLog) {
    eventLog_ = std::move(eventLog);
    publishSizes();
}

void TallySession::saveToDisk() {
    dropScheduledSave();
    const std::string path = currentSessionFilePath();
    pf::ErrorPtr error;
    if (TallyUtil::archiveObject(shared_from_this(), path, &error)) {
        TallyUtil::addSkipBackupAttributeToItemAtURL(path);
    } else {
        TallyUtil::logf(
            1, "TallySession: Could not save session to disk at path[%@]: %@", path,
            error ? error->description() : std::string("the file could not be written"));
    }
}

void TallySession::scheduleSave() {
    if (saveScheduled_) return;
    // Off the SDK queue (a direct caller) there is nowhere to defer to; the next save of a
    // pause, error or location writes the events.
    auto queue = pf::DispatchQueue::current();
    if (!queue) return;
    saveScheduled_ = true;
    queue->after(kSaveDelay, [weak = weak_from_this(), generation = saveGeneration_] {
        auto self = weak.lock();
        if (!self || generation != self->saveGeneration_) return;  // saved or closed meanwhile
        self->saveToDisk();
    });
}

void TallySession::publishSizes() {
    publishedCountsSize_ = eventCounts_.size();
    publishedLogSize_ = eventLog_.size();
}

void TallySession::sendSessionsToServerIncludingCurrentSession(bool includeCurrent) {
    auto settings = TallyGlobalVariableStorage::sharedInstance();
    if (TallyUtil::hasUserOptedOut() && !settings->optOutSessionPending()) {
        TallyUtil::log(2, "TallySession: User is opted out, not sending session report");
        setSavedSessions({});
        return;
    }
    try {
        TallyUtil::logf(2, "TallySession: Sending sessions to server, include current %@",
                        yesNo(includeCurrent));
        std::vector<Record> sessions;
        for (auto& record : savedSessions()) sessions.emplace_back(std::move(record));
        const bool hadSaved = !sessions.empty();
        if (includeCurrent) {
            if (auto record = data()) sessions.emplace_back(std::move(*record));
        }
        if (auto url = settings->savedResponseUrl()) {
            tally::session::services()->readSavedResponseFromURL(*url);
            return;
        }
        settings->setOptOutSessionPending(false);
        if (auto body = dataForSessions(sessions)) {
            tally::session::services()->sendSessionsData(*body);
            TallyUtil::logf(2, "TallySession: Scheduled send %lu session(s).",
                            static_cast<unsigned long>(sessions.size()));
            if (hadSaved) setSavedSessions({});  // an empty list needs no rewrite
        } else {
            TallyUtil::logf(2, "Dropping current session with timestamp %@",
                            tallyDateDescription(startTime_));
        }
    } catch (...) {
        TallyUtil::handleCurrentException();
    }
}

std::int32_t TallySession::updateIfTrackedAndChangedPropertyValue(const std::string& value,
                                                                  const std::string& key) {
    static const char* const kTracked[] = {
        "device.locale", "default.timezone", "device.os.version", "device.model.1",
        "boot.time",     "scr.height",       "scr.width"};
    if (std::find_if(std::begin(kTracked), std::end(kTracked),
                     [&](const char* tracked) { return key == tracked; }) == std::end(kTracked)) {
        return 0;
    }
    const pf::Data salt = TallyUtil::getFixedSalt();
    const std::string saltText(salt.begin(), salt.end());
    const std::string storedKey = TallyUtil::md5String(key + saltText);
    const std::string storedValue = TallyUtil::md5String(value + saltText);
    std::int32_t answer = 1;
    TallyGlobalVariableStorage::sharedInstance()->updatePersistentGlobalsMap(
        [&](std::optional<pf::Dictionary>& map) {
            if (!map) map.emplace();
            auto it = map->find(storedKey);
            if (it != map->end() && it->second == pf::Value(storedValue)) {
                answer = 2;
                return;
            }
            (*map)[storedKey] = pf::Value(storedValue);
        });
    return answer;
}

std::optional<pf::Date> TallySession::initialTimestamp() {
    auto keychain = tally::sdkKeychain();
    const std::string key = apiKey_.value_or("");
    bool keyChanged = false;
    auto storedKey = keychain ? keychain->stringForKey(kApiKeyKeychainKey) : std::nullopt;
    if (!storedKey) {
        if (keychain) keychain->setString(key, kApiKeyKeychainKey);
    } else if (*storedKey != key) {
        if (keychain) keychain->setString(key, kApiKeyKeychainKey);
        keyChanged = true;
    }
    auto stored = keychain ? keychain->objectForKey(kTimestampKeychainKey) : std::nullopt;
    if (!keyChanged && stored && stored->isDate()) {
        TallyUtil::logf(2, "TallySession: Initial timestamp[%@] from secure source",
                        tallyDateDescription(stored->dateValue()));
        return stored->dateValue();
    }
    if (!keyChanged) {
        try {
            const std::string path = initialTimestampFilePath();
            if (pf::FileManager::fileExists(path)) {
                auto legacy = TallyUtil::safeUnarchiveValueWithFile(path);
                if (legacy && legacy->isDate()) {
                    TallyUtil::logf(2, "TallySession: Initial timestamp[%@] from legacy source",
                                    tallyDateDescription(legacy->dateValue()));
                    if (keychain) keychain->setObject(*legacy, kTimestampKeychainKey);
                    return legacy->dateValue();
                }
            }
        } catch (...) {
            // A legacy file that cannot be read counts as none.
        }
    }
    const pf::Date created = startTime_.value_or(pf::Date::now());
    if (keychain) keychain->setObject(pf::Value(created), kTimestampKeychainKey);
    TallyUtil::logf(2, "TallySession: Initial timestamp[%@] created and saved",
                    tallyDateDescription(created));
    return created;
}

bool TallySession::sentReportSuccessful() const {
    return tally::session::services()->everSentReportSuccessfully();
}

std::int64_t TallySession::sessionLength() const {
    if (!endTime_) return -1;
    return TallyProtocolData::timeIntervalFrom(startTime_, endTime_);
}

std::int64_t TallySession::timeIntervalSinceSessionStart(pf::Date date) const {
    return TallyProtocolData::timeIntervalFrom(startTime_, date);
}
