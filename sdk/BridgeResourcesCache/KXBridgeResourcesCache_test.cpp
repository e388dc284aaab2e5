/*
 * Checks KXBridgeResourcesCache's equality, validity, keyed archiving and property replacement
 * across threads. Most tests build caches with makeCache, change one of them through a table of
 * named cases, and compare; SCOPED_TRACE tags each failure with the case's name. roundTrip
 * archives a cache to data and decodes it again, so the archive tests compare what comes back with
 * what went in.
 */
#include "sdk/BridgeResourcesCache/KXBridgeResourcesCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/BridgeResourcesCache/CacheFixtures.h"
#include "sdk/model/KXDaylightSensor.h"

namespace {

using cachefixtures::changeConfiguration;
using cachefixtures::changing;
using cachefixtures::makeCache;

// A null from either step reaches the caller, and every caller asserts on it.
std::shared_ptr<KXBridgeResourcesCache> roundTrip(
    const std::shared_ptr<KXBridgeResourcesCache>& cache) {
    // The classes are registered before decoding so the unarchiver can rebuild each stored class
    // from its name. The reader calls this on every read, so repeating it on each round trip is
    // expected. It also keeps each test independent of which test ran first.
    registerBridgeResourcesCacheClasses();
    auto data = pf::KeyedArchiver::archivedDataWithRootObject(cache);
    if (!data) return nullptr;
    return pf::KeyedUnarchiver::unarchivedObjectOfClass<KXBridgeResourcesCache>(
        "KXBridgeResourcesCache", *data);
}

// Sensors built with the same identifier come out equal, which the closing checks of the equality
// test rely on.
std::shared_ptr<KXSensor> makeSensor(std::string identifier) {
    auto sensor = std::make_shared<KXDaylightSensor>();
    sensor->setIdentifier(identifier);
    sensor->setName("Daylight");
    return sensor;
}

// Equality is checked in both directions, so an isEqual that gave different answers each way would
// fail too. Four rules are shown. A null dictionary differs from an empty one. A change inside one
// resource counts. Moving a value to another key counts. Two caches that hold separately built but
// equal resources compare equal.
TEST(KXBridgeResourcesCacheTest, EqualityTellsAbsentFromEmptyAndComparesResources) {
    struct Case {
        const char* what;
        std::function<void(KXBridgeResourcesCache&)> change;
        bool equal;
    };
    const Case cases[] = {
        {"nothing changed", [](KXBridgeResourcesCache&) {}, true},
        {"lights absent vs present", [](KXBridgeResourcesCache& c) { c.setLights(nullptr); },
         false},
        {"empty groups vs present",
         [](KXBridgeResourcesCache& c) { c.setGroups(std::make_shared<KXGroupDictionary>()); },
         false},
        {"a scene renamed in place",
         [](KXBridgeResourcesCache& c) {
             // The first scene's key is read from the dictionary itself, so the case holds
             // whatever keys makeCache gives scenes.
             c.setScenes(changing(c.scenes(), c.scenes()->begin()->first,
                                  [](KXScene& scene) { scene.setName("Other"); }));
         },
         false},
        {"a light under another key",
         [](KXBridgeResourcesCache& c) {
             // The dictionary is copied first, so the cache's current dictionary is not edited in
             // place. The extract and insert then move the same light object from "1" to "99",
             // leaving every value equal and only the key different. The case needs a light under
             // "1": extract on a missing key yields an empty node, insert does nothing, and the
             // caches would compare equal.
             auto lights = std::make_shared<KXLightDictionary>(*c.lights());
             auto node = lights->extract("1");
             node.key() = "99";
             lights->insert(std::move(node));
             c.setLights(lights);
         },
         false},
        {"configuration absent",
         [](KXBridgeResourcesCache& c) { c.setBridgeConfiguration(nullptr); }, false},
        {"configuration address changed",
         [](KXBridgeResourcesCache& c) {
             changeConfiguration(c, [](KXBridgeConfiguration& b) { b.setIpaddress("10.0.0.2"); });
         },
         false},
        {"rules empty vs absent",
         [](KXBridgeResourcesCache& c) { c.setRules(std::make_shared<KXRuleDictionary>()); },
         false},
        {"equal sensors added",
         [](KXBridgeResourcesCache& c) {
             // This is unequal even though the closing checks show that equal sensors compare
             // equal. So the difference lies in what the reference cache holds for sensors.
             c.setSensors(
                 std::make_shared<KXSensorDictionary>(KXSensorDictionary{{"1", makeSensor("1")}}));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both caches are built afresh for each case, so no change leaks into the next case, and
        // the reference is never the object changed.
        auto reference = makeCache(3, 2, 4, 2);
        auto changed = makeCache(3, 2, 4, 2);
        c.change(*changed);
        EXPECT_EQ(c.equal, reference->isEqual(*changed));
        EXPECT_EQ(c.equal, changed->isEqual(*reference));
    }

    // Default-constructed caches are equal. They stay equal after each gets its own sensor
    // dictionary with equal contents, so resources are compared by value, not by pointer.
    KXBridgeResourcesCache emptyA, emptyB;
    EXPECT_TRUE(emptyA.isEqual(emptyB));
    emptyA.setSensors(
        std::make_shared<KXSensorDictionary>(KXSensorDictionary{{"1", makeSensor("1")}}));
    emptyB.setSensors(
        std::make_shared<KXSensorDictionary>(KXSensorDictionary{{"1", makeSensor("1")}}));
    EXPECT_TRUE(emptyA.isEqual(emptyB));  // separate but equal resources
}

// isValid is expected false as soon as one resource is invalid: a schedule or sensor without a
// name, a light without an identifier, or a null entry. A default-constructed configuration or
// absent dictionaries leave it valid.
TEST(KXBridgeResourcesCacheTest, ValidityAsksEveryResourceButNotTheConfiguration) {
    struct Case {
        const char* what;
        std::function<void(KXBridgeResourcesCache&)> change;
        bool valid;
    };
    const Case cases[] = {
        {"complete cache", [](KXBridgeResourcesCache&) {}, true},
        {"a schedule without a name",
         [](KXBridgeResourcesCache& c) {
             c.setSchedules(changing(c.schedules(), c.schedules()->begin()->first,
                                     [](KXSchedule& s) { s.setName(std::nullopt); }));
         },
         false},
        {"a light without an identifier",
         [](KXBridgeResourcesCache& c) {
             c.setLights(
                 changing(c.lights(), "2", [](KXLight& l) { l.setIdentifier(std::nullopt); }));
         },
         false},
        {"a nameless sensor",
         [](KXBridgeResourcesCache& c) {
             auto sensor = makeSensor("7");
             sensor->setName(std::nullopt);
             c.setSensors(std::make_shared<KXSensorDictionary>(KXSensorDictionary{{"7", sensor}}));
         },
         false},
        {"a null luminaire",
         [](KXBridgeResourcesCache& c) {
             // A null value under a key makes the cache invalid; it is not skipped.
             c.setLuminaires(
                 std::make_shared<KXLuminaireDictionary>(KXLuminaireDictionary{{"1", nullptr}}));
         },
         false},
        {"an invalid configuration",
         [](KXBridgeResourcesCache& c) {
             c.setBridgeConfiguration(std::make_shared<KXBridgeConfiguration>());
         },
         true},
        {"every property absent",
         [](KXBridgeResourcesCache& c) {
             // With these dictionaries and the configuration null, no resource is left to report
             // an error.
             c.setLights(nullptr);
             c.setGroups(nullptr);
             c.setScenes(nullptr);
             c.setSchedules(nullptr);
             c.setBridgeConfiguration(nullptr);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cache = makeCache(3, 2, 2, 2);
        c.change(*cache);
        EXPECT_EQ(c.valid, cache->isValid());
    }
}

// A single round trip checks three states. Sensors are present, rules are empty, and luminaires
// stay as makeCache leaves them, which must decode as absent.
TEST(KXBridgeResourcesCacheTest, ArchiveKeepsEveryKindAndAbsence) {
    auto cache = makeCache(5, 3, 6, 4);
    cache->setSensors(std::make_shared<KXSensorDictionary>(
        KXSensorDictionary{{"1", makeSensor("1")}, {"2", makeSensor("2")}}));
    cache->setRules(std::make_shared<KXRuleDictionary>());  // empty, not absent
    auto decoded = roundTrip(cache);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqual(*cache));
    ASSERT_TRUE(decoded->rules());
    EXPECT_TRUE(decoded->rules()->empty());
    EXPECT_FALSE(decoded->luminaires());
    // These spot checks go below isEqual: a nested light state value and a configuration string
    // must survive decoding.
    EXPECT_EQ(decoded->lights()->at("3")->lightState()->brightness(), KXNumber(4));
    EXPECT_EQ(decoded->bridgeConfiguration()->username(), "0123456789abcdef0123456789abcdef");

    // A cache with nothing set survives the trip too, and its null properties stay null rather
    // than becoming empty dictionaries.
    auto empty = roundTrip(std::make_shared<KXBridgeResourcesCache>());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEqual(KXBridgeResourcesCache()));
    EXPECT_FALSE(empty->lights());
    EXPECT_FALSE(empty->bridgeConfiguration());
}

// The archive tree is read rather than data. The root object sits under "$top" then "root", its
// class name under "$class" and its properties under "$fields". The empty sensors, rules and
// luminaires make all eight property keys appear, so empty dictionaries must be archived, not
// dropped.
TEST(KXBridgeResourcesCacheTest, ArchiveUsesTheStoredKeyNames) {
    auto cache = makeCache(1, 1, 1, 1);
    cache->setSensors(std::make_shared<KXSensorDictionary>());
    cache->setRules(std::make_shared<KXRuleDictionary>());
    cache->setLuminaires(std::make_shared<KXLuminaireDictionary>());
    auto tree = pf::KeyedArchiver::archivedTreeWithRootObject(cache);
    ASSERT_TRUE(tree);
    // Each lookup is guarded, so a missing level becomes a null that ASSERT_TRUE reports instead
    // of a crash.
    const pf::Value* root = tree->find("$top") ? tree->find("$top")->find("root") : nullptr;
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->find("$class"));
    EXPECT_EQ(root->find("$class")->stringValue(), "KXBridgeResourcesCache");
    ASSERT_TRUE(root->find("$fields") && root->find("$fields")->dictionary());
    pf::Array keys;
    for (const auto& [key, value] : *root->find("$fields")->dictionary()) keys.push_back(key);
    EXPECT_EQ(pf::Value(keys),
              pf::Value::makeArray({"bridgeConfiguration", "groups", "lights", "luminaires",
                                    "rules", "scenes", "schedules", "sensors"}));
}

// A writer thread alternates 2000 times between a one-light and a forty-light dictionary while
// this thread keeps reading. A size other than 1 or 40 would mean a read saw a half-replaced
// value. Null is accepted for reads made before the first set.
TEST(KXBridgeResourcesCacheTest, PropertyReadsNeverTearUnderReplacement) {
    auto cache = std::make_shared<KXBridgeResourcesCache>();
    auto small =
        std::make_shared<KXLightDictionary>(KXLightDictionary{{"1", cachefixtures::makeLight(1)}});
    auto large = makeCache(40, 0, 0, 0)->lights();
    std::atomic<bool> done{false};
    bool torn = false;
    std::thread writer([&] {
        // Even i sets large and odd i sets small, so the last set (i = 1999) leaves small in
        // place.
        for (int i = 0; i < 2000; ++i) cache->setLights(i % 2 ? small : large);
        done = true;
    });
    // The loop ends once the writer's atomic store is seen. torn is written only by this thread,
    // so it needs no synchronization.
    while (!done) {
        auto lights = cache->lights();
        if (lights && lights->size() != 1 && lights->size() != 40) torn = true;
    }
    writer.join();
    EXPECT_FALSE(torn);
}

}  // namespace
