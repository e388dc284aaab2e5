// Feeds arbitrary bytes, read as JSON, to the group, scene, time-zone, schedule and bridge
// configuration parsers of every version, builds the request bodies of what they return,
// and reads the text itself as a bridge time pattern.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/Json.h"
#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer8.h"
#include "sdk/ResourceSerializers/KXGroupSerializer3.h"
#include "sdk/ResourceSerializers/KXSceneSerializer3.h"
#include "sdk/ResourceSerializers/KXScheduleSerializer5.h"
#include "sdk/ResourceSerializers/KXTimeZoneSerializer1.h"
#include "sdk/model/KXBridgeConfiguration.h"
#include "sdk/model/KXDateTimePattern.h"
#include "sdk/model/KXGroup.h"
#include "sdk/model/KXParseError.h"
#include "sdk/model/KXScene.h"
#include "sdk/model/KXSchedule.h"

namespace {

// Parses the whole JSON as a group list; on success every group goes through both packet builders
// and its own checks, and the parse error is left unread, since only crashes and sanitizer reports
// count here.
template <typename Serializer>
void groups(const pf::Value& json) {
    const Serializer serializer;
    std::shared_ptr<KXParseError> error;
    if (auto list = serializer.parseGroupList(json, &error)) {
        for (const auto& group : *list) {
            (void)serializer.createGroupPacket(*group);
            (void)serializer.updateGroupPacket(*group);
            (void)group->isComplete();
            (void)group->description();
        }
    }
}

// Same shape as groups: a parsed scene list drives the create and activate packet builders.
template <typename Serializer>
void scenes(const pf::Value& json) {
    const Serializer serializer;
    std::shared_ptr<KXParseError> error;
    if (auto list = serializer.parseSceneList(json, &error)) {
        for (const auto& scene : *list) {
            (void)serializer.createScenePacket(*scene);
            (void)serializer.createActivateScenePacket(*scene);
        }
    }
}

// Each parsed schedule is first checked against the serializer's API rules, then packed and
// described, whatever that check returns.
template <typename Serializer>
void schedules(const pf::Value& json) {
    const Serializer serializer;
    std::shared_ptr<KXParseError> error;
    if (auto list = serializer.parseScheduleList(json, &error)) {
        for (const auto& schedule : *list) {
            (void)serializer.validateAPIWithSchedule(*schedule);
            (void)serializer.createSchedulePacket(*schedule);
            (void)schedule->description();
        }
    }
}

// Besides the parsed configuration, the two version readers at the end run on the same JSON
// whether or not the configuration parsed.
template <typename Serializer>
void configuration(const pf::Value& json) {
    const Serializer serializer;
    std::shared_ptr<KXParseError> error;
    if (auto config = serializer.parseBridgeConfig(json, &error)) {
        (void)serializer.validateAPIWithBridgeConfiguraton(*config);
        (void)serializer.updateBridgeConfigPacket(*config);
        (void)config->bridgeId();
        (void)config->proxy();
        (void)config->getBridgeTimeAsNSDate();
        (void)config->description();
        // The whitelist is optional, so it is tested before being walked; each entry gets its own
        // packet.
        if (config->whitelistEntries()) {
            for (const auto& entry : *config->whitelistEntries()) {
                (void)serializer.createWhitelistEntryPacket(*entry);
            }
        }
    }
    (void)serializer.parseBridgeSoftwareVersion(json);
    (void)serializer.parseBridgeAPIVersion(json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A view over the fuzzer's bytes, not a copy; the same text is tried as a time pattern before
    // any JSON reading, so that reader runs even on input that is not JSON.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto pattern = KXDateTimePattern::patternWithTimeString(text)) {
        (void)pattern->patternAsString();
    }
    auto json = pf::json::read(text);
    // Unparsable JSON ends the input here, after only the pattern reader has seen it.
    if (!json) return 0;

    // The JSON is read once and the same value goes to every serializer version, so one input
    // exercises all of them.
    groups<KXGroupSerializer1>(*json);
    groups<KXGroupSerializer2>(*json);
    groups<KXGroupSerializer3>(*json);
    scenes<KXSceneSerializer1>(*json);
    scenes<KXSceneSerializer2>(*json);
    scenes<KXSceneSerializer3>(*json);
    (void)KXTimeZoneSerializer1().parseTimeZoneList(*json, nullptr);
    schedules<KXScheduleSerializer1>(*json);
    schedules<KXScheduleSerializer2>(*json);
    schedules<KXScheduleSerializer3>(*json);
    schedules<KXScheduleSerializer5>(*json);
    configuration<KXBridgeConfigurationSerializer1>(*json);
    configuration<KXBridgeConfigurationSerializer2>(*json);
    configuration<KXBridgeConfigurationSerializer3>(*json);
    configuration<KXBridgeConfigurationSerializer4>(*json);
    configuration<KXBridgeConfigurationSerializer6>(*json);
    configuration<KXBridgeConfigurationSerializer8>(*json);
    return 0;
}
