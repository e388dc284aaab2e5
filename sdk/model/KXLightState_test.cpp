/*
 * Tests of KXLightState: the clipping setters, the increment methods, the validation messages,
 * merge, value equality, copy and the archive round trip. Most tests are tables of cases, each run
 * under SCOPED_TRACE with its name and on a fresh state, so no field set by one case can leak into
 * the next. The messages helper turns validate() into a list of texts, which lets a case compare
 * both which checks failed and the order they are reported in.
 */
#include "sdk/model/KXLightState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/KXError.h"
#include "sdk/model/ModelClasses.h"

namespace {

// Calls validate() once, checks that every error has KXErrorDomain and code 91, and keeps the
// localized descriptions in validate's order; a state with nothing wrong gives an empty vector.
std::vector<std::string> messages(const KXLightState& state) {
    std::vector<std::string> texts;
    for (const auto& error : state.validate()) {
        EXPECT_EQ(error->domain(), KXErrorDomain);
        EXPECT_EQ(error->code(), 91);
        texts.push_back(error->localizedDescription());
    }
    return texts;
}

// Each case sets the field twice: through the clipping setter, whose result must equal expected,
// and without clipping, where the input must come back unchanged.
TEST(KXLightStateTest, ClippingSettersApplyEachFieldsRule) {
    struct Case {
        const char* name;
        std::function<void(KXLightState&, KXNumber, bool)> set;
        std::function<const KXLightState::Number&(const KXLightState&)> get;
        KXNumber in;
        KXNumber expected;
    };
    auto bri = [](KXLightState& s, KXNumber n, bool c) { s.setBrightness(n, c); };
    auto hue = [](KXLightState& s, KXNumber n, bool c) { s.setHue(n, c); };
    auto ct = [](KXLightState& s, KXNumber n, bool c) { s.setCt(n, c); };
    auto x = [](KXLightState& s, KXNumber n, bool c) { s.setX(n, c); };
    auto getBri = [](const KXLightState& s) -> const KXLightState::Number& {
        return s.brightness();
    };
    auto getHue = [](const KXLightState& s) -> const KXLightState::Number& { return s.hue(); };
    auto getCt = [](const KXLightState& s) -> const KXLightState::Number& { return s.ct(); };
    auto getX = [](const KXLightState& s) -> const KXLightState::Number& { return s.x(); };
    // Hue wraps by a single 65536: 70000 gives 70000 - 65536 = 4464, -100 gives -100 + 65536 =
    // 65436, and -70000 gives -70000 + 65536 = -4464, which stays negative. Brightness 4294967301
    // (2^32 + 5) is clipped to 254 as a whole value, not read as its low 32 bits.
    const Case cases[] = {
        {"bri 300", bri, getBri, 300, 254},
        {"bri -5", bri, getBri, -5, 0},
        {"bri 254", bri, getBri, 254, 254},
        {"bri 2^32+5 is not read as 5", bri, getBri, 4294967301LL, 254},
        {"hue 70000", hue, getHue, 70000, 4464},
        {"hue -100", hue, getHue, -100, 65436},
        {"hue -70000 wraps once", hue, getHue, -70000, -4464},
        {"ct 100", ct, getCt, 100, 153},
        {"ct 600", ct, getCt, 600, 500},
        {"x -0.2", x, getX, -0.2, 0},
        {"x 1.7", x, getX, 1.7, 1.0},
        {"x 0.5", x, getX, 0.5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXLightState state;
        // Clipping on: the stored value must be present and equal expected.
        c.set(state, c.in, true);
        ASSERT_TRUE(c.get(state).has_value());
        EXPECT_EQ(*c.get(state), c.expected);
        KXLightState unclipped;
        // Clipping off on a separate state: the value is stored as given, even when it is out of
        // range.
        c.set(unclipped, c.in, false);
        EXPECT_EQ(*c.get(unclipped), c.in);
    }
}

// The clipped bound has its own kind: x -0.2 becomes an integer 0, while x 1.7 becomes the real
// 1.0. A NaN y is kept as NaN, and an absent brightness stays absent even with clipping on.
TEST(KXLightStateTest, ClippedReplacementsHaveTheRulesKinds) {
    KXLightState state;
    state.setX(-0.2, true);
    EXPECT_EQ(state.x()->kind(), KXNumber::Kind::Integer);
    state.setX(1.7, true);
    EXPECT_EQ(state.x()->kind(), KXNumber::Kind::Real);
    state.setY(std::nan(""), true);
    EXPECT_TRUE(std::isnan(state.y()->doubleValue()));
    state.setBrightness(std::nullopt, true);
    EXPECT_FALSE(state.brightness().has_value());
}

// An absent absolute field counts as 0 and the sum goes through the clipping setter.
TEST(KXLightStateTest, IncrementsAddToTheAbsoluteField) {
    KXLightState state;
    // Absent brightness: 0 + 30 = 30.
    state.incrementBrightness(30, true);
    EXPECT_EQ(state.brightness(), KXNumber(30));
    state.setBrightness(200);
    // 200 + 100 = 300, clipped to 254.
    state.incrementBrightness(100, true);
    EXPECT_EQ(state.brightness(), KXNumber(254));
    state.setHue(65000);
    // 65000 + 1000 = 66000, which wraps to 66000 - 65536 = 464.
    state.incrementHue(1000, true);
    EXPECT_EQ(state.hue(), KXNumber(464));
    // Absent ct plus an absent increment is 0, raised to the lower bound 153. The increment is
    // only an argument, so the stored increment fields stay absent.
    state.incrementCt(std::nullopt, true);
    EXPECT_EQ(state.ct(), KXNumber(153));
    EXPECT_FALSE(state.brightnessIncrement().has_value());

    // 32-bit arithmetic wraps rather than overflowing.
    KXLightState wrap;
    // INT32_MAX + 1 with clipping off wraps to INT32_MIN instead of overflowing.
    wrap.setSaturation(std::numeric_limits<std::int32_t>::max());
    wrap.incrementSaturation(1, false);
    EXPECT_EQ(wrap.saturation(), KXNumber(std::numeric_limits<std::int32_t>::min()));

    KXLightState xy;
    // 0.9 + 0.3 is about 1.2, clipped to 1.0.
    xy.setX(0.9);
    xy.incrementX(0.3, true);
    EXPECT_EQ(xy.x(), KXNumber(1.0));
    // Absent y plus 0.25f gives 0.25. The float holds 0.25 exactly, so it compares equal to the
    // double.
    xy.incrementY(0.25f, false);
    EXPECT_EQ(xy.y(), KXNumber(0.25));
}

// Each case lists the exact messages validate must give, in order. Brightness 254.9 passes because
// it is truncated before the range check, while 2^32 fails, so it is not truncated to 0. The hue
// increment accepts 65535 and rejects 65536. Colormode 9 gives no message, because colormode is
// not checked.
TEST(KXLightStateTest, ValidationMessages) {
    struct Case {
        const char* name;
        std::function<void(KXLightState&)> setUp;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"nothing set", [](KXLightState&) {}, {}},
        {"bri 300",
         [](KXLightState& s) { s.setBrightness(300); },
         {"brightness should be a value between 0 and 254"}},
        {"bri 254.9 truncates", [](KXLightState& s) { s.setBrightness(254.9); }, {}},
        {"bri 2^32 is not truncated to 0",
         [](KXLightState& s) { s.setBrightness(4294967296LL); },
         {"brightness should be a value between 0 and 254"}},
        {"bri inc -255",
         [](KXLightState& s) { s.setBrightnessIncrement(-255); },
         {"brightness increment should be a value between -254 and 254"}},
        {"hue -1",
         [](KXLightState& s) { s.setHue(-1); },
         {"hue should be a value between 0 and 65535"}},
        {"hue inc 65535", [](KXLightState& s) { s.setHueIncrement(65535); }, {}},
        {"hue inc 65536",
         [](KXLightState& s) { s.setHueIncrement(65536); },
         {"hue increment should be a value between -65535 and 65535"}},
        {"sat 255",
         [](KXLightState& s) { s.setSaturation(255); },
         {"saturation should be a value between 0 and 254"}},
        {"sat inc 255",
         [](KXLightState& s) { s.setSaturationIncrement(255); },
         {"saturation increment should be a value between -254 and 254"}},
        {"ct 152",
         [](KXLightState& s) { s.setCt(152); },
         {"ct should be a value between 153 and 500"}},
        {"ct inc 65535",
         [](KXLightState& s) { s.setCtIncrement(65535); },
         {"ct increment should be a value between -65534 and 65534"}},
        {"x without y", [](KXLightState& s) { s.setX(1.5); }, {"x and y need both to be set"}},
        {"x and y out, increments skipped",
         [](KXLightState& s) {
             // With x and y both set, only x's range is reported, even though xIncrement 0.9 is
             // outside -0.5..0.5: here the increment ranges are not checked.
             s.setX(1.5);
             s.setY(0.5);
             s.setXIncrement(0.9);
             s.setYIncrement(0.1);
         },
         {"x should be a value between 0.0 and 1.0"}},
        {"one increment stops the range checks",
         [](KXLightState& s) {
             // A lone x increment gives only the pairing message, and x = 1.5 is then not
             // reported, so a half-set increment pair stops the x and y range checks.
             s.setX(1.5);
             s.setY(0.5);
             s.setXIncrement(0.1);
         },
         {"x increment and y increment need both to be set"}},
        {"y only wrong",
         [](KXLightState& s) {
             s.setX(0.5);
             s.setY(-0.1);
         },
         {"y should be a value between 0.0 and 1.0"}},
        {"NaN x",
         [](KXLightState& s) {
             // NaN fails the 0.0..1.0 check and is reported against x.
             s.setX(std::nan(""));
             s.setY(0.5);
         },
         {"x should be a value between 0.0 and 1.0"}},
        {"increments out",
         [](KXLightState& s) {
             // With no x or y, both increments are range-checked, giving one message each, x
             // first.
             s.setXIncrement(-0.6);
             s.setYIncrement(0.6);
         },
         {"x increment should be a value between -0.5 and 0.5",
          "y increment should be a value between -0.5 and 0.5"}},
        {"alert 4",
         [](KXLightState& s) { s.setAlert(static_cast<KXLightAlertMode>(4)); },
         {"alert mode is invalid"}},
        {"alert -1",
         [](KXLightState& s) { s.setAlert(static_cast<KXLightAlertMode>(-1)); },
         {"alert mode is invalid"}},
        {"effect 3",
         [](KXLightState& s) { s.setEffect(static_cast<KXLightEffectMode>(3)); },
         {"effect mode is invalid"}},
        {"colormode untested",
         [](KXLightState& s) { s.setColormode(static_cast<KXLightColorMode>(9)); },
         {}},
        {"transition 65536",
         [](KXLightState& s) { s.setTransitionTime(65536); },
         {"transition time should be a value between 0 and 65535"}},
        {"several at once, in order",
         [](KXLightState& s) {
             // These are set in the reverse of the report order, so the expected list shows the
             // order comes from validate, not from the order of the setters.
             s.setTransitionTime(-1);
             s.setBrightness(-1);
             s.setY(0.3);
         },
         {"brightness should be a value between 0 and 254", "x and y need both to be set",
          "transition time should be a value between 0 and 65535"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXLightState state;
        c.setUp(state);
        EXPECT_EQ(messages(state), c.expected);
    }
}

// merge copies only the fields other has set, except alert, which is taken even when it is
// Unknown. x/y and their increments are taken only as complete pairs, and colormode is never
// taken.
TEST(KXLightStateTest, MergeTakesSetFieldsAndPairsOnly) {
    KXLightState target;
    target.setX(0.1);
    target.setY(0.2);
    target.setBrightness(10);
    target.setAlert(KXLightAlertMode::Select);
    target.setColormode(KXLightColorMode::HS);
    target.setXIncrement(0.01);
    target.setYIncrement(0.02);

    KXLightState other;
    other.setX(0.9);           // alone: not taken
    other.setXIncrement(0.3);  // alone: not taken
    other.setHue(500);
    other.setColormode(KXLightColorMode::XY);  // never merged
    other.setReachable(true);
    // x and xIncrement are set alone and are skipped; hue and reachable are taken; brightness,
    // which other does not have, keeps 10.
    target.merge(other);

    EXPECT_EQ(target.x(), KXNumber(0.1));
    EXPECT_EQ(target.y(), KXNumber(0.2));
    EXPECT_EQ(target.xIncrement(), KXNumber(0.01));
    EXPECT_EQ(target.brightness(), KXNumber(10));
    EXPECT_EQ(target.hue(), KXNumber(500));
    EXPECT_EQ(target.alert(), KXLightAlertMode::Unknown);  // alert is always taken
    EXPECT_EQ(target.colormode(), KXLightColorMode::HS);
    EXPECT_EQ(target.reachable(), KXNumber(true));

    // Completing both pairs on other lets the next merge take x, y and both increments.
    other.setY(0.8);
    other.setYIncrement(-0.3);
    target.merge(other);
    EXPECT_EQ(target.x(), KXNumber(0.9));
    EXPECT_EQ(target.y(), KXNumber(0.8));
    EXPECT_EQ(target.yIncrement(), KXNumber(-0.3));

    // A plain KXBridgeResource is ignored, so its name does not reach the target.
    KXBridgeResource notAState;
    notAState.setName("x");
    target.merge(notAState);
    EXPECT_FALSE(target.name().has_value());
}

// Numbers compare by value across kinds: true equals 1, 1 equals 1.0, and 0.25f equals 0.25.
// Identifier and name are not compared. An absent field differs from a set one, and colormode is
// compared even though merge never takes it.
TEST(KXLightStateTest, EqualityByValueIgnoresIdentifierAndName) {
    KXLightState a;
    a.setOn(true);
    a.setBrightness(1);
    a.setHue(100);
    a.setXIncrement(0.25);
    a.setYIncrement(0.5);
    a.setIdentifier("1");
    KXLightState b;
    b.setOn(1);
    b.setBrightness(1.0);
    b.setHue(100);
    b.setXIncrement(0.25f);
    b.setYIncrement(0.5);
    b.setName("other");
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_TRUE(a.isEqual(*a.copy()));
    b.setYIncrement(std::nullopt);
    EXPECT_FALSE(a.isEqual(b));
    b.setYIncrement(0.5);
    b.setColormode(KXLightColorMode::CT);
    EXPECT_FALSE(a.isEqual(b));

    KXBridgeResource base;
    EXPECT_FALSE(a.isEqual(base));
}

// The copy keeps every field, including the unclipped brightness 300, but not the identifier or
// name. description names the brightness key.
TEST(KXLightStateTest, CopyHasEveryFieldButIdentifierAndName) {
    KXLightState state;
    state.setIdentifier("7");
    state.setName("n");
    state.setOnBool(false);
    state.setBrightness(300);  // out of range: the copy does not clip
    state.setHue(1);
    state.setSaturation(2);
    state.setCt(3);
    state.setX(2.0);
    state.setY(0.5);
    state.setBrightnessIncrement(4);
    state.setHueIncrement(5);
    state.setSaturationIncrement(6);
    state.setCtIncrement(7);
    state.setXIncrement(0.1);
    state.setYIncrement(0.2);
    state.setAlert(KXLightAlertMode::LSelect);
    state.setEffect(KXLightEffectMode::Colorloop);
    state.setColormode(KXLightColorMode::XY);
    state.setTransitionTime(8);
    state.setReachable(true);
    // copy() returns a new object, so the equality check below compares two distinct states.
    auto copy = state.copy();
    EXPECT_TRUE(copy->isEqual(state));
    EXPECT_EQ(copy->brightness(), KXNumber(300));
    EXPECT_FALSE(copy->identifier().has_value());
    EXPECT_FALSE(copy->name().has_value());
    EXPECT_NE(state.description().find("brightness"), std::string::npos);
}

// registerModelClasses runs before decoding by class name. The decoded state keeps the Boolean
// kind of on, the absence of hue, the out-of-range brightness and the undefined alert -1. The
// identifier is not archived.
TEST(KXLightStateTest, ArchiveRoundTripKeepsKindsAndAbsence) {
    registerModelClasses();
    auto state = std::make_shared<KXLightState>();
    state->setOnBool(true);
    state->setBrightness(300);
    state->setX(0.25);
    state->setY(0.5);
    state->setCtIncrement(-20);
    state->setAlert(static_cast<KXLightAlertMode>(-1));
    state->setColormode(KXLightColorMode::XY);
    state->setIdentifier("not archived");
    auto data = pf::KeyedArchiver::archivedDataWithRootObject(state);
    ASSERT_TRUE(data);
    auto decoded =
        pf::KeyedUnarchiver::unarchivedObjectOfClass<KXLightState>("KXLightState", *data);
    ASSERT_NE(decoded, nullptr);
    EXPECT_TRUE(decoded->isEqual(*state));
    EXPECT_EQ(decoded->on()->kind(), KXNumber::Kind::Boolean);
    EXPECT_EQ(decoded->brightness(), KXNumber(300));  // decoding does not clip
    EXPECT_FALSE(decoded->hue().has_value());
    EXPECT_EQ(decoded->alert(), static_cast<KXLightAlertMode>(-1));
    EXPECT_FALSE(decoded->identifier().has_value());
}

}  // namespace
