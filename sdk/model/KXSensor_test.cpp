/*
 * Exercises sensors, their states and their configurations. It covers one-way equality between
 * base and kind classes, the merge rule for each field, what copies keep and share, preset types,
 * archive round trips for every kind, decoding without an alert, the switch button-event enum
 * mapping, and switch device records. The archived helper round-trips an object through the keyed
 * archiver, and every table-driven test builds fresh objects for each case.
 */
#include "sdk/model/KXSensor.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/KXDaylightSensor.h"
#include "sdk/model/KXGenericFlagSensor.h"
#include "sdk/model/KXGenericStatusSensor.h"
#include "sdk/model/KXGeofenceSensor.h"
#include "sdk/model/KXHumiditySensor.h"
#include "sdk/model/KXOpenCloseSensor.h"
#include "sdk/model/KXPresenceSensor.h"
#include "sdk/model/KXSwitch.h"
#include "sdk/model/KXTemperatureSensor.h"
#include "sdk/model/ModelClasses.h"

namespace {

// A fixed date used as lastUpdated throughout, so both sides of a comparison hold the same value.
const pf::Date kWhen = pf::Date::fromUnixTime(1420167845);

// Archives the object, then decodes it with the given root class name and returns it cast to T.
template <typename T>
std::shared_ptr<T> archived(const std::shared_ptr<T>& object, const char* className) {
    // Class registration comes first, because unarchiving looks classes up by name.
    registerModelClasses();
    auto data = pf::KeyedArchiver::archivedDataWithRootObject(object);
    // A failed archive yields nullptr, which callers check with ASSERT_TRUE before using the
    // result.
    if (!data) return nullptr;
    return pf::KeyedUnarchiver::unarchivedObjectOfClass<T>(className, *data);
}

// Base classes cast the other object only to their own class, so a base object accepts a kind
// object, while the kind adds a test for its own class and rejects the base.
TEST(KXSensorTest, EqualityHoldsOneWayBetweenKinds) {
    struct Case {
        const char* name;
        std::shared_ptr<KXBridgeResource> base, kind;
    };
    auto plainSensor = std::make_shared<KXSensor>();
    // A new KXDaylightSensor presets the type "Daylight", so setting the same type here leaves the
    // class as the only difference.
    plainSensor->setType(std::string("Daylight"));
    auto plainConfig = std::make_shared<KXSensorConfig>();
    plainConfig->setOnBool(true);
    // Both configurations have on set to true, so their fields match and only the class differs.
    auto daylightConfig = std::make_shared<KXDaylightSensorConfig>();
    daylightConfig->setOnBool(true);
    auto plainState = std::make_shared<KXSensorState>();
    plainState->setLastUpdated(kWhen);
    auto switchState = std::make_shared<KXSwitchState>();
    switchState->setLastUpdated(kWhen);
    const Case cases[] = {
        {"sensor", plainSensor, std::make_shared<KXDaylightSensor>()},
        {"config", plainConfig, daylightConfig},
        {"state", plainState, switchState},
        {"humidity config", std::make_shared<KXSensorConfig>(),
         std::make_shared<KXHumiditySensorConfig>()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.base->isEqual(*c.kind));
        EXPECT_FALSE(c.kind->isEqual(*c.base));
    }
    // Two kinds never equal each other.
    EXPECT_FALSE(KXTemperatureSensorState().isEqual(KXHumiditySensorState()));
    EXPECT_FALSE(KXTemperatureSensor().isEqual(KXHumiditySensor()));
}

TEST(KXSensorTest, SensorFieldsAndStatePresence) {
    KXSensor a;
    a.setIdentifier("1");
    a.setName("n");
    // b starts as a copy with the same identifier and name, so the two compare equal.
    KXSensor b = a;
    EXPECT_TRUE(a.isEqual(b));
    // Giving only b a state makes the comparison fail both ways, so the presence of a state is
    // part of equality.
    b.setState(std::make_shared<KXSensorState>());
    EXPECT_FALSE(a.isEqual(b));
    EXPECT_FALSE(b.isEqual(a));
}

// In each case, setUp fills a fresh receiver and other, the other is merged into the receiver, and
// check inspects the result.
TEST(KXSensorTest, Merges) {
    struct Case {
        const char* name;
        std::function<void(KXSensor& receiver, KXSensor& other)> setUp;
        std::function<void(const KXSensor& receiver)> check;
    };
    const Case cases[] = {
        {"a state of the other's class is made for a receiver without one",
         [](KXSensor&, KXSensor& other) {
             // The receiver has no state, so after the merge it must hold a temperature state with
             // both the temperature and lastUpdated taken from the other.
             auto state = std::make_shared<KXTemperatureSensorState>();
             state->setTemperature(KXNumber(2150));
             state->setLastUpdated(kWhen);
             other.setState(state);
         },
         [](const KXSensor& receiver) {
             auto state = std::dynamic_pointer_cast<KXTemperatureSensorState>(receiver.state());
             ASSERT_TRUE(state);
             EXPECT_EQ(state->temperature(), KXNumber(2150));
             EXPECT_EQ(state->lastUpdated(), kWhen);
         }},
        {"a plain receiver state takes only lastUpdated",
         [](KXSensor& receiver, KXSensor& other) {
             // A plain KXSensorState merge takes only lastUpdated, so the receiver keeps its class
             // and gains no temperature.
             receiver.setState(std::make_shared<KXSensorState>());
             auto state = std::make_shared<KXTemperatureSensorState>();
             state->setTemperature(KXNumber(2150));
             state->setLastUpdated(kWhen);
             other.setState(state);
         },
         [](const KXSensor& receiver) {
             EXPECT_EQ(receiver.state()->className(), "KXSensorState");
             EXPECT_EQ(receiver.state()->lastUpdated(), kWhen);
         }},
        {"an absent temperature keeps ours, lastUpdated is taken",
         [](KXSensor& receiver, KXSensor& other) {
             auto mine = std::make_shared<KXTemperatureSensorState>();
             mine->setTemperature(KXNumber(1900));
             receiver.setState(mine);
             // The other state has no temperature, so 1900 is kept while kWhen is taken.
             auto theirs = std::make_shared<KXTemperatureSensorState>();
             theirs->setLastUpdated(kWhen);
             other.setState(theirs);
         },
         [](const KXSensor& receiver) {
             auto state = std::static_pointer_cast<KXTemperatureSensorState>(receiver.state());
             EXPECT_EQ(state->temperature(), KXNumber(1900));
             EXPECT_EQ(state->lastUpdated(), kWhen);
         }},
        {"buttonEvent is always taken, absence included",
         [](KXSensor& receiver, KXSensor& other) {
             auto mine = std::make_shared<KXSwitchState>();
             mine->setButtonEvent(KXNumber(34));
             receiver.setState(mine);
             // Per the case name, the switch state takes buttonEvent even when the other has none,
             // so the stored 34 is cleared.
             other.setState(std::make_shared<KXSwitchState>());
         },
         [](const KXSensor& receiver) {
             EXPECT_FALSE(std::static_pointer_cast<KXSwitchState>(receiver.state())->buttonEvent());
         }},
        {"a state of another kind changes nothing",
         [](KXSensor& receiver, KXSensor& other) {
             // The kind merge returns before the base merge when the other is of another kind, so
             // lastUpdated stays unset and the temperature stays 1900.
             auto mine = std::make_shared<KXTemperatureSensorState>();
             mine->setTemperature(KXNumber(1900));
             receiver.setState(mine);
             auto theirs = std::make_shared<KXHumiditySensorState>();
             theirs->setHumidity(KXNumber(40));
             theirs->setLastUpdated(kWhen);
             other.setState(theirs);
         },
         [](const KXSensor& receiver) {
             EXPECT_FALSE(receiver.state()->lastUpdated());
             EXPECT_EQ(std::static_pointer_cast<KXTemperatureSensorState>(receiver.state())
                           ->temperature(),
                       KXNumber(1900));
         }},
        {"alert is always taken, battery only when set",
         [](KXSensor& receiver, KXSensor& other) {
             // The other configuration is empty, so its Unknown alert replaces Select while the
             // absent battery leaves 80 in place.
             auto mine = std::make_shared<KXSensorConfig>();
             mine->setAlert(KXLightAlertMode::Select);
             mine->setBattery(KXNumber(80));
             receiver.setConfig(mine);
             other.setConfig(std::make_shared<KXSensorConfig>());
         },
         [](const KXSensor& receiver) {
             EXPECT_EQ(receiver.config()->alert(), KXLightAlertMode::Unknown);
             EXPECT_EQ(receiver.config()->battery(), KXNumber(80));
         }},
        {"kind config fields merge when set",
         [](KXSensor& receiver, KXSensor& other) {
             auto mine = std::make_shared<KXDaylightSensorConfig>();
             mine->setLongitude(std::string("4.9E"));
             mine->setSunriseOffset(KXNumber(30));
             receiver.setConfig(mine);
             // The other sets only sunriseOffset, so -10 replaces 30 and the receiver's longitude
             // survives.
             auto theirs = std::make_shared<KXDaylightSensorConfig>();
             theirs->setSunriseOffset(KXNumber(-10));
             other.setConfig(theirs);
         },
         [](const KXSensor& receiver) {
             auto config = std::static_pointer_cast<KXDaylightSensorConfig>(receiver.config());
             EXPECT_EQ(config->longitude(), "4.9E");
             EXPECT_EQ(config->sunriseOffset(), KXNumber(-10));
         }},
        {"type and device fields are taken when set",
         [](KXSensor& receiver, KXSensor& other) {
             // The other has no type, so "ZLLSwitch" stays, while its modelId "B" replaces "A".
             receiver.setType(std::string("ZLLSwitch"));
             receiver.setModelId(std::string("A"));
             other.setModelId(std::string("B"));
         },
         [](const KXSensor& receiver) {
             EXPECT_EQ(receiver.type(), "ZLLSwitch");
             EXPECT_EQ(receiver.modelId(), "B");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New sensors for each case keep one case's state from leaking into the next.
        KXSensor receiver, other;
        c.setUp(receiver, other);
        receiver.merge(other);
        c.check(receiver);
    }
}

// Copying a kind sensor gives a plain KXSensor that keeps the preset type, so equality holds only
// from the copy's side.
TEST(KXSensorTest, CopiesShareStateAndAreAlwaysPlainSensors) {
    auto daylight = std::make_shared<KXDaylightSensor>();
    daylight->setIdentifier("1");
    daylight->setState(std::make_shared<KXDaylightSensorState>());
    auto copy = daylight->copy();
    EXPECT_EQ(copy->className(), "KXSensor");
    EXPECT_EQ(copy->type(), "Daylight");
    EXPECT_TRUE(copy->isEqual(*daylight));
    EXPECT_FALSE(daylight->isEqual(*copy));
    // The copy shares the original's state object, so setting daylight through the copy shows up
    // in the original.
    std::static_pointer_cast<KXDaylightSensorState>(copy->state())->setDaylight(KXNumber(true));
    EXPECT_EQ(std::static_pointer_cast<KXDaylightSensorState>(daylight->state())->daylight(),
              KXNumber(true));

    auto sw = std::make_shared<KXSwitch>();
    sw->setDeviceInfo(std::make_shared<KXSwitchDeviceInfo>());
    // A switch copy is also a plain sensor, so the cast to KXSwitch fails.
    EXPECT_FALSE(std::dynamic_pointer_cast<KXSwitch>(std::shared_ptr<KXSensor>(sw->copy())));
}

TEST(KXSensorTest, ConfigCopies) {
    KXGenericFlagSensorConfig flag;
    // The generic flag copy keeps only reachable and url, so on is absent and alert falls back to
    // Unknown, which makes the copy unequal to the original.
    flag.setOnBool(true);
    flag.setReachableBool(true);
    flag.setUrl(std::string("http://x"));
    flag.setAlert(KXLightAlertMode::LSelect);
    auto flagCopy = flag.copy();
    EXPECT_EQ(flagCopy->className(), "KXGenericFlagSensorConfig");
    EXPECT_FALSE(flagCopy->on());
    EXPECT_EQ(flagCopy->reachable(), KXNumber(true));
    EXPECT_EQ(flagCopy->alert(), KXLightAlertMode::Unknown);
    EXPECT_FALSE(flagCopy->isEqual(flag));

    KXHumiditySensorConfig humidity;
    humidity.setOnBool(true);
    humidity.setAlert(KXLightAlertMode::Select);
    // The humidity configuration copies through the base copy and newInstance, so it keeps its
    // class and all six fields and stays equal.
    auto humidityCopy = humidity.copy();
    EXPECT_EQ(humidityCopy->className(), "KXHumiditySensorConfig");
    EXPECT_TRUE(humidityCopy->isEqual(humidity));

    KXPresenceSensorConfig presence;
    // The presence copy must also keep motionSensitivity, or the equality check fails.
    presence.setMotionSensitivity(KXNumber(2));
    presence.setBattery(KXNumber(90));
    EXPECT_TRUE(presence.copy()->isEqual(presence));
}

TEST(KXSensorTest, NewSensorsPresetTheirType) {
    EXPECT_EQ(KXGeofenceSensor().type(), "Geofence");
    EXPECT_EQ(KXDaylightSensor().type(), "Daylight");
    // Presence sensors preset no type, unlike geofence and daylight sensors.
    EXPECT_FALSE(KXPresenceSensor().type());
}

// One sensor per kind, with state and config set, survives an archive round trip with its
// classes; identifier and name of state and config are not archived.
TEST(KXSensorTest, ArchiveRoundTripsOfEveryKind) {
    // Fills each sensor with the same shared fields. The state's identifier is set only to show
    // that it is not archived.
    auto fill = [](std::shared_ptr<KXSensor> sensor, std::shared_ptr<KXSensorState> state,
                   std::shared_ptr<KXSensorConfig> config) {
        sensor->setIdentifier("9");
        sensor->setName("Sensor");
        sensor->setModelId(std::string("M1"));
        sensor->setUniqueId(std::string("00:11-02"));
        state->setLastUpdated(kWhen);
        state->setIdentifier("ignored");
        config->setOnBool(true);
        config->setBattery(KXNumber(77));
        config->setAlert(KXLightAlertMode::Select);
        sensor->setState(state);
        sensor->setConfig(config);
        return sensor;
    };
    auto daylightConfig = std::make_shared<KXDaylightSensorConfig>();
    daylightConfig->setLongitude(std::string("004.9000E"));
    daylightConfig->setLatitude(std::string("052.3700N"));
    daylightConfig->setSunsetOffset(KXNumber(-15));
    auto geofenceConfig = std::make_shared<KXGeofenceSensorConfig>();
    geofenceConfig->setRadius(KXNumber(100));
    geofenceConfig->setDevice(std::string("phone"));
    auto presenceConfig = std::make_shared<KXPresenceSensorConfig>();
    presenceConfig->setMotionSensitivity(KXNumber(1));
    auto temperatureState = std::make_shared<KXTemperatureSensorState>();
    temperatureState->setTemperature(KXNumber(21.5));
    auto switchState = std::make_shared<KXSwitchState>();
    switchState->setButtonEvent(KXNumber(1002));
    auto flagState = std::make_shared<KXGenericFlagSensorState>();
    flagState->setFlag(KXNumber(true));

    // One sensor per kind, with the kind-specific fields set on the state or configuration
    // wherever the kind has them.
    const std::shared_ptr<KXSensor> sensors[] = {
        fill(std::make_shared<KXDaylightSensor>(), std::make_shared<KXDaylightSensorState>(),
             daylightConfig),
        fill(std::make_shared<KXGeofenceSensor>(), std::make_shared<KXGeofenceSensorState>(),
             geofenceConfig),
        fill(std::make_shared<KXPresenceSensor>(), std::make_shared<KXPresenceSensorState>(),
             presenceConfig),
        fill(std::make_shared<KXGenericFlagSensor>(), flagState,
             std::make_shared<KXGenericFlagSensorConfig>()),
        fill(std::make_shared<KXGenericStatusSensor>(),
             std::make_shared<KXGenericStatusSensorState>(),
             std::make_shared<KXGenericStatusSensorConfig>()),
        fill(std::make_shared<KXHumiditySensor>(), std::make_shared<KXHumiditySensorState>(),
             std::make_shared<KXHumiditySensorConfig>()),
        fill(std::make_shared<KXOpenCloseSensor>(), std::make_shared<KXOpenCloseSensorState>(),
             std::make_shared<KXOpenCloseSensorConfig>()),
        fill(std::make_shared<KXSwitch>(), switchState, std::make_shared<KXSwitchConfig>()),
        fill(std::make_shared<KXTemperatureSensor>(), temperatureState,
             std::make_shared<KXTemperatureSensorConfig>()),
    };
    for (const auto& sensor : sensors) {
        SCOPED_TRACE(sensor->className());
        // Every sensor is decoded with "KXSensor" as the root class, so the concrete sensor, state
        // and configuration classes must come back from the archive itself.
        auto decoded = archived(sensor, "KXSensor");
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->className(), sensor->className());
        EXPECT_EQ(decoded->state()->className(), sensor->state()->className());
        EXPECT_EQ(decoded->config()->className(), sensor->config()->className());
        // Equality is checked both ways, because a decoded object of the wrong class would pass
        // the check in only one direction.
        EXPECT_TRUE(decoded->isEqual(*sensor));
        EXPECT_TRUE(sensor->isEqual(*decoded));
        // The state's identifier is not decoded, so the "ignored" value is gone.
        EXPECT_FALSE(decoded->state()->identifier());
        // Select survives because the alert is archived as an integer.
        EXPECT_EQ(decoded->config()->alert(), KXLightAlertMode::Select);
    }
}

// Removes "alert" from a real archive tree and decodes the result. The constructor's fallback of 0
// must then give Unknown.
TEST(KXSensorTest, ConfigWithoutAlertDecodesZero) {
    registerModelClasses();
    // An archive written by hand without "alert".
    auto config = std::make_shared<KXSensorConfig>();
    // Select is set so that a decoded Unknown can only come from the missing key, not from the
    // value written.
    config->setAlert(KXLightAlertMode::Select);
    auto tree = pf::KeyedArchiver::archivedTreeWithRootObject(config);
    ASSERT_TRUE(tree);
    // Copies the tree recursively, dropping every "alert" key at any depth and returning
    // non-container nodes unchanged.
    std::function<pf::Value(const pf::Value&)> strip = [&](const pf::Value& node) -> pf::Value {
        if (const pf::Dictionary* d = node.dictionary()) {
            pf::Dictionary out;
            for (const auto& [key, value] : *d) {
                if (key != "alert") out.emplace(key, strip(value));
            }
            return pf::Value(std::move(out));
        }
        if (const pf::Array* a = node.array()) {
            pf::Array out;
            for (const auto& value : *a) out.push_back(strip(value));
            return pf::Value(std::move(out));
        }
        return node;
    };
    auto decoded = std::dynamic_pointer_cast<KXSensorConfig>(
        pf::KeyedUnarchiver::unarchivedObjectOfClassFromTree("KXSensorConfig", strip(*tree)));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->alert(), KXLightAlertMode::Unknown);
}

// Each row pairs a stored button event, or none, with the value getButtonEventAsEnum must return.
// Some stored numbers come back unchanged and others come back as 0.
TEST(KXSensorTest, SwitchButtonEvents) {
    struct Case {
        std::optional<std::int32_t> stored;
        std::int32_t expected;
    };
    const Case cases[] = {{std::nullopt, 0}, {34, 34},   {16, 16}, {23, 23},  {24, 0}, {33, 0},
                          {98, 98},          {101, 101}, {102, 0}, {1002, 0}, {-16, 0}};
    for (const Case& c : cases) {
        KXSwitchState state;
        if (c.stored) state.setButtonEventWithEnum(static_cast<KXSwitchButtonEvent>(*c.stored));
        EXPECT_EQ(static_cast<std::int32_t>(state.getButtonEventAsEnum()), c.expected)
            << c.stored.value_or(-1);
        // The raw buttonEvent keeps the stored number even when the enum reading gives 0.
        if (c.stored) {
            EXPECT_EQ(state.buttonEvent(), KXNumber(*c.stored));
        }
    }
    KXSwitchButtonActionPair pair;
    // A new pair reports 5 before any action is set, and 0 after the default-constructed action is
    // set.
    EXPECT_EQ(static_cast<std::int32_t>(pair.getButtonActionAsEnum()), 5);
    pair.setButtonActionWithEnum(KXSwitchButtonAction{});
    EXPECT_EQ(static_cast<std::int32_t>(pair.getButtonActionAsEnum()), 0);
}

TEST(KXSensorTest, SwitchRecords) {
    auto button = [](const char* id, double height) {
        auto info = std::make_shared<KXSwitchButtonInfo>();
        info->setButtonId(std::string(id));
        info->setButtonPosition(KXRect{{1, 2}, {3, height}});
        return info;
    };
    // Button equality compares the whole position rectangle, so a height of 4 against 4.5 is
    // enough to differ.
    EXPECT_TRUE(button("1", 4)->isEqual(*button("1", 4)));
    EXPECT_FALSE(button("1", 4)->isEqual(*button("1", 4.5)));

    auto device = [&](bool swapped) {
        auto info = std::make_shared<KXSwitchDeviceInfo>();
        info->setModelId(std::string("M"));
        info->setButtons(swapped ? KXSwitchDeviceInfo::Buttons{button("2", 1), button("1", 1)}
                                 : KXSwitchDeviceInfo::Buttons{button("1", 1), button("2", 1)});
        return info;
    };
    EXPECT_TRUE(device(false)->isEqual(*device(false)));
    // The device compares its button list in order, so swapping the same two buttons breaks
    // equality.
    EXPECT_FALSE(device(false)->isEqual(*device(true)));
    // A device record never equals a record of another class.
    EXPECT_FALSE(device(false)->isEqual(KXSwitchButtonInfo()));

    // Device information is not archived with the switch.
    auto sw = std::make_shared<KXSwitch>();
    sw->setIdentifier("1");
    sw->setName("n");
    sw->setDeviceInfo(device(false));
    // The switch is archived as a KXSensor, and the decoded switch must have no device
    // information.
    auto decoded = archived(std::shared_ptr<KXSensor>(sw), "KXSensor");
    ASSERT_TRUE(decoded);
    auto decodedSwitch = std::dynamic_pointer_cast<KXSwitch>(decoded);
    ASSERT_TRUE(decodedSwitch);
    EXPECT_FALSE(decodedSwitch->deviceInfo());

    // A device record archives with its mapping and ranges.
    auto full = device(false);
    auto pair = std::make_shared<KXSwitchButtonActionPair>();
    // The mapping points at the device's first button, so a round trip must keep that button
    // together with the action.
    pair->setButtonInfo((*full->buttons())[0]);
    pair->setButtonActionWithEnum(static_cast<KXSwitchButtonAction>(6));
    full->setEventButtonMapping(KXSwitchDeviceInfo::EventButtonMapping{{1000, {pair}}});
    full->setSourceIdRanges(std::vector<KXSourceIdRange>{{0x400000, 0x40ffff}});
    // The device record is archived as its own root, and its mapping and source id ranges must
    // survive the round trip.
    auto back = archived(full, "KXSwitchDeviceInfo");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*full));
}

}  // namespace
