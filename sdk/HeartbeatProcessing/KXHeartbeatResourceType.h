#pragma once

// What a local heartbeat task polls. The values travel as the "type" of
// "HEARTBEAT_MULTI_RESOURCE_NOT_SUPPORTED_NOTIFICATION"; each has a fixed task identifier on
// the local scheduler. The portal side knows only all resources, under "ALL".

#include <cstdint>
#include <optional>
#include <string_view>

using KXHeartbeatResourceType = std::int32_t;

inline constexpr KXHeartbeatResourceType KXHeartbeatResourceTypeAll = 0;
inline constexpr KXHeartbeatResourceType KXHeartbeatResourceTypeLights = 1;
inline constexpr KXHeartbeatResourceType KXHeartbeatResourceTypeGroups = 2;
inline constexpr KXHeartbeatResourceType KXHeartbeatResourceTypeScenes = 3;
inline constexpr KXHeartbeatResourceType KXHeartbeatResourceTypeSensors = 4;
inline constexpr KXHeartbeatResourceType KXHeartbeatResourceTypeRules = 5;
inline constexpr KXHeartbeatResourceType KXHeartbeatResourceTypeConfig = 6;
inline constexpr KXHeartbeatResourceType KXHeartbeatResourceTypeSchedules = 7;

// The task identifier of a type ("ALL", "LIGHTS", ...); none outside 0 ... 7.
std::optional<std::string_view> KXHeartbeatTaskIdentifier(KXHeartbeatResourceType type);
// The type a task identifier names; none for an unknown identifier.
std::optional<KXHeartbeatResourceType> KXHeartbeatResourceTypeForTaskIdentifier(
    std::string_view identifier);
