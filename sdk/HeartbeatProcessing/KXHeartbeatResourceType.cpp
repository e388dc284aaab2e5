/*
 * Maps heartbeat resource types to their task identifier strings and back, using one table whose
 * index is the type's numeric value.
 */
#include "sdk/HeartbeatProcessing/KXHeartbeatResourceType.h"

#include <array>

namespace {

// Indexed by the type's value.
constexpr std::array<std::string_view, 8> kTaskIdentifiers = {
    "ALL", "LIGHTS", "GROUPS", "SCENES", "SENSORS", "RULES", "CONFIG", "SCHEDULES"};

}  // namespace

std::optional<std::string_view> KXHeartbeatTaskIdentifier(KXHeartbeatResourceType type) {
    // Negative values, and values of 8 and above, give nullopt.
    if (type < 0 || type >= static_cast<KXHeartbeatResourceType>(kTaskIdentifiers.size())) {
        return std::nullopt;
    }
    return kTaskIdentifiers[static_cast<std::size_t>(type)];
}

std::optional<KXHeartbeatResourceType> KXHeartbeatResourceTypeForTaskIdentifier(
    std::string_view identifier) {
    // This is a linear, exact-match search; an unknown or differently cased identifier gives
    // nullopt.
    for (std::size_t i = 0; i < kTaskIdentifiers.size(); ++i) {
        if (kTaskIdentifiers[i] == identifier) {
            return static_cast<KXHeartbeatResourceType>(i);
        }
    }
    return std::nullopt;
}
