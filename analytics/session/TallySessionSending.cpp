/*
 * Builds one report from the saved session records and hands it to the data sender, optionally
 * with the running session's record appended last. An opt-out is checked first: unless one report
 * after opting out is still pending, the saved list is cleared and nothing is sent. A saved
 * response URL replaces sending and leaves the saved records where they are. Saved records are
 * cleared only after dataForSessions yields a body and that body has been handed over. When no
 * body results, the records stay for a later send.
 */
#include "analytics/session/TallySessionSending.h"

#include <string>
#include <utility>
#include <vector>

#include "analytics/session/TallySessionFiles.h"
#include "analytics/session/TallySessionRegistry.h"
#include "analytics/session/TallySessionReport.h"
#include "analytics/support/TallyDateText.h"
#include "analytics/support/TallyGlobalVariableStorage.h"
#include "analytics/support/TallyUtil.h"

namespace tally::session {

namespace {

// Text for the %@ placeholder of the log line.
std::string yesNo(bool value) { return value ? "YES" : "NO"; }

}  // namespace

void sendSessionsToServer(TallySessionState& session, bool includeCurrent) {
    auto settings = TallyGlobalVariableStorage::sharedInstance();
    // optOutSessionPending allows one last report after opting out. It is cleared below, before
    // the report is built.
    if (TallyUtil::hasUserOptedOut() && !settings->optOutSessionPending()) {
        TallyUtil::log(2, "TallySession: User is opted out, not sending session report");
        setSavedSessions({});
        return;
    }
    // Any exception is caught and passed to handleCurrentException, so the caller never sees one.
    try {
        TallyUtil::logf(2, "TallySession: Sending sessions to server, include current %@",
                        yesNo(includeCurrent));
        std::vector<pf::Data> sessions = savedSessions();
        const bool hadSaved = !sessions.empty();
        if (includeCurrent) {
            pf::Data record;
            appendRecord(session, record);
            sessions.push_back(std::move(record));
        }
        // Checked after the current record is built but before the pending flag is cleared. A
        // replay therefore leaves both the flag and the saved records unchanged.
        if (auto url = settings->savedResponseUrl()) {
            services()->readSavedResponseFromURL(*url);
            return;
        }
        settings->setOptOutSessionPending(false);
        std::vector<RecordSource> records;
        records.reserve(sessions.size());
        // Each source is built from the address of an element of sessions, which stays in scope
        // throughout the dataForSessions call.
        for (const auto& bytes : sessions) records.emplace_back(&bytes);
        if (auto body = dataForSessions(session, records)) {
            services()->sendSessionsData(*body);
            TallyUtil::logf(2, "TallySession: Scheduled send %lu session(s).",
                            static_cast<unsigned long>(sessions.size()));
            if (hadSaved) setSavedSessions({});  // an empty list needs no rewrite
        } else {
            TallyUtil::logf(2, "Dropping current session with timestamp %@",
                            tallyDateDescription(session.startTime));
        }
    } catch (...) {
        TallyUtil::handleCurrentException();
    }
}

}  // namespace tally::session
