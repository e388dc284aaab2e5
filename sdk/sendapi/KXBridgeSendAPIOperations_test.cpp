// The configuration, software update, time-zone, schedule, rule and sensor operations of the
// send API against a fake bridge: what the bridge receives, what is refused at once, and how
// the cache is patched and announced before the completion runs.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesReader.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "sdk/BridgeResourcesCache/KXNotificationManager.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "sdk/ResourceSerializers/KXRuleSerializer.h"
#include "sdk/ResourceSerializers/KXScheduleSerializer.h"
#include "sdk/ResourceSerializers/KXSensorSerializer.h"
#include "sdk/model/KXDaylightSensor.h"
#include "sdk/model/KXGenericFlagSensor.h"
#include "sdk/model/KXGenericStatusSensor.h"
#include "sdk/sendapi/KXBridgeSendAPI.h"
#include "testing/FakeBridge.h"
#include "testing/Quiet.h"
#include "testing/TemporaryContainer.h"
#include "testing/sdk/sendapi/FakeSerializerSet.h"

namespace {

using namespace std::chrono_literals;
using kxtest::FakeReply;
using Errors = KXBridgeSendAPI::Errors;
using Handle = KXBridgeSendAPI::Handle;
using Events = std::vector<std::string>;

// Username written into the seeded configuration; every request path the tests expect is built
// from it by path().
constexpr const char* kUser = "table-user-key";
constexpr const char* kCurrentApi = "1.10.0";  // every kind present
// The refusal test uses this version for the cases where the rule or sensor serializer is missing,
// or where the configuration serializer lacks a capability.
constexpr const char* kOldApi = "1.2.1";       // no rule or sensor serializer; configuration v3

// Resolves the path under the source tree's serializer fixtures. A missing file or unparsable JSON
// yields an empty value, so the later find calls fail.
pf::Value fixture(const std::string& relative) {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/sdk/ResourceSerializers/fixtures/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return pf::json::read(text.str()).value_or(pf::Value());
}

// Builds one success entry, where `value` is raw JSON, so strings must carry their own quotes. For
// example, success("/config/UTC", R"("x")") gives {"success":{"/config/UTC":"x"}}, and the default
// value is true.
std::string success(const std::string& address, const std::string& value = "true") {
    return R"({"success":{")" + address + R"(":)" + value + "}}";
}
// Joins entries into a JSON array. A comma is added only once something follows the opening
// bracket: reply({a, b}) gives "[a,b]" and reply({}) gives "[]".
std::string reply(std::initializer_list<std::string> elements) {
    std::string text = "[";
    for (const auto& element : elements) text += (text.size() > 1 ? "," : "") + element;
    return text + "]";
}

// What an operation handed to its handler, and the notifications posted before it.
struct Outcome {
    // Number of times a handler ran; every case expects exactly one.
    int calls = 0;
    std::optional<std::string> identifier;
    std::vector<std::int64_t> codes;
    std::vector<std::string> messages;
    Events events;  // notifications, then "done"
    std::shared_ptr<const KXSoftwareUpdateStatus> status;
    std::optional<pf::Array> list;

    // Records one handler call. Absent errors count as an empty list, so a success leaves codes
    // and messages empty.
    void take(const Errors& errors) {
        ++calls;
        events.push_back("done");
        for (const auto& error : errors.value_or(std::vector<pf::ErrorPtr>{})) {
            codes.push_back(error->code());
            messages.push_back(error->localizedDescription());
        }
    }
    // Captures `this`. In run() the Outcome is held by a shared pointer until the handler has run;
    // in the refusal test it is a stack object, because refused handlers run before the call
    // returns.
    KXBridgeSendAPI::CompletionHandler errors() {
        return [this](Errors e) { take(e); };
    }
    KXBridgeSendAPI::IdentifierCompletionHandler created() {
        return [this](std::optional<std::string> id, Errors e) {
            identifier = std::move(id);
            take(e);
        };
    }
    // Registered for every notification name, so `events` keeps the order of posts relative to the
    // "done" the handler appends.
    void observe(const pf::Notification& notification) { events.push_back(notification.name); }
};

using Call = std::function<Handle(KXBridgeSendAPI& api, Outcome& outcome)>;
using CacheCheck = std::function<void(const KXBridgeResourcesCache& cache)>;

// Fixture giving each test a temporary storage container, reset user defaults, the current API
// version and a seeded cache. Its virtual clock keeps pf::Date::now() fixed, so created dates can
// be compared exactly.
class KXBridgeSendAPIOperationsTest : public ::testing::Test {
protected:
    // The cache is seeded here for tests that never call run(); run() seeds it again with the fake
    // bridge's address.
    void SetUp() override {
        ASSERT_TRUE(container.create("kx-operations", "container"));
        pf::UserDefaults::resetForTesting();
        pf::RunLoop::main();
        select(kCurrentApi);
        seedCache("127.0.0.1:9");
    }
    // Restores the default bridge version and waits for pending cache writes, so a store still in
    // flight cannot leak into the next test.
    void TearDown() override {
        KXBridgeVersionManager::sharedInstance()->setDefaultBridgeVersion();
        KXBridgeResourcesWriter::waitUntilStored();
        pf::UserDefaults::resetForTesting();
    }
    // The serializers returned by versions() depend on the version chosen here; for example,
    // kOldApi has no rule or sensor serializer.
    static void select(const char* api) {
        KXBridgeVersionManager::sharedInstance()->setBridgeVersion(std::nullopt, std::string(api));
    }
    static auto versions() { return KXBridgeVersionManager::sharedInstance(); }

    // The configuration, schedule 1 (owned by another user), rule 1, and sensors 1 (daylight),
    // 5 (generic flag) and 6 (generic status without state).
    void seedCache(const std::string& address) {
        auto cache = std::make_shared<KXBridgeResourcesCache>();
        auto configuration = std::make_shared<KXBridgeConfiguration>();
        configuration->setIpaddress(address);
        configuration->setUsername(std::string(kUser));
        configuration->setName(std::string("Bridge"));
        configuration->setTime(std::string("2024-01-01T00:00:00"));
        configuration->setChannel(KXNumber(11));
        auto status = std::make_shared<KXSoftwareUpdateStatus>();
        status->setCheckForUpdate(KXNumber(false));
        configuration->setSoftwareUpdate(status);
        cache->setBridgeConfiguration(configuration);

        auto schedule = versions()->getScheduleSerializer()->parseSchedule(
            *fixture("model2/schedules.json").find("1"), "1", nullptr);
        ASSERT_TRUE(schedule);
        // The owner is set to someone other than kUser; the schedule update row expects the
        // command address in the body to name "other-owner".
        schedule->setOwner(std::string("other-owner"));
        cache->setSchedules(std::make_shared<KXScheduleDictionary>(
            KXScheduleDictionary{{"1", std::shared_ptr<const KXSchedule>(schedule)}}));

        // The rules are parsed with the version selected at the time. Each parsed rule must have
        // an identifier, because it is dereferenced to key the map.
        auto rules =
            versions()->getRuleSerializer()->parseRulesList(fixture("rules/rules.json"), nullptr);
        ASSERT_TRUE(rules && !rules->empty());
        KXRuleDictionary ruleMap;
        for (auto& rule : *rules) ruleMap[*rule->identifier()] = rule;
        cache->setRules(std::make_shared<KXRuleDictionary>(std::move(ruleMap)));

        const pf::Value sensors = fixture("sensors/sensors_partial.json");
        KXSensorDictionary sensorMap;
        // Sensors 1 and 5 are parsed from the fixture; later rows rely on its values, such as
        // sunriseOffset 30 and on true for sensor 1.
        for (const char* id : {"1", "5"}) {
            auto sensor =
                versions()->getSensorSerializer()->parseSensor(*sensors.find(id), id, nullptr);
            ASSERT_TRUE(sensor) << id;
            sensorMap[id] = sensor;
        }
        // Built by hand with no state, so the state-update row can check that a new state holds
        // only what the bridge confirmed.
        auto stateless = std::make_shared<KXGenericStatusSensor>();
        stateless->setIdentifier(std::string("6"));
        stateless->setName(std::string("Status"));
        stateless->setType(std::string("CLIPGenericStatus"));
        sensorMap["6"] = stateless;
        cache->setSensors(std::make_shared<KXSensorDictionary>(std::move(sensorMap)));
        // The cache is written to storage, which is where the send API and cache() both read it
        // from; a failed write stops the test.
        ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, nullptr));
    }
    // Reads the stored cache afresh. The cache-updates-off check compares these pointers, so it
    // expects the same object back when nothing was written.
    static std::shared_ptr<const KXBridgeResourcesCache> cache() {
        return KXBridgeResourcesReader::readBridgeResourcesCache();
    }
    // Returns null both for a missing dictionary and for a missing id, so row checks can assert on
    // the result directly.
    template <typename Resource>
    static std::shared_ptr<const Resource> find(
        const std::shared_ptr<const KXResourceDictionary<Resource>>& dictionary,
        const std::string& id) {
        if (!dictionary) return nullptr;
        auto found = dictionary->find(id);
        return found == dictionary->end() ? nullptr : found->second;
    }
    // For example, path("/config") gives "/api/table-user-key/config".
    static std::string path(const std::string& rest) { return std::string("/api/") + kUser + rest; }

    // Runs the call against a fresh bridge answering `answer`, and waits for its handler.
    Outcome run(const Call& call, const std::string& method, const std::string& resource,
                const FakeReply& answer, std::vector<kxtest::RecordedRequest>* received) {
        // A fresh fake bridge answers one method and path; requests recorded by this bridge are
        // the only ones the row sees.
        kxtest::FakeBridge bridge;
        bridge.on(method, path(resource), answer);
        // Reseeding with the bridge's address points the send API at this bridge instead of the
        // address used in SetUp.
        seedCache(bridge.address());
        // Held by a shared pointer for registration with the notification manager; it is
        // deregistered before the copy is returned.
        auto outcome = std::make_shared<Outcome>();
        for (auto name : KXNotificationManager::kNotificationNames) {
            KXNotificationManager::defaultManager()->registerObject(outcome, &Outcome::observe,
                                                                    name);
        }
        auto api = KXBridgeSendAPI::create();
        // The flag is applied before the call, so both passes of the operations test use the same
        // rows.
        api->setCacheUpdateDisabled(cacheUpdatesOff);
        Handle handle = call(*api, *outcome);
        EXPECT_TRUE(handle);
        // Waits up to ten seconds for the handler. runPending then drains work queued behind it,
        // so a notification posted late would still show up in `events` and fail the order check.
        EXPECT_TRUE(pf::RunLoop::main().runUntil([&] { return outcome->calls > 0; }, 10s));
        pf::RunLoop::main().runPending();
        KXNotificationManager::defaultManager()->deregisterObjectForAllNotifications(outcome.get());
        // Passing null skips recording, as the read test does.
        if (received) *received = bridge.requests();
        return *outcome;
    }

    bool cacheUpdatesOff = false;
    kxtest::TemporaryContainer container;
    // Every pf::Date::now() in the tests reads this clock, so a schedule's created date equals
    // now() exactly.
    std::shared_ptr<pf::VirtualClock> clock = std::make_shared<pf::VirtualClock>();
    pf::ScopedClock useClock{clock};
};

// The operations that reach the bridge: each row sends once and gets `answer`.
struct Row {
    const char* name;
    Call call;
    std::string method;
    std::string resource;                                  // below /api/<user>
    std::function<void(const pf::Value& body)> checkBody;  // none: no body expected
    std::string answer;
    const char* notification;  // posted before the handler when cache updates are on
    CacheCheck checkCache;     // with cache updates on
    // Expected error codes; empty means success.
    std::vector<std::int64_t> codes = {};
    // Expected only for creations, where the bridge's reply carries the new id.
    std::optional<std::string> identifier = std::nullopt;
};

// No name is set; the creation row expects the cache to hold "Schedule" for the new schedule. The
// date is a fixed Unix time, so the body is the same on every run.
std::shared_ptr<KXSchedule> newSchedule() {
    auto schedule = std::make_shared<KXSchedule>();
    schedule->setGroupIdentifier(std::string("1"));
    schedule->setSceneIdentifier(std::string("abc-on-0"));
    schedule->setDate(pf::Date::fromUnixTime(1735689600.0));
    schedule->setStatus(std::string("enabled"));
    return schedule;
}

// Copies a cached rule, so rows can edit it without touching the cache. at() throws if the id is
// absent.
std::shared_ptr<KXRule> cachedRule(const KXBridgeResourcesCache& cache, const char* id) {
    return cache.rules()->at(id)->copy();
}

// Follows `keys` through nested objects. It returns null if any key is missing, otherwise whatever
// string() gives for the last value. For example, text(body, {"command", "address"}) reads
// body.command.address.
const std::string* text(const pf::Value& body, std::initializer_list<const char*> keys) {
    const pf::Value* value = &body;
    for (const char* key : keys) {
        value = value->find(key);
        if (!value) return nullptr;
    }
    return value->string();
}

TEST_F(KXBridgeSendAPIOperationsTest, OperationsAsTheBridgeReceivesThemAndTheirCachePatches) {
    // Objects the rows send and later look at.
    auto createdSchedule = newSchedule();
    // Recreated for each row so identifiers assigned in one pass cannot satisfy the next pass's
    // checks.
    auto createdRule = std::make_shared<KXRule>();
    auto createdSensor = std::make_shared<KXGenericFlagSensor>();

    const Row rows[] = {
        {"configuration update",
         [](KXBridgeSendAPI& api, Outcome& o) {
             // Four fields are sent but the reply confirms only UTC and zigbeechannel, so the
             // cache check expects time and channel changed, name still "Bridge" and netmask still
             // unset.
             KXBridgeConfiguration sent;
             sent.setName(std::string("Renamed"));
             sent.setTime(std::string("2025-06-01T12:00:00"));
             sent.setNetmask(std::string("255.255.0.0"));
             sent.setChannel(KXNumber(25));
             return api.updateConfigurationWithConfiguration(sent, o.errors());
         },
         "PUT", "/config",
         [](const pf::Value& body) {
             EXPECT_EQ("Renamed", *text(body, {"name"}));
             EXPECT_EQ("2025-06-01T12:00:00", *text(body, {"UTC"}));
         },
         reply({success("/config/UTC", R"("2025-06-01T12:00:00")"),
                success("/config/zigbeechannel", "25")}),
         "BRIDGE_CONFIGURATION_CACHE_UPDATED_NOTIFICATION",
         [](const KXBridgeResourcesCache& cache) {
             auto configuration = cache.bridgeConfiguration();
             EXPECT_EQ("2025-06-01T12:00:00", configuration->time());
             EXPECT_EQ(KXNumber(25), configuration->channel());
             EXPECT_EQ("Bridge", configuration->name());  // not confirmed
             EXPECT_FALSE(configuration->netmask());
             // The username survives because the patch starts from a copy of the cached
             // configuration, not from the sent one.
             EXPECT_EQ(kUser, configuration->username());
         }},
        {"whitelist removal",
         [](KXBridgeSendAPI& api, Outcome& o) {
             // The slash in the username appears as-is in the expected request path
             // "/config/whitelist/old/key".
             return api.removeWhitelistEntryWithUsername(std::string("old/key"), o.errors());
         },
         "DELETE", "/config/whitelist/old/key", nullptr,
         reply({R"({"success":"/config/whitelist/old deleted"})"}), nullptr, nullptr},
        {"software update start",
         [](KXBridgeSendAPI& api, Outcome& o) { return api.softwareUpdateStart(o.errors()); },
         "PUT", "/config",
         [](const pf::Value& body) {
             // Only the body is checked; with no notification or cache check, both passes expect
             // just "done".
             EXPECT_EQ(3, body.find("swupdate")->find("updatestate")->integerValue());
         },
         reply({success("/config/swupdate/updatestate", "3")}), nullptr, nullptr},
        {"software update notify removal",
         [](KXBridgeSendAPI& api, Outcome& o) {
             return api.softwareUpdateRemoveNotify(o.errors());
         },
         "PUT", "/config",
         [](const pf::Value& body) {
             EXPECT_EQ(false, body.find("swupdate")->find("notify")->boolValue());
         },
         reply({success("/config/swupdate/notify", "false")}), nullptr, nullptr},
        {"check for updates",
         [](KXBridgeSendAPI& api, Outcome& o) {
             return api.setCheckForSoftwareUpdatesWithCompletionHandler(o.errors());
         },
         "PUT", "/config", [](const pf::Value& body) { EXPECT_TRUE(body.find("swupdate")); },
         reply({success("/config/swupdate/checkforupdate")}),
         "BRIDGE_CONFIGURATION_CACHE_UPDATED_NOTIFICATION",
         [](const KXBridgeResourcesCache& cache) {
             EXPECT_EQ(KXNumber(true),
                       cache.bridgeConfiguration()->softwareUpdate()->checkForUpdate());
         }},
        {"check for updates, bridge confirms nothing",
         [](KXBridgeSendAPI& api, Outcome& o) {
             // The empty reply confirms nothing, so no notification is expected and the flag keeps
             // the false value seeded in seedCache.
             return api.setCheckForSoftwareUpdatesWithCompletionHandler(o.errors());
         },
         "PUT", "/config", [](const pf::Value& body) { EXPECT_TRUE(body.find("swupdate")); }, "[]",
         nullptr,
         [](const KXBridgeResourcesCache& cache) {
             EXPECT_EQ(KXNumber(false),
                       cache.bridgeConfiguration()->softwareUpdate()->checkForUpdate());
         }},
        {"migration",
         [](KXBridgeSendAPI& api, Outcome& o) { return api.startMigration(o.errors()); }, "PUT",
         "/config", [](const pf::Value& body) { EXPECT_TRUE(body.dictionary()); },
         reply({success("/config/backup/status", R"("startmigration")")}), nullptr, nullptr},
        {"schedule creation",
         [&](KXBridgeSendAPI& api, Outcome& o) {
             // After success the sent object gets id "12", but the cache check expects a different
             // object stored under that id.
             return api.createSchedule(createdSchedule, o.created());
         },
         "POST",
         "/schedules",
         [](const pf::Value& body) {
             // Owned by the user of the bridge addressed.
             EXPECT_EQ(std::string("/api/") + kUser + "/groups/1/action",
                       *text(body, {"command", "address"}));
             // The status sent here is "enabled", which the refusal test contrasts with a status
             // only the bridge sets.
             EXPECT_EQ("enabled", *text(body, {"status"}));
         },
         reply({R"({"success":{"id":"/schedules/12"}})"}),
         "SCHEDULES_CACHE_UPDATED_NOTIFICATION",
         [&](const KXBridgeResourcesCache& cache) {
             auto cached = find(cache.schedules(), "12");
             ASSERT_TRUE(cached);
             // The cached copy has fields the sent schedule lacked: a name of "Schedule", a
             // creation time equal to the virtual now, and kUser as owner.
             EXPECT_EQ("Schedule", cached->name());
             EXPECT_EQ(pf::Date::now(), cached->created());
             EXPECT_EQ(kUser, cached->owner());
             EXPECT_EQ("12", createdSchedule->identifier());
             EXPECT_NE(cached.get(), createdSchedule.get());
         },
         {},
         std::string("12")},
        {"update of a cached schedule",
         [](KXBridgeSendAPI& api, Outcome& o) {
             // The sent copy has its owner cleared, yet the body check still expects the address
             // to name "other-owner", the owner seeded in seedCache.
             auto sent = cache()->schedules()->at("1")->copy();
             sent->setOwner(std::nullopt);
             sent->setName(std::string("Renamed"));
             sent->setStarttime(pf::Date::fromUnixTime(1700000000.0));
             return api.updateScheduleWithSchedule(*sent, o.errors());
         },
         "PUT", "/schedules/1",
         [](const pf::Value& body) {
             EXPECT_EQ("/api/other-owner/lights/3/state", *text(body, {"command", "address"}));
         },
         reply({success("/schedules/1/starttime", R"("2023-11-14T22:13:20")")}),
         "SCHEDULES_CACHE_UPDATED_NOTIFICATION",
         [](const KXBridgeResourcesCache& cache) {
             auto cached = find(cache.schedules(), "1");
             EXPECT_EQ(pf::Date::fromUnixTime(1700000000.0), cached->starttime());
             // Only starttime is confirmed, so the cached name stays "Wake" from the fixture
             // despite the rename.
             EXPECT_EQ("Wake", cached->name());
         }},
        {"update of a schedule the cache lacks",
         [](KXBridgeSendAPI& api, Outcome& o) {
             // Id 77 is not cached and the sent owner is "someone", but the body address uses
             // kUser. After success the cache gains an entry with owner kUser and a creation time
             // of now.
             auto sent = newSchedule();
             sent->setIdentifier(std::string("77"));
             sent->setName(std::string("Elsewhere"));
             sent->setOwner(std::string("someone"));
             return api.updateScheduleWithSchedule(*sent, o.errors());
         },
         "PUT", "/schedules/77",
         [](const pf::Value& body) {
             EXPECT_EQ(std::string("/api/") + kUser + "/groups/1/action",
                       *text(body, {"command", "address"}));
             EXPECT_EQ("Elsewhere", *text(body, {"name"}));
         },
         reply({success("/schedules/77/name", R"("Elsewhere")")}),
         "SCHEDULES_CACHE_UPDATED_NOTIFICATION",
         [](const KXBridgeResourcesCache& cache) {
             auto cached = find(cache.schedules(), "77");
             ASSERT_TRUE(cached);
             EXPECT_EQ(kUser, cached->owner());
             EXPECT_EQ(pf::Date::now(), cached->created());
         }},
        {"schedule removal",
         [](KXBridgeSendAPI& api, Outcome& o) { return api.removeScheduleWithId("1", o.errors()); },
         "DELETE", "/schedules/1", nullptr, reply({R"({"success":"/schedules/1 deleted"})"}),
         "SCHEDULES_CACHE_UPDATED_NOTIFICATION",
         [](const KXBridgeResourcesCache& cache) { EXPECT_FALSE(find(cache.schedules(), "1")); }},
        {"rule creation",
         [&](KXBridgeSendAPI& api, Outcome& o) {
             // Conditions and actions are borrowed from cached rule 1; the body check expects two
             // conditions.
             auto model = cachedRule(*cache(), "1");
             createdRule->setName(std::string("Made here"));
             createdRule->setConditions(model->conditions());
             createdRule->setActions(model->actions());
             createdRule->setStatus(std::string("enabled"));
             return api.createRuleWithRule(createdRule, o.created());
         },
         "POST",
         "/rules",
         [](const pf::Value& body) {
             EXPECT_EQ("Made here", *text(body, {"name"}));
             EXPECT_EQ(2u, body.find("conditions")->count());
         },
         reply({R"({"success":{"id":"9"}})"}),
         "RULES_CACHE_UPDATED_NOTIFICATION",
         [&](const KXBridgeResourcesCache& cache) {
             // The rule reply gives the id as "9", while the schedule reply gives "/schedules/12";
             // both are expected to yield a bare identifier.
             auto cached = find(cache.rules(), "9");
             ASSERT_TRUE(cached);
             EXPECT_EQ("Made here", cached->name());
             EXPECT_EQ("9", createdRule->identifier());
         },
         {},
         std::string("9")},
        {"rule update",
         [](KXBridgeSendAPI& api, Outcome& o) {
             auto sent = cachedRule(*cache(), "1");
             sent->setName(std::string("Switch rule"));
             return api.updateRuleWithRule(*sent, o.errors());
         },
         "PUT", "/rules/1",
         [](const pf::Value& body) { EXPECT_EQ("Switch rule", *text(body, {"name"})); },
         reply({success("/rules/1/name", R"("Switch rule")")}), "RULES_CACHE_UPDATED_NOTIFICATION",
         [](const KXBridgeResourcesCache& cache) {
             EXPECT_EQ("Switch rule", find(cache.rules(), "1")->name());
         }},
        {"rule removal",
         [](KXBridgeSendAPI& api, Outcome& o) { return api.removeRuleWithId("1", o.errors()); },
         "DELETE", "/rules/1", nullptr, reply({R"({"success":"/rules/1 deleted"})"}),
         "RULES_CACHE_UPDATED_NOTIFICATION",
         [](const KXBridgeResourcesCache& cache) { EXPECT_FALSE(find(cache.rules(), "1")); }},
        {"sensor creation",
         [&](KXBridgeSendAPI& api, Outcome& o) {
             createdSensor->setName(std::string("Away"));
             createdSensor->setType(std::string("CLIPGenericFlag"));
             createdSensor->setModelId(std::string("flag"));
             createdSensor->setManufacturerName(std::string("us"));
             createdSensor->setSwversion(std::string("1.0"));
             createdSensor->setUniqueId(std::string("u-20"));
             return api.createSensorWithSensor(createdSensor, o.created());
         },
         "POST",
         "/sensors",
         [](const pf::Value& body) {
             EXPECT_EQ("Away", *text(body, {"name"}));
             EXPECT_EQ("CLIPGenericFlag", *text(body, {"type"}));
         },
         reply({R"({"success":{"id":"20"}})"}),
         "SENSOR_CACHE_UPDATED_NOTIFICATION",
         [&](const KXBridgeResourcesCache& cache) {
             auto cached = find(cache.sensors(), "20");
             ASSERT_TRUE(cached);
             EXPECT_EQ("Away", cached->name());
             // The cached sensor must keep its concrete class, not fall back to the base sensor
             // class.
             EXPECT_EQ("KXGenericFlagSensor", cached->className());
             EXPECT_EQ("20", createdSensor->identifier());
         },
         {},
         std::string("20")},
        {"sensor update",
         [](KXBridgeSendAPI& api, Outcome& o) {
             // A copy of cached sensor 5, so the rename reaches the cache only through the
             // confirmed patch.
             auto sent = cache()->sensors()->at("5")->copy();
             sent->setName(std::string("Holiday"));
             return api.updateSensorWithSensor(*sent, o.errors());
         },
         "PUT", "/sensors/5",
         [](const pf::Value& body) { EXPECT_EQ("Holiday", *text(body, {"name"})); },
         reply({success("/sensors/5/name", R"("Holiday")")}), "SENSOR_CACHE_UPDATED_NOTIFICATION",
         [](const KXBridgeResourcesCache& cache) {
             auto cached = find(cache.sensors(), "5");
             EXPECT_EQ("Holiday", cached->name());
             EXPECT_EQ("KXGenericFlagSensor", cached->className());
         }},
        {"sensor removal",
         [](KXBridgeSendAPI& api, Outcome& o) {
             // Removal takes the sensor type as well as the id; without it the refusal test
             // expects an immediate error.
             return api.removeSensorWithId("5", std::string("CLIPGenericFlag"), o.errors());
         },
         "DELETE", "/sensors/5", nullptr, reply({R"({"success":"/sensors/5 deleted"})"}),
         "SENSOR_CACHE_UPDATED_NOTIFICATION",
         [](const KXBridgeResourcesCache& cache) { EXPECT_FALSE(find(cache.sensors(), "5")); }},
        {"sensor state",
         [](KXBridgeSendAPI& api, Outcome& o) {
             KXGenericFlagSensorState state;
             state.setKindValue(KXNumber(false));
             // The state's value is sent under the key "flag", as the body check shows.
             return api.updateSensorStateForId("5", std::string("CLIPGenericFlag"), state,
                                               o.errors());
         },
         "PUT", "/sensors/5/state",
         [](const pf::Value& body) { EXPECT_EQ(false, body.find("flag")->boolValue()); },
         reply({success("/sensors/5/state/flag", "false")}), "SENSOR_CACHE_UPDATED_NOTIFICATION",
         [](const KXBridgeResourcesCache& cache) {
             auto state = std::dynamic_pointer_cast<KXGenericFlagSensorState>(
                 find(cache.sensors(), "5")->state());
             ASSERT_TRUE(state);
             EXPECT_EQ(KXNumber(false), state->kindValue());
         }},
        {"state of a sensor without one",
         [](KXBridgeSendAPI& api, Outcome& o) {
             KXGenericStatusSensorState state;
             state.setKindValue(KXNumber(2));
             // lastUpdated is sent but never confirmed, which is why the cache check expects it
             // absent.
             state.setLastUpdated(pf::Date::fromUnixTime(1.0));
             return api.updateSensorStateForId("6", std::string("CLIPGenericStatus"), state,
                                               o.errors());
         },
         "PUT", "/sensors/6/state",
         [](const pf::Value& body) { EXPECT_EQ(2, body.find("status")->integerValue()); },
         reply({success("/sensors/6/state/status", "2")}), "SENSOR_CACHE_UPDATED_NOTIFICATION",
         [](const KXBridgeResourcesCache& cache) {
             auto state = std::dynamic_pointer_cast<KXGenericStatusSensorState>(
                 find(cache.sensors(), "6")->state());
             ASSERT_TRUE(state);  // a new state of the sent class, only what was confirmed
             EXPECT_EQ(KXNumber(2), state->kindValue());
             EXPECT_FALSE(state->lastUpdated());
         }},
        {"daylight configuration",
         [](KXBridgeSendAPI& api, Outcome& o) {
             // The reply confirms only lat and long, so the sent sunriseOffset of 10 is dropped
             // and the cache keeps 30 and on true from the fixture.
             KXDaylightSensorConfig config;
             config.setLatitude(std::string("048.1000N"));
             config.setLongitude(std::string("011.5800E"));
             config.setSunriseOffset(KXNumber(10));
             return api.updateSensorConfigForId("1", std::string("Daylight"), config, o.errors());
         },
         "PUT", "/sensors/1/config",
         [](const pf::Value& body) { EXPECT_EQ("048.1000N", *text(body, {"lat"})); },
         reply({success("/sensors/1/config/lat", R"("048.1000N")"),
                success("/sensors/1/config/long", R"("011.5800E")")}),
         "SENSOR_CACHE_UPDATED_NOTIFICATION",
         [](const KXBridgeResourcesCache& cache) {
             auto config = std::dynamic_pointer_cast<KXDaylightSensorConfig>(
                 find(cache.sensors(), "1")->config());
             ASSERT_TRUE(config);
             EXPECT_EQ("048.1000N", config->latitude());
             EXPECT_EQ("011.5800E", config->longitude());
             EXPECT_EQ(KXNumber(30), config->sunriseOffset());  // not confirmed: kept
             EXPECT_EQ(KXNumber(true), config->on());
         }},
    };

    // Every row runs twice, first with cache patching on and then off; the off pass checks that
    // the cache and the sent objects stay untouched.
    for (bool off : {false, true}) {
        cacheUpdatesOff = off;
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (off ? ", cache updates off" : ""));
            // Fresh objects each time, because the creation rows assign identifiers to these very
            // objects.
            createdSchedule = newSchedule();
            createdRule = std::make_shared<KXRule>();
            createdSensor = std::make_shared<KXGenericFlagSensor>();
            std::vector<kxtest::RecordedRequest> received;
            std::shared_ptr<const KXBridgeResourcesCache> before;
            // Reads the cache inside the call, after run() has reseeded it, so `before` is the
            // cache the operation actually started from.
            Call call = [&](KXBridgeSendAPI& api, Outcome& outcome) {
                before = cache();
                return row.call(api, outcome);
            };
            Outcome outcome =
                run(call, row.method, row.resource, FakeReply::json(row.answer), &received);
            EXPECT_EQ(1, outcome.calls);
            EXPECT_EQ(row.codes, outcome.codes);
            EXPECT_EQ(row.identifier, outcome.identifier);
            // Each row must send exactly one request; the following checks index it.
            ASSERT_EQ(1u, received.size());
            EXPECT_EQ(row.method, received[0].method);
            EXPECT_EQ(path(row.resource), received[0].path);
            if (row.checkBody) {
                auto body = pf::json::read(received[0].body);
                ASSERT_TRUE(body) << received[0].body;
                row.checkBody(*body);
            } else {
                // Rows without a body check expect an empty request body.
                EXPECT_EQ("", received[0].body);
            }
            // With patching off, or for rows that patch nothing, the handler's "done" must be the
            // only event.
            if (off || !row.notification) {
                EXPECT_EQ(Events{"done"}, outcome.events);
                if (off) {
                    EXPECT_EQ(before, cache());
                    // With patching off, creations must not write the new identifier back into the
                    // sent objects.
                    EXPECT_FALSE(createdSchedule->identifier() || createdRule->identifier() ||
                                 createdSensor->identifier());
                }
            } else {
                // The cache notification must come before the handler runs.
                EXPECT_EQ((Events{row.notification, "done"}), outcome.events);
            }
            if (!off && row.checkCache) row.checkCache(*cache());
        }
    }
}

TEST_F(KXBridgeSendAPIOperationsTest, ReadsOfStatusAndTimeZones) {
    // The full configuration fixture gives a status; removing "swupdate" from it gives the case
    // where the status is missing.
    pf::Dictionary config = *fixture("model2/config.json").dictionary();
    pf::Dictionary withoutStatus = config;
    withoutStatus.erase("swupdate");
    struct Case {
        const char* name;
        bool status;  // else time zones
        FakeReply answer;
        bool result;
        std::vector<std::int64_t> codes;
        std::string message;
    };
    // Each case lists the error codes and the exact message the handler must receive; an empty
    // message skips the message check.
    const Case cases[] = {
        {"status", true, FakeReply::json(*pf::json::write(pf::Value(config))), true, {}, ""},
        {"status missing",
         true,
         FakeReply::json(*pf::json::write(pf::Value(withoutStatus))),
         false,
         {44},
         "Returned config did not contain update status"},
        {"configuration not an object", true, FakeReply::json(R"("text")"), false, {1}, ""},
        {"status, error entry",
         true,
         FakeReply::json(R"([{"error":{"type":1}}])"),
         false,
         {100},
         ""},
        {"status, status 500", true, FakeReply::json("{}", 500), false, {21}, ""},
        {"time zones", false, FakeReply::json(R"(["Europe/Berlin","UTC"])"), true, {}, ""},
        {"time zones not a list", false, FakeReply::json(R"({"a":1})"), false, {1}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reads go through run(), so each case gets its own bridge answering GET on the path the
        // case selects.
        Outcome outcome = run(
            [&](KXBridgeSendAPI& api, Outcome& o) {
                if (c.status) {
                    return api.getSoftwareUpdateStatus(
                        [&o](std::shared_ptr<const KXSoftwareUpdateStatus> status, Errors e) {
                            o.status = std::move(status);
                            o.take(e);
                        });
                }
                return api.getTimeZonesWithCompletionHandler(
                    [&o](std::optional<pf::Array> list, Errors e) {
                        o.list = std::move(list);
                        o.take(e);
                    });
            },
            "GET", c.status ? "/config" : "/info/timezones", c.answer, nullptr);
        EXPECT_EQ(c.codes, outcome.codes);
        // Success means a non-null status for status cases, or a present list for time-zone cases.
        EXPECT_EQ(c.result, c.status ? outcome.status != nullptr : outcome.list.has_value());
        if (!c.message.empty()) {
            EXPECT_EQ(std::vector<std::string>{c.message}, outcome.messages);
        }
        // Reads never patch the cache, so no notification may precede the handler.
        EXPECT_EQ(Events{"done"}, outcome.events);
    }
}

TEST_F(KXBridgeSendAPIOperationsTest, RefusalsAtOnce) {
    // A null type leaves the sensor's type unset, which the type checks refuse before any
    // serializer gate.
    auto typed = [](const char* type) {
        auto sensor = std::make_shared<KXSensor>();
        sensor->setIdentifier(std::string("5"));
        sensor->setName(std::string("S"));
        if (type) sensor->setType(std::string(type));
        return sensor;
    };
    // When `conditions` is false an empty conditions list is set rather than none; actions and
    // status are simply left unset.
    auto rule = [](bool conditions, bool actions, const char* status) {
        auto model = cache()->rules()->at("1");
        auto made = std::make_shared<KXRule>();
        made->setIdentifier(std::string("1"));
        made->setName(std::string("R"));
        if (conditions) made->setConditions(model->conditions());
        if (!conditions) made->setConditions(KXRule::Conditions{});
        if (actions) made->setActions(model->actions());
        if (status) made->setStatus(std::string(status));
        return made;
    };
    // Compared verbatim with what the send API reports, so these strings must match the code's
    // text exactly.
    const std::string noConditions = "Rule should contain one ore more conditions";
    const std::string noActions = "Rule should contain one ore more actions";
    const std::string ruleStatus =
        "Rule status can only be set to enabled or disabled. Other values can only be set by the "
        "bridge.";
    struct Case {
        const char* name;
        const char* api;  // null: the fake set of light, group and scene serializers only
        Call call;
        std::int64_t code;
        std::string message;  // "" when the error carries none
    };
    const Case cases[] = {
        // Sensor type checks come before every gate, with or without a sensor serializer.
        {"sensor creation without type", kOldApi,
         [&](KXBridgeSendAPI& api, Outcome& o) {
             return api.createSensorWithSensor(typed(nullptr), o.created());
         },
         2, "Sensor can not created, because the sensor type attribute is not set"},
        {"sensor update without type", kOldApi,
         [&](KXBridgeSendAPI& api, Outcome& o) {
             return api.updateSensorWithSensor(*typed(nullptr), o.errors());
         },
         2, "Sensor can not updated, because the sensor type attribute is not set"},
        {"sensor removal without type", kOldApi,
         [](KXBridgeSendAPI& api, Outcome& o) {
             return api.removeSensorWithId("5", std::nullopt, o.errors());
         },
         2, "Sensor can not be deleted, because the sensor type is nil"},
        {"sensor state without type", kCurrentApi,
         [](KXBridgeSendAPI& api, Outcome& o) {
             return api.updateSensorStateForId("5", std::nullopt, KXGenericFlagSensorState(),
                                               o.errors());
         },
         2, "Sensor state can not be updated, because the sensor type is nil"},
        {"sensor configuration without type", kOldApi,
         [](KXBridgeSendAPI& api, Outcome& o) {
             return api.updateSensorConfigForId("5", std::nullopt, KXSensorConfig(), o.errors());
         },
         2, "Sensor configuration can not be updated, because the sensor type is nil"},
        {"sensor creation, no serializer", kOldApi,
         [&](KXBridgeSendAPI& api, Outcome& o) {
             return api.createSensorWithSensor(typed("CLIPGenericFlag"), o.created());
         },
         80, ""},
        {"sensor creation of a kind only the bridge makes", kCurrentApi,
         [&](KXBridgeSendAPI& api, Outcome& o) {
             return api.createSensorWithSensor(typed("ZLLTemperature"), o.created());
         },
         80, ""},
        {"schedule with a status only the bridge sets", kCurrentApi,
         [](KXBridgeSendAPI& api, Outcome& o) {
             auto schedule = newSchedule();
             schedule->setStatus(std::string("resourceDeleted"));
             return api.createSchedule(schedule, o.created());
         },
         44,
         "Schedule status can only be set to active or disabled. Other values can only be set "
         "by the bridge."},
        {"schedule, no serializer", nullptr,
         [](KXBridgeSendAPI& api, Outcome& o) { return api.removeScheduleWithId("1", o.errors()); },
         80, ""},
        {"rule without conditions nor actions", kCurrentApi,
         [&](KXBridgeSendAPI& api, Outcome& o) {
             return api.createRuleWithRule(rule(false, false, nullptr), o.created());
         },
         44, noConditions},
        {"rule without actions", kCurrentApi,
         [&](KXBridgeSendAPI& api, Outcome& o) {
             return api.updateRuleWithRule(*rule(true, false, nullptr), o.errors());
         },
         44, noActions},
        {"rule with a status only the bridge sets", kCurrentApi,
         [&](KXBridgeSendAPI& api, Outcome& o) {
             return api.updateRuleWithRule(*rule(true, true, "resourcedeleted"), o.errors());
         },
         44, ruleStatus},
        {"rule, no serializer", kOldApi,
         [&](KXBridgeSendAPI& api, Outcome& o) {
             return api.createRuleWithRule(rule(true, true, nullptr), o.created());
         },
         80, ""},
        {"configuration field the version cannot send", kOldApi,
         [](KXBridgeSendAPI& api, Outcome& o) {
             KXBridgeConfiguration sent;
             sent.setChannel(KXNumber(15));
             return api.updateConfigurationWithConfiguration(sent, o.errors());
         },
         92, ""},
        {"update check the version lacks", kOldApi,
         [](KXBridgeSendAPI& api, Outcome& o) {
             return api.setCheckForSoftwareUpdatesWithCompletionHandler(o.errors());
         },
         80, ""},
        {"migration the version lacks", kOldApi,
         [](KXBridgeSendAPI& api, Outcome& o) { return api.startMigration(o.errors()); }, 80, ""},
        {"software update, no configuration serializer", nullptr,
         [](KXBridgeSendAPI& api, Outcome& o) { return api.softwareUpdateStart(o.errors()); }, 80,
         ""},
        {"status read, no configuration serializer", nullptr,
         [](KXBridgeSendAPI& api, Outcome& o) {
             return api.getSoftwareUpdateStatus(
                 [&o](std::shared_ptr<const KXSoftwareUpdateStatus> status, Errors e) {
                     EXPECT_FALSE(status);
                     o.take(e);
                 });
         },
         80, ""},
        {"time zones, no serializer", nullptr,
         [](KXBridgeSendAPI& api, Outcome& o) {
             return api.getTimeZonesWithCompletionHandler(
                 [&o](std::optional<pf::Array> list, Errors e) {
                     EXPECT_FALSE(list);
                     o.take(e);
                 });
         },
         80, ""},
    };
    // One bridge serves every case, and the cache is seeded with its address, so any request that
    // slipped through would be counted at the end.
    kxtest::FakeBridge bridge;
    seedCache(bridge.address());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a version the fake serializer set is installed; uninstall runs every time,
        // including when nothing was installed.
        sendapitest::FakeSerializerSet fakes;
        if (c.api) {
            select(c.api);
        } else {
            fakes.install();
        }
        auto api = KXBridgeSendAPI::create();
        Outcome outcome;
        // A refused call returns a null handle and has already run its handler once, which is why
        // calls is checked without waiting on the run loop.
        EXPECT_FALSE(c.call(*api, outcome));
        EXPECT_EQ(1, outcome.calls);
        EXPECT_EQ(std::vector<std::int64_t>{c.code}, outcome.codes);
        if (!c.message.empty()) {
            EXPECT_EQ(std::vector<std::string>{c.message}, outcome.messages);
        }
        fakes.uninstall();
    }
    // Waits for the bridge to settle before counting, so a request sent late would still fail the
    // zero check.
    ASSERT_TRUE(kxtest::waitForQuiet({&bridge}));
    EXPECT_EQ(0u, bridge.requestCount());

    // The whitelist removal has no gate: it is sent without any configuration serializer.
    sendapitest::FakeSerializerSet fakes;
    fakes.install();
    auto api = KXBridgeSendAPI::create();
    Outcome outcome;
    // This call is expected to return a handle; the request is sent asynchronously, hence the wait
    // below.
    EXPECT_TRUE(api->removeWhitelistEntryWithUsername(std::string("gone"), outcome.errors()));
    EXPECT_TRUE(pf::RunLoop::main().runUntil([&] { return bridge.requestCount() > 0; }, 10s));
    EXPECT_EQ("DELETE", bridge.requests().front().method);
}

}  // namespace
