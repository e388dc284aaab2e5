#pragma once

// What a report says about the device across sessions: the date of the first start, kept in
// the SDK's keychain for the API key it belongs to, and which tracked device properties changed
// since the last report (their salted digests kept in the settings' globals map). SDK queue.

#include <cstdint>
#include <optional>
#include <string>

#include "analytics/session/TallySessionState.h"
#include "platform/Date.h"

namespace tally::session {

// The stored first-start date of the session's key; a new key, or none stored (in the
// keychain or the legacy file), stores and answers the session's start (now without one).
std::optional<pf::Date> initialTimestamp(const TallySessionState& session);
// 0 for a key that is not tracked, 1 when the value is new or changed, 2 when unchanged.
std::int32_t updateIfTrackedAndChangedPropertyValue(const std::string& value,
                                                    const std::string& key);

}  // namespace tally::session
