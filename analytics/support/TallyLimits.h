#pragma once

// The analytics SDK's recording limits and agent version, as exported constants.
// MAX_SESSIONS is the default; TallySession::setMaxSessions replaces it at run time.

#include <cstdint>

inline constexpr std::int32_t MAX_EVENT_PARAMETERS = 10;
inline constexpr std::int32_t MAX_EVENT_COUNTS = 100;
inline constexpr std::int32_t MAX_EVENT_LOG_COUNT = 1000;
inline constexpr std::int32_t MAX_ERRORS = 10;
inline constexpr std::int32_t MAX_ORIGIN_SETS = 10;
inline constexpr std::int32_t MAX_SESSIONS = 50;

// The SDK's agent version number ("148" in file names, the report and the data key).
inline constexpr std::int32_t kTallyAgentVersion = 148;
