#pragma once

// A session's files in the SDK folder, named with the hash of the settings' API key: the
// running session, the saved sessions (records of finished sessions waiting to be sent, oldest
// first, at most maxSessions()) and the legacy initial-timestamp file. Any thread; one
// read-change-write of the saved sessions at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace tally::session {

// The agent version without build ("148"), as the file names carry it.
std::string agentVersion();

std::string sessionsFilePath();
std::string currentSessionFilePath();
void removeCurrentSessionFile();
// Moves a date left at the older path here, the first time.
std::string initialTimestampFilePath();
std::string oldInitialTimestampFilePathUptilAgentVersion109();

std::vector<pf::Data> savedSessions();
// The records of a saved-sessions archive's root value (entries that are no data are skipped).
std::vector<pf::Data> savedSessionsFromArchiveValue(const pf::Value& value);
void setSavedSessions(const std::vector<pf::Data>& sessions);
// Appends a record to the saved sessions, dropping the oldest beyond the maximum.
void appendSavedSession(pf::Data record);
// Removes the oldest entries beyond the maximum; answers the same list.
std::vector<pf::Data>& removeOldSessionsIfNecessary(std::vector<pf::Data>& sessions);
// Below 0 counts as 0.
void setMaxSessions(std::int32_t maxSessions);
std::int32_t maxSessions();

}  // namespace tally::session
