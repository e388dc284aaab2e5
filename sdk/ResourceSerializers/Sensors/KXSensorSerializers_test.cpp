/*
 * Tests the sensor serializers against fixture replies and objects built by hand. They cover
 * parsing a partial list by type, the fields and switch records of parsed sensors, reading source
 * ids, the switch model table, request bodies, capabilities and validation, and the new-found
 * sensors reply. Fixtures come from the "sensors/" folder. Bodies are compared as written JSON
 * text, with "nothing" written for an absent body.
 */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "logging/KXLogging.h"
#include "logging/LGAbstractLogger.h"
#include "logging/LGLog.h"
#include "logging/LGLogMessage.h"
#include "platform/Json.h"
#include "sdk/ResourceSerializers/Sensors/KXSensorSerializer2.h"
#include "sdk/ResourceSerializers/Sensors/KXSwitchSensorSerializer1.h"
#include "sdk/ResourceSerializers/SerializerFixtures.h"
#include "sdk/model/KXDateTimePattern.h"
#include "sdk/model/KXDaylightSensor.h"
#include "sdk/model/KXGenericFlagSensor.h"
#include "sdk/model/KXGenericStatusSensor.h"
#include "sdk/model/KXGeofenceSensor.h"
#include "sdk/model/KXHumiditySensor.h"
#include "sdk/model/KXOpenCloseSensor.h"
#include "sdk/model/KXParseError.h"
#include "sdk/model/KXPresenceSensor.h"
#include "sdk/model/KXSwitch.h"
#include "sdk/model/KXTemperatureSensor.h"

namespace {

using serializerfixtures::find;
using serializerfixtures::fixtureText;

// value() assumes the fixture is valid JSON; a broken fixture stops the test here rather than
// reaching the serializer.
pf::Value sensorsFixture(const std::string& name) {
    return pf::json::read(fixtureText("sensors/" + name)).value();
}

// The expected texts below list keys in alphabetical order, and the written text must match them
// exactly.
std::string json(const std::optional<pf::Dictionary>& body) {
    return body ? pf::json::write(pf::Value(*body)).value() : "nothing";
}

// The mutex guards texts_ between the logging path writing and the test reading. flushLog is
// called before texts() is read.
class RecordingLogger : public LGAbstractLogger {
public:
    RecordingLogger() : LGAbstractLogger("test.sensors") {}
    void logMessage(const std::shared_ptr<const LGLogMessage>& message) override {
        std::lock_guard lock(mutex_);
        texts_.push_back(message->logMsg());
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

TEST(KXSensorSerializerTest, PartialListByTypePrefix) {
    auto logger = std::make_shared<RecordingLogger>();
    LGLog::addLogger(logger);
    // Level 4 lets the info message about the unknown type through. The level is reset to 0 and
    // the loggers are removed before any ASSERT, so an early return from a failed assertion cannot
    // leave global logging changed.
    KXLogging::setLogLevel(4);
    std::shared_ptr<KXParseError> error;
    auto sensors =
        KXSensorSerializer1().parseSensorList(sensorsFixture("sensors_partial.json"), &error);
    LGLog::flushLog();
    KXLogging::setLogLevel(0);
    LGLog::removeAllLoggers();

    ASSERT_TRUE(sensors);
    struct Expected {
        const char* id;
        const char* sensor;
        const char* state;
        const char* config;  // "" when the reply has none
    };
    // Ids 1 to 10 must parse to their kind's classes. Sensors 8 and 9 have no configuration in the
    // reply, so their config stays null.
    const Expected expected[] = {
        {"1", "KXDaylightSensor", "KXDaylightSensorState", "KXDaylightSensorConfig"},
        {"2", "KXSwitch", "KXSwitchState", "KXSwitchConfig"},
        {"3", "KXSwitch", "KXSwitchState", "KXSwitchConfig"},
        {"4", "KXPresenceSensor", "KXPresenceSensorState", "KXPresenceSensorConfig"},
        {"5", "KXGenericFlagSensor", "KXGenericFlagSensorState", "KXGenericFlagSensorConfig"},
        {"6", "KXGenericStatusSensor", "KXGenericStatusSensorState", "KXGenericStatusSensorConfig"},
        {"7", "KXTemperatureSensor", "KXTemperatureSensorState", "KXTemperatureSensorConfig"},
        {"8", "KXHumiditySensor", "KXHumiditySensorState", ""},
        {"9", "KXOpenCloseSensor", "KXOpenCloseSensorState", ""},
        {"10", "KXGeofenceSensor", "KXGeofenceSensorState", "KXGeofenceSensorConfig"},
    };
    // The size check proves that ids 11 to 16 produced no sensor at all.
    EXPECT_EQ(sensors->size(), std::size(expected));
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.id);
        auto sensor = find(*sensors, e.id);
        ASSERT_TRUE(sensor);
        EXPECT_EQ(sensor->className(), e.sensor);
        ASSERT_TRUE(sensor->state());
        EXPECT_EQ(sensor->state()->className(), e.state);
        EXPECT_EQ(sensor->config() ? sensor->config()->className() : "", e.config);
    }

    // 11 (unknown type) is skipped without an error; the others are sub-errors.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(),
              "Error parsing sensors: not all sensor resources could be retrieved because one "
              "or more parsing errors occurred");
    // Keying by resource id makes the check independent of the sub-errors' order.
    std::map<std::string, std::string> messages;
    for (const auto& sub : error->errors()) {
        auto parseError = std::dynamic_pointer_cast<const KXParseError>(sub);
        ASSERT_TRUE(parseError);
        messages[*parseError->resourceID()] = parseError->localizedDescription();
        // Only the missing-type error carries the raw sensor value, so only id 12 is checked for
        // text from the fixture.
        if (*parseError->resourceID() == "12") {
            EXPECT_NE(parseError->parseValue()->find("No type"), std::string::npos);
        }
    }
    EXPECT_EQ(messages,
              (std::map<std::string, std::string>{
                  {"12", "Error parsing sensor (id=12): JSON is missing key: type"},
                  {"13", "Error parsing sensor state: JSON cannot be parsed to dictionary"},
                  {"14", "Error parsing sensor (id=14): JSON is missing key 'name'"},
                  {"15",
                   "Error parsing sensor (id=15): JSON cannot be parsed to "
                   "dictionary"},
                  {"16", "Error parsing sensor (id=16): JSON is missing key: type"},
              }));
    // Exactly one log line is expected: the unknown type at id 11. None of the parse errors was
    // logged in this run.
    auto texts = logger->texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Could not parse sensor (id=11): Unknown sensor type: Foo");
}

TEST(KXSensorSerializerTest, FieldsOfTheParsedSensors) {
    // A null error slot is accepted, and parsing still returns the sensors.
    auto sensors =
        *KXSensorSerializer1().parseSensorList(sensorsFixture("sensors_partial.json"), nullptr);
    auto daylight = std::static_pointer_cast<KXDaylightSensor>(find(sensors, "1"));
    EXPECT_EQ(daylight->type(), "Daylight");
    EXPECT_EQ(daylight->state()->lastUpdated(),
              KXDateTimePattern::dateWithUTCDateTimeString("2015-01-02T03:04:05"));
    auto daylightConfig = std::static_pointer_cast<KXDaylightSensorConfig>(daylight->config());
    EXPECT_EQ(daylightConfig->longitude(), "004.9000E");
    // Offsets are signed: the fixture's sunset offset parses as -30.
    EXPECT_EQ(daylightConfig->sunsetOffset(), KXNumber(-30));
    EXPECT_EQ(std::static_pointer_cast<KXDaylightSensorState>(daylight->state())->daylight(),
              KXNumber(true));

    auto dimmer = std::static_pointer_cast<KXSwitch>(find(sensors, "3"));
    EXPECT_FALSE(dimmer->state()->lastUpdated());                     // "none"
    EXPECT_EQ(dimmer->config()->alert(), KXLightAlertMode::Unknown);  // "blink"
    EXPECT_EQ(std::static_pointer_cast<KXSwitchState>(dimmer->state())->buttonEvent(),
              KXNumber(1002));
    auto motion = find(sensors, "4");
    EXPECT_EQ(motion->config()->alert(), KXLightAlertMode::Select);
    EXPECT_EQ(
        std::static_pointer_cast<KXPresenceSensorConfig>(motion->config())->motionSensitivity(),
        KXNumber(2));
    auto home = std::static_pointer_cast<KXGeofenceSensorConfig>(find(sensors, "10")->config());
    EXPECT_EQ(home->device(), "phone");
}

TEST(KXSensorSerializerTest, SwitchRecordsByModelIdAndBySourceId) {
    auto sensors =
        *KXSensorSerializer1().parseSensorList(sensorsFixture("sensors_partial.json"), nullptr);
    auto tap = std::static_pointer_cast<KXSwitch>(find(sensors, "2"));
    ASSERT_TRUE(tap->deviceInfo());
    EXPECT_EQ(tap->modelId(), "CVT002");  // found by source id 0x412345
    EXPECT_EQ(tap->deviceInfo()->modelId(), "CVT002");
    auto dimmer = std::static_pointer_cast<KXSwitch>(find(sensors, "3"));
    ASSERT_TRUE(dimmer->deviceInfo());
    EXPECT_EQ(dimmer->modelId(), "CVD001-EU");

    // Each call parses one sensor as id "1", with no error slot.
    auto parse = [](const char* text) {
        return std::static_pointer_cast<KXSwitch>(
            KXSensorSerializer1().parseSensor(pf::json::read(text).value(), "1", nullptr));
    };
    // Only a "ZGPSwitch" is looked up by source id.
    auto clip = parse(R"({"name": "s", "type": "CLIPSwitch", "modelid": "X",
                          "uniqueid": "00:00:00:00:00:41:23:45-f2"})");
    ASSERT_TRUE(clip);
    EXPECT_FALSE(clip->deviceInfo());
    EXPECT_EQ(clip->modelId(), "X");
    // With no uniqueid there is no source id, so no record is found.
    auto noUniqueId = parse(R"({"name": "s", "type": "ZGPSwitch"})");
    ASSERT_TRUE(noUniqueId);
    EXPECT_FALSE(noUniqueId->deviceInfo());
    // "00:46:00:00-f2" reads as source id 0x460000, which lies outside every model's ranges.
    auto outside = parse(R"({"name": "s", "type": "ZGPSwitch", "uniqueid": "00:46:00:00-f2"})");
    ASSERT_TRUE(outside);
    EXPECT_FALSE(outside->deviceInfo());
    // "00:40:00:00" reads as 0x400000, inside a range of CVT001.
    auto first = parse(R"({"name": "s", "type": "ZGPSwitch", "uniqueid": "00:40:00:00"})");
    ASSERT_TRUE(first->deviceInfo());
    EXPECT_EQ(first->modelId(), "CVT001");

    // Each switch owns its record: changing one switch's record, or a button of it, leaves
    // the next switch of the same model untouched, whichever way the record was found.
    for (const char* text : {R"({"name": "s", "type": "ZLLSwitch", "modelid": "CVD001-EU"})",
                             R"({"name": "s", "type": "ZGPSwitch", "uniqueid": "00:40:00:01"})"}) {
        SCOPED_TRACE(text);
        auto one = parse(text);
        ASSERT_TRUE(one->deviceInfo());
        // The record and its first button are changed on the first parse only.
        one->deviceInfo()->setModelName(std::string("renamed"));
        (*one->deviceInfo()->buttons())[0]->setButtonId(std::string("9"));
        auto other = parse(text);
        ASSERT_TRUE(other->deviceInfo());
        EXPECT_NE(other->deviceInfo()->modelName(), "renamed");
        EXPECT_EQ((*other->deviceInfo()->buttons())[0]->buttonId(), "1");
        // The second parse still equals the table entry, so the table was not changed through the
        // first switch either.
        EXPECT_TRUE(other->deviceInfo()->isEqual(
            *KXSensorSerializer1().getSwitchKnowledgeBase().at(*other->modelId())));
    }
}

TEST(KXSensorSerializerTest, SourceIds) {
    struct Case {
        const char* uniqueId;
        std::uint32_t sourceId;
    };
    // The cases show the rules. Colons are skipped and reading stops at "-" or at the first
    // non-hex character ("12g4" gives 0x12). A "0x" or "0X" prefix and a leading space are
    // accepted. Only the low 32 bits are kept, so the nine digits "123456789" give 0x23456789.
    // "-1", "zz" and "" give 0.
    const Case cases[] = {
        {"00:00:00:00:00:41:23:45-f2", 0x412345},
        {"ab:cd", 0xabcd},
        {"123456789", 0x23456789},
        {"0x1F", 0x1f},
        {" 0X1f-2", 0x1f},
        {"-1", 0},
        {"zz", 0},
        {"", 0},
        {"12g4", 0x12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KXSwitchSensorSerializer1::sourceIdFromUniqueId(c.uniqueId), c.sourceId)
            << c.uniqueId;
    }
}

TEST(KXSensorSerializerTest, SwitchModelTable) {
    auto table = KXSensorSerializer1().getSwitchKnowledgeBase();
    // The table holds four models with 16 buttons, 40 event-to-button pairs and 6 source id ranges
    // in all. A model without ranges counts zero.
    ASSERT_EQ(table.size(), 4u);
    std::size_t buttons = 0, pairs = 0, ranges = 0;
    for (const auto& [modelId, device] : table) {
        EXPECT_EQ(device->modelId(), modelId);
        buttons += device->buttons()->size();
        ranges += device->sourceIdRanges() ? device->sourceIdRanges()->size() : 0;
        for (const auto& [event, list] : *device->eventButtonMapping()) {
            for (const auto& pair : list) {
                ++pairs;
                // The pair holds the very button record of its entry.
                EXPECT_NE(std::find(device->buttons()->begin(), device->buttons()->end(),
                                    pair->buttonInfo()),
                          device->buttons()->end());
            }
        }
    }
    EXPECT_EQ(buttons, 16u);
    EXPECT_EQ(pairs, 40u);
    EXPECT_EQ(ranges, 6u);
    auto dimmer = table.at("CVD001-EU");
    EXPECT_EQ(
        static_cast<int>((*dimmer->eventButtonMapping()).at(3001)[0]->getButtonActionAsEnum()), 9);
    // Each call builds a fresh table: the entries are new objects with equal content.
    auto again = KXSensorSerializer1().getSwitchKnowledgeBase();
    for (const auto& [modelId, device] : table) {
        EXPECT_NE(again.at(modelId), device);
        EXPECT_TRUE(again.at(modelId)->isEqual(*device));
    }
}

TEST(KXSensorSerializerTest, Bodies) {
    struct Case {
        const char* name;
        std::function<std::optional<pf::Dictionary>()> build;
        const char* expected;
    };
    const KXSensorSerializer1 serializer;
    auto presence = std::make_shared<KXPresenceSensorState>();
    presence->setPresence(KXNumber(true));
    // The four fields are set so that the ZLL and CLIP create bodies, which each take a different
    // pair of them, can be told apart.
    auto config = std::make_shared<KXTemperatureSensorConfig>();
    config->setAlert(KXLightAlertMode::Select);
    config->setUsertestBool(true);
    config->setBattery(KXNumber(90));
    config->setUrl(std::string("http://x"));
    auto daylightConfig = std::make_shared<KXDaylightSensorConfig>();
    daylightConfig->setOnBool(true);
    daylightConfig->setLongitude(std::string("004.9000E"));
    daylightConfig->setSunriseOffset(KXNumber(30));
    auto geofenceState = std::make_shared<KXGeofenceSensorState>();
    geofenceState->setPresence(KXNumber(false));
    auto sensorWithEmptyState = std::make_shared<KXTemperatureSensor>();
    sensorWithEmptyState->setName("t");
    sensorWithEmptyState->setType(std::string("CLIPTemperature"));
    sensorWithEmptyState->setState(std::make_shared<KXTemperatureSensorState>());
    auto unknown = std::make_shared<KXSensor>();
    unknown->setType(std::string("Foo"));
    // Bodies by case. A presence update carries the state's number only for a CLIP type, but a
    // geofence update carries it for any type. The configuration create body holds alert and
    // usertest for a ZLL type and battery and url for a CLIP type. The daylight update leaves out
    // "on", which the create body keeps. An empty kind state is still sent as {}, and the update
    // body drops "type". An unknown type gives no body.
    const Case cases[] = {
        {"presence update, ZLL",
         [&] { return serializer.updateSensorStatePacket(*presence, "ZLLPresence"); }, "{}"},
        {"presence update, CLIP",
         [&] { return serializer.updateSensorStatePacket(*presence, "CLIPPresence"); },
         R"({"presence":true})"},
        {"geofence update, any type",
         [&] { return serializer.updateSensorStatePacket(*geofenceState, "Geofence"); },
         R"({"presence":false})"},
        {"config create, ZLL",
         [&] { return serializer.createSensorConfigPacket(*config, "ZLLTemperature"); },
         R"({"alert":"select","usertest":true})"},
        {"config create, CLIP",
         [&] { return serializer.createSensorConfigPacket(*config, "CLIPTemperature"); },
         R"({"battery":90,"url":"http://x"})"},
        {"daylight update",
         [&] { return serializer.updateSensorConfigPacket(*daylightConfig, "Daylight"); },
         R"({"long":"004.9000E","sunriseoffset":30})"},
        {"daylight create",
         [&] { return serializer.createSensorConfigPacket(*daylightConfig, "Daylight"); },
         R"({"long":"004.9000E","on":true,"sunriseoffset":30})"},
        {"an empty kind state still travels",
         [&] { return serializer.createSensorPacket(*sensorWithEmptyState); },
         R"({"name":"t","state":{},"type":"CLIPTemperature"})"},
        {"update body", [&] { return serializer.updateSensorPacket(*sensorWithEmptyState); },
         R"({"name":"t","state":{}})"},
        {"unknown type", [&] { return serializer.createSensorPacket(*unknown); }, "nothing"},
        {"unknown type state", [&] { return serializer.createSensorStatePacket(*presence, "Foo"); },
         "nothing"},
        {"search",
         [&] {
             // The braces build the pf::Array of serials.
             return serializer.getSensorsSearchWithSerialsPacket({"A1", "B2"});
         },
         R"({"deviceid":["A1","B2"]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json(c.build()), c.expected);
    }
}

TEST(KXSensorSerializerTest, CapabilitiesAndValidation) {
    const KXSensorSerializer1 one;
    const KXSensorSerializer2 two;
    // Creating is allowed for CLIP presence and geofence sensors but not for ZLL presence or
    // daylight sensors; an unknown type gets false.
    EXPECT_TRUE(one.canCreate("CLIPPresence"));
    EXPECT_TRUE(one.canCreate("Geofence"));
    EXPECT_FALSE(one.canCreate("ZLLPresence"));
    EXPECT_FALSE(one.canCreate("Daylight"));
    EXPECT_FALSE(one.canCreate("Foo"));
    EXPECT_FALSE(one.canRead("Foo"));
    // A CLIP switch's state can be updated, a ZLL switch's cannot.
    EXPECT_TRUE(one.canUpdateState("CLIPSwitch"));
    EXPECT_FALSE(one.canUpdateState("ZLLSwitch"));
    EXPECT_FALSE(one.canDeleteConfig("Geofence"));
    EXPECT_FALSE(one.canDelete());
    // Only the untyped delete answer differs between the two versions.
    EXPECT_TRUE(two.canDelete());
    EXPECT_EQ(one.canFetchAll(), two.canFetchAll());

    // A sensor with no type has no serializer, so it fails validation.
    KXSensor noType;
    EXPECT_FALSE(one.validateAPIWithSensor(noType));
    // A mapped type passes even with the base state class, since only present parts are checked.
    KXSensor mapped;
    mapped.setType(std::string("ZLLSwitch"));
    mapped.setState(std::make_shared<KXSensorState>());
    EXPECT_TRUE(one.validateAPIWithSensor(mapped));
    EXPECT_FALSE(one.validateAPIWithSensorState(KXSensorState(), "Foo"));
}

TEST(KXSensorSerializerTest, NewFoundSensors) {
    int calls = 0;
    // The completion runs before the call returns, which the count of 2 below relies on.
    KXSensorSerializer1().parseNewFoundSensorsList(
        sensorsFixture("newsensors.json"),
        [&](std::optional<pf::Dictionary> found, std::optional<pf::Value> lastScan,
            std::shared_ptr<KXParseError> error) {
            ++calls;
            EXPECT_FALSE(error);
            EXPECT_EQ(found, (pf::Dictionary{{"20", "New tap"}}));
            EXPECT_EQ(lastScan, pf::Value("2015-01-02T03:04:05"));
        });
    // An array instead of a dictionary gives an error, with no found sensors and no last scan
    // time.
    KXSensorSerializer1().parseNewFoundSensorsList(
        pf::Value::makeArray({}),
        [&](std::optional<pf::Dictionary> found, std::optional<pf::Value> lastScan,
            std::shared_ptr<KXParseError> error) {
            ++calls;
            EXPECT_FALSE(found);
            EXPECT_FALSE(lastScan);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->localizedDescription(),
                      "Error parsing new found sensors: JSON cannot be parsed to dictionary");
        });
    EXPECT_EQ(calls, 2);

    std::shared_ptr<KXParseError> error;
    // The list parse gives nothing at all for a non-dictionary reply and stores the dictionary
    // error.
    EXPECT_FALSE(KXSensorSerializer1().parseSensorList(pf::Value::makeArray({}), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(),
              "Error parsing sensors: JSON cannot be parsed to dictionary");
}

}  // namespace
