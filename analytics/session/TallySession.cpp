// The face of the session. Each instance operation runs its topic's stages on the session's
// state (TallySessionRecording, TallySessionProperties, TallySessionArchive, TallySessionReport,
// TallySessionSending, TallySessionIdentity), then does what needs the object itself: saving
// it, publishing its sizes, adding its record to the saved sessions. The class operations
// forward to TallySessionFiles and TallySessionRegistry. The lifecycle (start, pause, resume,
// end, archive) is written here, as that order of stages. No topic calls back into the class.

#include "analytics/session/TallySession.h"

#include "analytics/session/TallyArchivable.h"
#include "analytics/session/TallySessionArchive.h"
#include "analytics/session/TallySessionFiles.h"
#include "analytics/session/TallySessionIdentity.h"
#include "analytics/session/TallySessionProperties.h"
#include "analytics/session/TallySessionRecording.h"
#include "analytics/session/TallySessionRegistry.h"
#include "analytics/session/TallySessionReport.h"
#include "analytics/session/TallySessionSending.h"
#include "analytics/support/TallyDateText.h"
#include "analytics/support/TallyGlobalVariableStorage.h"
#include "analytics/support/TallyLimits.h"
#include "analytics/support/TallyProtocolData.h"
#include "analytics/support/TallyUtil.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/KeyedArchiver.h"

namespace {

// Delay before a save requested by scheduleSave. Events recorded within it share one pending save,
// because scheduleSave returns early while saveScheduled_ is set.
constexpr auto kSaveDelay = std::chrono::seconds(1);

}  // namespace

// --- Class operations ---

void TallySession::registerClasses() {
    // sessionWithApiKey calls this first, because the running-session file it unarchives holds a
    // session together with its events and errors.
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
    // A leftover running-session file is recovered before the new session starts. The former
    // session gets the current logging flag, its held events merged and a crash report when one is
    // pending and reporting is on, and it is then appended to the saved sessions.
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
            // The former session is marked crashed even when its report fails to load. The pending
            // report is purged in both cases, so it is not attached to a later session.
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
    // The file must be removed before the new session is made: initWithAPIKey saves the new
    // session to this same path through resetSessionData, so removing it afterwards would delete
    // the new session's file.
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
    // Null sessions and empty records are skipped. What gets appended is the session's binary
    // record as it is now, so later changes to the session do not reach the saved copy.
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
    // make_shared has to come first, because resetSessionData ends in saveToDisk, which needs
    // shared_from_this and therefore an owning shared_ptr.
    auto session = std::make_shared<TallySession>(Passkey{});
    TallySessionState& state = session->state_;
    state.apiKey = std::move(apiKey);
    state.appVersion = std::move(appVersion);
    TallyUtil::makeValid(state.apiKey);  // host text, kept in the running-session file
    TallyUtil::makeValid(state.appVersion);
    state.startTime = startDate;
    // A fresh session starts with event logging and reports on close on, and with reports on pause
    // and crash reporting off.
    state.eventLoggingEnabled = true;
    state.sessionReportsOnCloseEnabled = true;
    state.sessionReportsOnPauseEnabled = false;
    state.crashReportingEnabled = false;
    // Clears the recorded data, takes the phase 0 session parameters and writes the
    // running-session file, so a crash right after creation still leaves a file to recover.
    session->resetSessionData();
    TallyUtil::logf(2, "TallySession: Initialized session from scratch with startTime[%@]",
                    tallyDateDescription(startDate));
    return session;
}

std::shared_ptr<TallySession> TallySession::initWithCoder(pf::KeyedUnarchiver& coder) {
    // An archive without serializationVersion decodes as 0 and is passed to decodeState with that
    // version. A positive version other than kSerializationVersion makes the result null.
    const std::int32_t version = coder.decodeInt32ForKey("serializationVersion").value_or(0);
    if (version > 0 && version != kSerializationVersion) return nullptr;
    auto session = std::make_shared<TallySession>(Passkey{});
    if (!tally::session::decodeState(coder, version, session->state_)) return nullptr;
    // Refreshes the published sizes from the decoded event counts and log.
    session->publishSizes();
    return session;
}

void TallySession::encodeWithCoder(pf::KeyedArchiver& coder) const {
    tally::session::encodeState(state_, coder);
}

// --- Recording ---

void TallySession::setLatitude(double latitude, double longitude, float horizontalAccuracy,
                               float verticalAccuracy) {
    // Location changes are written to disk at once instead of waiting for scheduleSave.
    TallyUtil::assertThreadIsNotMain();
    tally::session::setLocation(state_, latitude, longitude, horizontalAccuracy, verticalAccuracy);
    saveToDisk();
}

void TallySession::setEventLoggingEnabled(bool enabled) {
    tally::session::setEventLoggingEnabled(state_, enabled);
}

void TallySession::setUserID(std::optional<std::string> userID) {
    tally::session::setUserID(state_, std::move(userID));
}

void TallySession::setSessionReportsOnCloseEnabled(bool enabled) {
    tally::session::setSessionReportsOnCloseEnabled(state_, enabled);
}

void TallySession::setSessionReportsOnPauseEnabled(bool enabled) {
    tally::session::setSessionReportsOnPauseEnabled(state_, enabled);
}

void TallySession::setCrashReportingEnabled(bool enabled) {
    tally::session::setCrashReportingEnabled(state_, enabled);
}

void TallySession::maybeIncrementPageView() { tally::session::maybeIncrementPageView(state_); }

void TallySession::setGenderAsString(std::optional<std::string> gender) {
    tally::session::setGenderAsString(state_, std::move(gender));
}

void TallySession::setAgeInYears(std::int32_t years) {
    tally::session::setAgeInYears(state_, years);
}

std::int32_t TallySession::recordEvent(const std::optional<std::string>& name,
                                       std::optional<pf::Dictionary> parameters) {
    return recordEvent(name, std::move(parameters), false);
}

std::int32_t TallySession::recordEvent(const std::optional<std::string>& name,
                                       std::optional<pf::Dictionary> parameters, bool timed) {
    TallyUtil::assertThreadIsNotMain();
    // checkEvent returns a status only when it refuses the event. takeEvent is reached only when
    // it returns none, and takeEvent dereferences name.
    if (auto refused = tally::session::checkEvent(state_, name, parameters)) return *refused;
    const std::int32_t status =
        tally::session::takeEvent(state_, *name, std::move(parameters), timed);
    publishSizes();
    // The save is deferred by kSaveDelay on the current queue. When there is no current queue,
    // nothing is saved here.
    scheduleSave();
    return status;
}

std::int32_t TallySession::putEventIntoLog(const std::shared_ptr<TallyEvent>& event) {
    // Unlike recordEvent, this neither checks the event nor saves; it only refreshes the sizes.
    const std::int32_t status = tally::session::putEventIntoLog(state_, event);
    publishSizes();
    return status;
}

void TallySession::endTimedEvent(const std::string& name,
                                 const std::optional<pf::Dictionary>& parameters) {
    // A save is scheduled only when the helper returns true.
    if (tally::session::endTimedEvent(state_, name, parameters)) scheduleSave();
}

// No save happens here: in pauseSession and endSession, the finishSession that calls this is
// followed by a save, a send or the removal of the file.
void TallySession::endTimedEvents() { tally::session::endTimedEvents(state_); }

void TallySession::recordErrorMessageException(const std::optional<std::string>& errorId,
                                               const std::optional<std::string>& message,
                                               const TallyException* exception,
                                               const pf::Data& liveReport) {
    // Both error recorders first turn their object into text, then share one path that records and
    // saves. They differ only in that text and the error type they pass on.
    const std::string shown = tally::session::exceptionText(exception);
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
    const std::string shown = tally::session::errorText(error);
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
    tally::session::recordError(state_, errorId, message, exceptionString, errorType, liveReport);
    // Errors are written to disk at once, not deferred.
    saveToDisk();
}

void TallySession::recordPurchaseItem(const std::optional<pf::Value>& item) {
    // Saves only when the purchase helper returns true.
    if (tally::session::recordPurchaseItem(state_, item)) saveToDisk();
}

// --- Lifecycle ---

void TallySession::resetSessionData() {
    // Sizes are published for the cleared state before the phase 0 parameters are taken and the
    // whole is written to disk.
    state_.resetRecordedData();
    publishSizes();
    getSessionParametersAtPhase(0);
    saveToDisk();
}

std::shared_ptr<TallySession> TallySession::sessionWithNewEventsWithApiKey(
    const std::string& apiKey, std::optional<pf::Date> startTime) {
    // The new session comes from sessionWithApiKey, so any running-session file on disk at that
    // moment is first recovered into the saved sessions. This session's pending events are then
    // carried across, and the new session's sizes are refreshed because carryPendingEvents changes
    // its state directly.
    auto next = sessionWithApiKey(apiKey, startTime);
    tally::session::carryPendingEvents(state_, next->state_);
    next->publishSizes();
    return next;
}

void TallySession::archiveSession() {
    // Only the valid pending events are merged before the record is taken.
    mergeValidPendingEventLog();
    // With reports on pause, a session with an empty event log is not saved and the saved sessions
    // are cleared instead; without reports on pause, the session is always added.
    if (state_.sessionReportsOnPauseEnabled) {
        if (!state_.eventLog.empty()) {
            addToSavedSessions(shared_from_this());
        } else {
            setSavedSessions({});
        }
    } else {
        addToSavedSessions(shared_from_this());
    }
    // Clearing the resume mark, dropping the pending save and removing the file leave nothing for
    // the next launch to recover as a crashed session.
    state_.resumeTime.reset();
    dropScheduledSave();
    removeCurrentSessionFile();
}

void TallySession::finishSession() {
    // Sets the end time, ends any open timed events and takes the phase 1 session parameters. It
    // neither saves nor sends; its callers do that.
    state_.endTime = pf::Date::now();
    TallyUtil::logf(2, "TallySession: Finish session with endTime[%@]",
                    tallyDateDescription(state_.endTime));
    endTimedEvents();
    getSessionParametersAtPhase(1);
}

void TallySession::pauseSession() {
    TallyUtil::assertThreadIsNotMain();
    // pauseTime is set before finishSession, and resumeSession later adds the time since it to the
    // total pause.
    state_.pauseTime = pf::Date::now();
    TallyUtil::logf(2, "TallySession: Pause session with pauseTime[%@]",
                    tallyDateDescription(state_.pauseTime));
    finishSession();
    // With reports on pause, the session is sent now and its file removed. Otherwise the paused
    // session is written to disk so that a resume, or a recovery after a crash, finds it.
    if (state_.sessionReportsOnPauseEnabled) {
        sendSessionsToServerIncludingCurrentSession(true);
        dropScheduledSave();
        removeCurrentSessionFile();
    } else {
        saveToDisk();
    }
    // Persistent globals are saved on every pause, whichever branch ran.
    TallyGlobalVariableStorage::sharedInstance()->savePersistentGlobalsToDisk();
}

void TallySession::markSessionAsResuming() {
    // A resume is marked only while paused; on a running session the mark is cleared.
    state_.resumeTime = isPaused() ? std::optional<pf::Date>(pf::Date::now()) : std::nullopt;
}

void TallySession::resumeSession() {
    // Returns at once unless isPaused() holds. Example: paused at 10.0 s and resumed at 12.5 s
    // adds 2500 ms to totalPauseIntervalMillis.
    if (!isPaused()) return;
    const pf::Date now = pf::Date::now();
    state_.totalPauseIntervalMillis += TallyProtocolData::timeIntervalFrom(state_.pauseTime, now);
    state_.pauseTime.reset();
    state_.resumeTime.reset();
    // Events held while paused join the log, and the resumed state is saved at once.
    mergePendingEventLog();
    saveToDisk();
    TallyUtil::logf(2, "TallySession: Resume session with resumeTime[%@]",
                    tallyDateDescription(now));
}

void TallySession::mergePendingEventLog() {
    tally::session::mergePendingEventLog(state_);
    publishSizes();
}

void TallySession::mergeValidPendingEventLog() {
    tally::session::mergeValidPendingEventLog(state_);
    publishSizes();
}

void TallySession::endSessionAsync() {
    // On a dispatch queue, endSession runs in a later block on that same queue, which holds a
    // strong reference that keeps the session alive until then. Off any queue, endSession runs at
    // once.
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
    // Sending depends on reports on close, but the session is added to the saved sessions either
    // way. Its pending save is then dropped and its file removed, so it is not recovered as
    // crashed.
    if (state_.sessionReportsOnCloseEnabled) sendSessionsToServerIncludingCurrentSession(true);
    addToSavedSessions(shared_from_this());
    dropScheduledSave();
    removeCurrentSessionFile();
    TallyGlobalVariableStorage::sharedInstance()->savePersistentGlobalsToDisk();
}

void TallySession::sendSessionsToServerForCreateSession() {
    sendSessionsToServerIncludingCurrentSession(false);
}

void TallySession::setEventCounts(EventCounts eventCounts) {
    state_.eventCounts = std::move(eventCounts);
    publishSizes();
}

void TallySession::setEventLog(EventLog eventLog) {
    state_.eventLog = std::move(eventLog);
    publishSizes();
}

void TallySession::saveToDisk() {
    // Any scheduled save is dropped first, because the write made here already holds everything
    // that save would have written.
    dropScheduledSave();
    const std::string path = currentSessionFilePath();
    pf::ErrorPtr error;
    if (TallyUtil::archiveObject(shared_from_this(), path, &error)) {
        // The skip-backup attribute is set only after a successful write; a failed write is logged
        // at level 1.
        TallyUtil::addSkipBackupAttributeToItemAtURL(path);
    } else {
        TallyUtil::logf(
            1, "TallySession: Could not save session to disk at path[%@]: %@", path,
            error ? error->description() : std::string("the file could not be written"));
    }
}

void TallySession::scheduleSave() {
    // At most one deferred save is pending at a time; a request while saveScheduled_ is set adds
    // nothing.
    if (saveScheduled_) return;
    // Off the SDK queue (a direct caller) there is nowhere to defer to; the next save of a
    // pause, error or location writes the events.
    auto queue = pf::DispatchQueue::current();
    if (!queue) return;
    saveScheduled_ = true;
    // The block holds only a weak reference, so it neither keeps a released session alive nor
    // saves it. It writes only when saveGeneration_ still equals the value captured here.
    queue->after(kSaveDelay, [weak = weak_from_this(), generation = saveGeneration_] {
        auto self = weak.lock();
        if (!self || generation != self->saveGeneration_) return;  // saved or closed meanwhile
        self->saveToDisk();
    });
}

void TallySession::publishSizes() {
    // Copies the sizes of the counts and the log into the published fields. The operations in this
    // file that change either of them call it afterwards.
    publishedCountsSize_ = state_.eventCounts.size();
    publishedLogSize_ = state_.eventLog.size();
}

void TallySession::sendSessionsToServerIncludingCurrentSession(bool includeCurrent) {
    tally::session::sendSessionsToServer(state_, includeCurrent);
}

std::int32_t TallySession::updateIfTrackedAndChangedPropertyValue(const std::string& value,
                                                                  const std::string& key) {
    return tally::session::updateIfTrackedAndChangedPropertyValue(value, key);
}

std::optional<pf::Date> TallySession::initialTimestamp() {
    return tally::session::initialTimestamp(state_);
}

bool TallySession::sentReportSuccessful() const {
    // Reads the shared services, not this session's state, so every session gives the same answer.
    return tally::session::services()->everSentReportSuccessfully();
}

// --- Report ---

std::optional<pf::Data> TallySession::data() {
    // This body never returns nullopt, although addToSavedSessions still checks for it.
    pf::Data out;
    tally::session::appendRecord(state_, out);
    return out;
}

std::optional<pf::Data> TallySession::dataForSessions(const std::vector<Record>& sessions) {
    // Builds sources that point at the given bytes or at other sessions' state without copying
    // them, skipping null session entries. The pointers are used only during the dataForSessions
    // call below, while sessions is still alive.
    std::vector<tally::session::RecordSource> records;
    records.reserve(sessions.size());
    for (const auto& record : sessions) {
        if (const auto* bytes = std::get_if<pf::Data>(&record)) {
            records.emplace_back(bytes);
        } else if (const auto& object = std::get<std::shared_ptr<TallySession>>(record)) {
            records.emplace_back(&object->state_);
        }
    }
    return tally::session::dataForSessions(state_, records);
}

void TallySession::getSessionParametersAtPhase(std::int32_t phase) {
    // Phase 0 is taken when the session data is reset, and phase 1 when the session finishes.
    tally::session::getSessionParametersAtPhase(state_, phase);
}

// --- State ---

std::int64_t TallySession::sessionLength() const { return state_.sessionLength(); }

std::int64_t TallySession::timeIntervalSinceSessionStart(pf::Date date) const {
    return state_.timeIntervalSinceSessionStart(date);
}
