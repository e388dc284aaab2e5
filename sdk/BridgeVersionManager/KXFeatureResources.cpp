/*
 * Expands a compact constant table into the feature rows that the version manager selects from.
 * Each row's column of serializer versions becomes feature texts "<Kind>API<n>" in kKinds order,
 * with zero versions left out. A "swversion" member is added only for the rows that carry one.
 */
#include "sdk/BridgeVersionManager/KXFeatureResources.h"

#include <array>
#include <string>

namespace {

// A column value of 0 drops that kind from the row's feature list.
struct Row {
    const char* swversion;  // null for the API-only rows
    const char* apiLevel;
    // Serializer versions in the column order below; 0 = the kind is absent.
    std::array<int, 8> versions;
};

// This order is the column order of every versions array; reordering it would pair the versions
// with the wrong kinds.
constexpr std::array<const char*, 8> kKinds{
    "Light", "Group", "Scene", "Schedule", "BridgeConfiguration", "Rule", "Sensor", "TimeZone"};

// Light, Group, Scene, Schedule, BridgeConfiguration, Rule, Sensor, TimeZone.
constexpr std::array<Row, 26> kRows{{
    {nullptr, "1.2.0", {2, 1, 2, 3, 2, 1, 1, 0}},
    {nullptr, "1.2.1", {2, 1, 2, 3, 3, 0, 0, 1}},
    {nullptr, "1.3.0", {3, 1, 3, 5, 5, 1, 1, 1}},
    {nullptr, "1.4.0", {4, 2, 3, 5, 6, 1, 1, 1}},
    {nullptr, "1.5.0", {4, 2, 3, 5, 6, 2, 1, 1}},
    {nullptr, "1.6.0", {6, 2, 3, 5, 6, 2, 1, 1}},
    {nullptr, "1.8.0", {6, 2, 3, 5, 7, 3, 1, 1}},
    {nullptr, "1.9.0", {7, 3, 3, 5, 7, 3, 2, 1}},
    {nullptr, "1.10.0", {7, 3, 3, 5, 8, 3, 2, 1}},
    {"01020844", "1.6.0", {6, 2, 3, 5, 6, 2, 2, 1}},
    {"01020112", "1.6.0", {6, 2, 3, 5, 6, 2, 2, 1}},
    {"01019845", "1.6.0", {6, 2, 3, 5, 6, 3, 2, 1}},
    {"01003542", "1.0.0", {1, 1, 0, 1, 1, 0, 0, 0}},
    {"01005825", "1.0.0", {2, 1, 0, 1, 1, 0, 0, 0}},
    {"01005237", "1.1.0", {2, 1, 1, 2, 2, 0, 0, 0}},
    {"01006390", "1.1.0", {2, 1, 1, 2, 1, 0, 0, 0}},
    {"01008227", "1.1.0", {2, 1, 1, 2, 1, 0, 0, 0}},
    {"01007343", "1.3.0", {3, 1, 2, 3, 1, 1, 1, 0}},
    {"01007374", "1.3.0", {3, 1, 2, 3, 1, 1, 1, 0}},
    {"01008554", "1.2.0", {3, 1, 2, 3, 2, 1, 1, 0}},
    {"01010387", "1.3.0", {3, 1, 2, 3, 4, 1, 1, 0}},
    {"01010282", "1.3.0", {3, 1, 3, 4, 4, 1, 1, 1}},
    {"01010623", "1.3.0", {3, 1, 3, 4, 4, 1, 1, 1}},
    {"01011060", "1.3.0", {3, 1, 3, 4, 4, 1, 1, 1}},
    {"01011274", "1.3.0", {3, 1, 3, 4, 4, 1, 1, 1}},
    {"01012415", "1.3.0", {3, 1, 3, 5, 4, 1, 1, 1}},
}};

}  // namespace

std::vector<pf::Dictionary> KXFeatureResources::getBridgeFeatureList() {
    std::vector<pf::Dictionary> rows;
    rows.reserve(kRows.size());
    for (const Row& row : kRows) {
        pf::Array features;
        for (std::size_t kind = 0; kind < kKinds.size(); ++kind) {
            // Example: the column {2, 1, 2, 3, 3, 0, 0, 1} of "1.2.1" gives LightAPI2 GroupAPI1
            // SceneAPI2 ScheduleAPI3 BridgeConfigurationAPI3 TimeZoneAPI1.
            if (row.versions[kind] == 0) continue;
            features.emplace_back(std::string(kKinds[kind]) + "API" +
                                  std::to_string(row.versions[kind]));
        }
        pf::Dictionary entry{{"api_level", row.apiLevel}, {"features", std::move(features)}};
        // API-only rows get no "swversion" member at all, so contains("swversion") separates the
        // two kinds of row.
        if (row.swversion) entry.emplace("swversion", row.swversion);
        rows.push_back(std::move(entry));
    }
    return rows;
}
