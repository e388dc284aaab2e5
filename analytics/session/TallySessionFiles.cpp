/*
 * Names the SDK's files after a hash of the settings' API key and the agent version. It keeps the
 * saved session records in one archive file. Records are read, appended, trimmed to the maximum
 * with the oldest dropped first, and written back whole. appendSavedSession holds a mutex over
 * that read-change-write so two appends cannot lose each other's record. The first request for the
 * initial-timestamp path moves a date left under the older directory to the current one.
 */
#include "analytics/session/TallySessionFiles.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "analytics/support/TallyDateText.h"
#include "analytics/support/TallyGlobalVariableStorage.h"
#include "analytics/support/TallyLimits.h"
#include "analytics/support/TallyUtil.h"
#include "platform/FileManager.h"
#include "platform/Format.h"

namespace tally::session {

namespace {

// Read and written without the mutex. setMaxSessions clamps it at 0, so the size_t cast in
// removeOldSessionsIfNecessary never sees a negative value.
std::atomic<std::int32_t> gMaxSessions{MAX_SESSIONS};
std::mutex gSavedSessionsMutex;  // one read-change-write of the saved sessions at a time

// A different key names different files, and files named for another key are left untouched. With
// no key, the hash of an empty string is used.
std::int32_t fileKeyHash() {
    return TallyUtil::stableHash(
        TallyGlobalVariableStorage::sharedInstance()->apiKey().value_or(""));
}

}  // namespace

std::string agentVersion() { return pf::format("%d", kTallyAgentVersion); }

// Both names carry the agent version, so a changed version reads and writes other files than
// before.
std::string sessionsFilePath() {
    return pf::format("%@/.tallyStored%d_%@.archive", TallyUtil::filePathDirectory(), fileKeyHash(),
                      agentVersion());
}

std::string currentSessionFilePath() {
    return pf::format("%@/.tallyCurrent%d_%@.archive", TallyUtil::filePathDirectory(),
                      fileKeyHash(), agentVersion());
}

void removeCurrentSessionFile() {
    const std::string path = currentSessionFilePath();
    if (pf::FileManager::fileExists(path)) pf::FileManager::removeItem(path);
}

std::string initialTimestampFilePath() {
    const std::string path =
        pf::format("%@/.initialTimestamp%d.archive", TallyUtil::filePathDirectory(), fileKeyHash());
    const std::string oldPath = oldInitialTimestampFilePathUptilAgentVersion109();
    // The move runs only when the old path differs and its file exists. The old file is deleted
    // before anything is written, so an unreadable or non-date old file is dropped rather than
    // tried again.
    if (oldPath != path && pf::FileManager::fileExists(oldPath)) {
        auto stored = TallyUtil::safeUnarchiveValueWithFile(oldPath);
        if (pf::FileManager::fileExists(oldPath)) pf::FileManager::removeItem(oldPath);
        if (stored && stored->isDate()) {
            TallyUtil::logf(2, "TallySession: Moving initial timestamp[%@] from saved source",
                            tallyDateDescription(stored->dateValue()));
            if (TallyUtil::archiveDictionary(*stored, path)) {
                TallyUtil::addSkipBackupAttributeToItemAtURL(path);
            }
        }
    }
    return path;
}

std::string oldInitialTimestampFilePathUptilAgentVersion109() {
    return pf::format("%@/.initialTimestamp%d.archive",
                      TallyUtil::oldFilePathDirectoryUptilAgentVersion109(), fileKeyHash());
}

// A missing or unreadable file gives an empty list.
std::vector<pf::Data> savedSessions() {
    auto stored = TallyUtil::safeUnarchiveValueWithFile(sessionsFilePath());
    return stored ? savedSessionsFromArchiveValue(*stored) : std::vector<pf::Data>{};
}

std::vector<pf::Data> savedSessionsFromArchiveValue(const pf::Value& value) {
    std::vector<pf::Data> sessions;
    if (const pf::Array* entries = value.array()) {
        for (const pf::Value& entry : *entries) {
            if (const pf::Data* bytes = entry.data()) sessions.push_back(*bytes);
        }
    }
    return sessions;
}

void setSavedSessions(const std::vector<pf::Data>& sessions) {
    pf::Array entries;
    entries.reserve(sessions.size());
    for (const auto& bytes : sessions) entries.emplace_back(bytes);
    const std::string path = sessionsFilePath();
    if (TallyUtil::archiveDictionary(pf::Value(std::move(entries)), path)) {
        // The skip-backup attribute is set only when the write succeeds.
        TallyUtil::addSkipBackupAttributeToItemAtURL(path);
    }
}

void appendSavedSession(pf::Data record) {
    std::lock_guard lock(gSavedSessionsMutex);
    auto sessions = savedSessions();
    sessions.push_back(std::move(record));
    // Example: with maxSessions 3 and records A, B, C stored, appending D drops A and leaves B, C,
    // D.
    removeOldSessionsIfNecessary(sessions);
    setSavedSessions(sessions);
}

std::vector<pf::Data>& removeOldSessionsIfNecessary(std::vector<pf::Data>& sessions) {
    // Example: 5 records with a limit of 3 give an excess of 2, so the first two are erased. A
    // limit of 0 empties the list.
    const auto limit = static_cast<std::size_t>(maxSessions());
    if (sessions.size() > limit) {
        const std::size_t excess = sessions.size() - limit;
        TallyUtil::logf(2, "TallySession: Max sessions allowed[%d] exceeded", maxSessions());
        TallyUtil::logf(2, "TallySession: Removing [%lu] sessions from saved sessions",
                        static_cast<unsigned long>(excess));
        sessions.erase(sessions.begin(), sessions.begin() + static_cast<std::ptrdiff_t>(excess));
    }
    return sessions;
}

void setMaxSessions(std::int32_t maxSessions) { gMaxSessions = std::max(0, maxSessions); }

std::int32_t maxSessions() { return gMaxSessions; }

}  // namespace tally::session
