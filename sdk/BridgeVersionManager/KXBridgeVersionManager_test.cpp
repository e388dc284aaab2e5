/*
 * Exercises the feature table and the version manager: the table's shape and sample rows, the
 * default selection a new manager starts with, exact and fallback selection traced case by case,
 * when a repeated selection keeps its serializer objects, which feature texts yield serializers,
 * numeric version ordering, logging under the SDK log switch, and whole-snapshot reads under a
 * concurrent writer. Most tests build a manager of their own. Two use the process-wide instance,
 * whose last selection carries over to whatever test runs after them. The helpers read class names
 * back from the current selection, so the expectations can be written as plain text.
 */
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "logging/KXLogging.h"
#include "logging/LGLog.h"
#include "platform/ClassRegistry.h"
#include "sdk/BridgeVersionManager/KXFeatureResources.h"
#include "sdk/ResourceSerializers/KXLightSerializer.h"
#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "testing/logging/RecordingLogger.h"

namespace {

// Class names of the current selection's serializers, in the order the selection holds them.
std::vector<std::string> classNames(const KXBridgeVersionManager& manager) {
    std::vector<std::string> names;
    for (const auto& serializer : manager.serializers()) names.push_back(serializer->className());
    return names;
}

// The light getter returns the protocol type, so it is cast back to KXSerializer to reach
// className; the empty text stands for a row without a light kind.
std::string lightClass(const KXBridgeVersionManager& manager) {
    auto light = manager.getLightSerializer();
    return light ? std::dynamic_pointer_cast<KXSerializer>(light)->className() : "";
}

// Each feature text is followed by one space, which is why every expected string below ends in a
// space. The row must hold a "features" array.
std::string features(const pf::Dictionary& row) {
    std::string text;
    for (const auto& f : *row.at("features").array()) text += *f.string() + " ";
    return text;
}

// Indices here count from zero, while the row numbers used in the other tests count from one:
// index 12 is the default row 13.
TEST(KXFeatureResourcesTest, TableRowsSpotChecks) {
    auto rows = KXFeatureResources::getBridgeFeatureList();
    // ASSERT rather than EXPECT, so a short table stops the test before rows[25] is read.
    ASSERT_EQ(rows.size(), 26u);
    int withSoftware = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Indices 0 to 8 are the API-only rows, and every later row carries a software version: 26
        // - 9 = 17 of them.
        EXPECT_EQ(rows[i].contains("swversion"), i >= 9) << i;
        withSoftware += rows[i].contains("swversion");
    }
    EXPECT_EQ(withSoftware, 17);
    EXPECT_EQ(features(rows[0]),
              "LightAPI2 GroupAPI1 SceneAPI2 ScheduleAPI3 BridgeConfigurationAPI2 RuleAPI1 "
              "SensorAPI1 ");
    // Kinds whose table version is 0 (here Rule and Sensor) are left out of the feature list
    // rather than listed with a zero.
    EXPECT_EQ(features(rows[1]),
              "LightAPI2 GroupAPI1 SceneAPI2 ScheduleAPI3 BridgeConfigurationAPI3 TimeZoneAPI1 ");
    EXPECT_EQ(features(rows[12]), "LightAPI1 GroupAPI1 ScheduleAPI1 BridgeConfigurationAPI1 ");
    EXPECT_EQ(rows[12].at("swversion"), pf::Value("01003542"));
    EXPECT_EQ(rows[25].at("swversion"), pf::Value("01012415"));
    EXPECT_EQ(features(rows[25]),
              "LightAPI3 GroupAPI1 SceneAPI3 ScheduleAPI5 BridgeConfigurationAPI4 RuleAPI1 "
              "SensorAPI1 TimeZoneAPI1 ");
    // Index 8 holds the highest API-only level, which the fallback cases below reach from
    // "1.11.0".
    EXPECT_EQ(rows[8].at("api_level"), pf::Value("1.10.0"));
}

// A fresh manager holds the default row. The API level comes from that row ("1.0.0"), and the four
// kinds the row leaves out have null getters.
TEST(KXBridgeVersionManagerTest, NewManagerHasRow13) {
    KXBridgeVersionManager manager;
    EXPECT_EQ(manager.getApiLevel(), "1.0.0");
    EXPECT_EQ(manager.getBridgeVersion(), "01003542");
    EXPECT_EQ(lightClass(manager), "KXLightSerializer1");
    EXPECT_EQ(manager.getSceneSerializer(), nullptr);
    EXPECT_EQ(manager.getRuleSerializer(), nullptr);
    EXPECT_EQ(manager.getSensorSerializer(), nullptr);
    EXPECT_EQ(manager.getTimeZoneSerializer(), nullptr);
    EXPECT_EQ(manager.bridgeList().size(), 26u);
}

// Row numbers in the case comments count from one. Traces: "1.11.0" has no exact row, so the
// highest API-only row below it, "1.10.0", wins. "99999999" with "1.1.0" finds no API-only row
// below "1.1.0" (the lowest is "1.2.0"), so the highest software row below "99999999", "01020844",
// is chosen. "00000001" has no row below it and gets the default. An exact software match reports
// that row's API level, not the one passed in.
TEST(KXBridgeVersionManagerTest, SelectionAndFallback) {
    struct Case {
        std::optional<std::string> sw, api;
        std::optional<std::string> expectedSw;
        std::string expectedApi;
        std::string expectedLight;
    };
    const Case cases[] = {
        {"01020844", "9.9.9", "01020844", "1.6.0", "KXLightSerializer6"},        // row 10
        {std::nullopt, "1.10.0", std::nullopt, "1.10.0", "KXLightSerializer7"},  // row 9
        {std::nullopt, "1.11.0", std::nullopt, "1.10.0", "KXLightSerializer7"},  // row 9
        {std::nullopt, "1.7.0", std::nullopt, "1.6.0", "KXLightSerializer6"},    // row 6
        {std::nullopt, "1.9.5", std::nullopt, "1.9.0", "KXLightSerializer7"},    // row 8
        // Above every row with API 1.1.0: the highest software row below it (row 10).
        {"99999999", "1.1.0", "01020844", "1.6.0", "KXLightSerializer6"},
        {"01020000", std::nullopt, "01019845", "1.6.0", "KXLightSerializer6"},    // row 12
        {"00000001", std::nullopt, "01003542", "1.0.0", "KXLightSerializer1"},    // default
        {"01005237", "1.0.0", "01005237", "1.1.0", "KXLightSerializer2"},         // row 15
        {std::nullopt, std::nullopt, "01003542", "1.0.0", "KXLightSerializer1"},  // default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sw.value_or("-") + " " + c.api.value_or("-"));
        KXBridgeVersionManager manager;
        // Selecting the version that is already current changes nothing. Starting away from row 13
        // therefore makes the cases that expect the default prove that the fallback actually chose
        // it.
        manager.setBridgeVersion(std::string("01008554"), std::nullopt);  // leave row 13 first
        manager.setBridgeVersion(c.sw, c.api);
        EXPECT_EQ(manager.getBridgeVersion(), c.expectedSw);
        EXPECT_EQ(manager.getApiLevel(), c.expectedApi);
        EXPECT_EQ(lightClass(manager), c.expectedLight);
    }
}

// The lower layers must be handed the very same serializer object, so the checks compare pointers.
// The shared instance keeps its last selection, the default row, for later tests.
TEST(KXBridgeVersionManagerTest, SharedSelectionReachesTheLowerLayers) {
    // Schedule bodies embed light states: they must use the selected light serializer.
    auto manager = KXBridgeVersionManager::sharedInstance();
    manager->setBridgeVersion(std::nullopt, std::string("1.10.0"));
    EXPECT_EQ(kx_serializer::currentLightSerializer(), manager->getLightSerializer());
    manager->setBridgeVersion(std::string("00000001"), std::nullopt);
    EXPECT_EQ(kx_serializer::currentLightSerializer(), manager->getLightSerializer());
    EXPECT_EQ(lightClass(*manager), "KXLightSerializer1");
}

// This is an exact match on row 10's software version, so the API level passed in plays no part.
TEST(KXBridgeVersionManagerTest, Row10ServesEveryBuiltKind) {
    KXBridgeVersionManager manager;
    manager.setBridgeVersion(std::string("01020844"), std::string("1.0.0"));
    EXPECT_EQ(features(manager.currentBridgeFeatureSettings()),
              "LightAPI6 GroupAPI2 SceneAPI3 ScheduleAPI5 BridgeConfigurationAPI6 RuleAPI2 "
              "SensorAPI2 TimeZoneAPI1 ");
    // Each serializer that exists is of the row's version; kinds built later stay absent.
    for (const auto& name : classNames(manager)) {
        // Only registered classes are created, so the test checks that each name belongs to the
        // row, not that all eight are present.
        EXPECT_TRUE(name == "KXLightSerializer6" || name == "KXGroupSerializer2" ||
                    name == "KXSceneSerializer3" || name == "KXScheduleSerializer5" ||
                    name == "KXBridgeConfigurationSerializer6" || name == "KXRuleSerializer2" ||
                    name == "KXSensorSerializer2" || name == "KXTimeZoneSerializer1")
            << name;
    }
    auto light = manager.getLightSerializer();
    ASSERT_NE(light, nullptr);
    EXPECT_TRUE(light->canDelete());
}

// The second identical call changes nothing, so the same light serializer object survives it.
TEST(KXBridgeVersionManagerTest, SameVersionTwiceKeepsTheSerializers) {
    KXBridgeVersionManager manager;
    manager.setBridgeVersion(std::string("01012415"), std::string("1.3.0"));
    auto before = manager.getLightSerializer();
    manager.setBridgeVersion(std::string("01012415"), std::string("1.3.0"));
    EXPECT_EQ(manager.getLightSerializer(), before);

    // A version outside the table runs the fallback each time.
    manager.setBridgeVersion(std::string("01012500"), std::nullopt);
    // "01012500" is not in the table, and the fallback picks the highest software row below it,
    // "01012415". The selected version then differs from the one asked for, so asking again runs
    // the fallback anew and builds new serializer objects.
    auto fallback = manager.getLightSerializer();
    EXPECT_EQ(manager.getBridgeVersion(), "01012415");
    manager.setBridgeVersion(std::string("01012500"), std::nullopt);
    EXPECT_NE(manager.getLightSerializer(), fallback);

    // Without software versions, the same API level is kept.
    manager.setBridgeVersion(std::nullopt, std::string("1.8.0"));
    // With no software version the comparison is on the API level, so asking for "1.8.0" twice
    // keeps the objects.
    auto api = manager.getLightSerializer();
    manager.setBridgeVersion(std::nullopt, std::string("1.8.0"));
    EXPECT_EQ(manager.getLightSerializer(), api);
}

// Without a software version the answer is false, even though "1.6.0" is a table row. An unknown
// software version still counts when its API level ("1.3.0") is in the table.
TEST(KXBridgeVersionManagerTest, HasFeatureResourcesEntry) {
    KXBridgeVersionManager manager;
    EXPECT_FALSE(manager.hasFeatureResourcesEntry(std::nullopt, std::string("1.6.0")));
    EXPECT_TRUE(manager.hasFeatureResourcesEntry(std::string("12345678"), std::string("1.3.0")));
    EXPECT_TRUE(manager.hasFeatureResourcesEntry(std::string("01007374"), std::nullopt));
    EXPECT_FALSE(manager.hasFeatureResourcesEntry(std::string("12345678"), std::string("2.0")));
}

// Only "LightAPI5" yields a serializer; the other two texts are skipped without an error.
TEST(KXBridgeVersionManagerTest, UnknownFeatureClassIsSkipped) {
    KXBridgeVersionManager manager;
    pf::Dictionary row{{"api_level", "9.9.9"},
                       {"features", pf::Array{"LightAPI99", "LightAPI5", "Nonsense"}}};
    auto serializers = manager.parseFeatureSerializers(row);
    ASSERT_EQ(serializers.size(), 1u);
    EXPECT_EQ(serializers[0]->className(), "KXLightSerializer5");

    // A registered class that is no serializer is not created either.
    pf::ClassInfo notSerializer;
    notSerializer.name = "KXThingSerializer1";
    notSerializer.create = [] { return std::shared_ptr<pf::Object>(); };
    pf::ClassRegistry::shared().registerClass(std::move(notSerializer));
    pf::Dictionary other{{"api_level", "9.9.9"}, {"features", pf::Array{"ThingAPI1"}}};
    EXPECT_TRUE(manager.parseFeatureSerializers(other).empty());

    // A hand-built row can be selected directly. It has no "swversion", so no bridge version is
    // reported, and its lone light feature leaves the group getter null.
    manager.selectBridgeFeatureSettings(row);
    EXPECT_EQ(manager.getApiLevel(), "9.9.9");
    EXPECT_FALSE(manager.getBridgeVersion());
    EXPECT_EQ(lightClass(manager), "KXLightSerializer5");
    EXPECT_EQ(manager.getGroupSerializer(), nullptr);
}

// Digit runs compare by value, so "9" sorts before "10". A text that is a prefix of the other
// sorts first ("1.6" < "1.6.0").
TEST(KXBridgeVersionManagerTest, NumericComparison) {
    EXPECT_LT(KXBridgeVersionManager::compareNumeric("1.9.0", "1.10.0"), 0);
    EXPECT_GT(KXBridgeVersionManager::compareNumeric("01020844", "01019845"), 0);
    EXPECT_EQ(KXBridgeVersionManager::compareNumeric("1.6.0", "1.6.0"), 0);
    EXPECT_LT(KXBridgeVersionManager::compareNumeric("1.6", "1.6.0"), 0);
    EXPECT_LT(KXBridgeVersionManager::compareNumeric("1.0.0", "1.1.0"), 0);
}

// SDK logging is off at first, so the constructor's selection records nothing. Level 7 turns it on
// for one call, and 0 turns it off again before the flush. An absent software version prints as
// "(null)", and "1.11.0" has no exact row, which brings the unsupported-version line before the
// features load.
TEST(KXBridgeVersionManagerTest, LogsThroughTheSdkSwitch) {
    auto logger = std::make_shared<kxtest::RecordingLogger>();
    LGLog::addLogger(logger);
    KXBridgeVersionManager manager;  // logging off: nothing recorded
    LGLog::flushLog();
    EXPECT_TRUE(logger->lines().empty());

    KXLogging::setLogLevel(7);
    manager.setBridgeVersion(std::nullopt, std::string("1.11.0"));
    KXLogging::setLogLevel(0);
    LGLog::flushLog();
    auto lines = logger->lines();
    // The logger is removed before the assertions, so a failing ASSERT does not leave it attached
    // for later tests.
    LGLog::removeLogger(logger);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Looking up features for bridge with swversion:(null) apiversion:1.11.0");
    EXPECT_EQ(lines[1], "Unsupported Bridge Software version sent: (null)");
    EXPECT_EQ(lines[2], "Loading features for bridge...");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Feature: Light API 7 loaded"), lines.end());
}

// The writer alternates row 13 (even i) and row 10 (odd i) and ends on row 10, which the shared
// instance keeps. Each read takes one snapshot and checks that its version and its first
// serializer belong to the same row. The first serializer is the light one, since both rows list
// Light first.
TEST(KXBridgeVersionManagerTest, QueriesSeeWholeSelections) {
    auto manager = KXBridgeVersionManager::sharedInstance();
    EXPECT_EQ(manager, KXBridgeVersionManager::sharedInstance());
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            manager->setBridgeVersion(std::string(i % 2 ? "01020844" : "01003542"), std::nullopt);
        }
        done = true;
    });
    // The reader spins until the writer's last selection is published, so it overlaps every switch
    // it can.
    while (!done) {
        auto selection = manager->currentSelection();
        // Row 10 carries light 6, row 13 light 1: never one row's version with the other's.
        ASSERT_FALSE(selection->serializers.empty());
        std::string light = selection->serializers.front()->className();
        if (selection->bridgeVersion == "01020844") {
            EXPECT_EQ(light, "KXLightSerializer6");
        } else {
            EXPECT_EQ(light, "KXLightSerializer1");
        }
    }
    writer.join();
}

}  // namespace
