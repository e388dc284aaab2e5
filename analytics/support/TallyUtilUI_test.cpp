/*
 * Tests the UI-facing utility calls against the UI test support's key window and shared
 * application. The fixture's destructor clears the main bundle and resets the utility's state, so
 * the bundle and logging changes made by a test do not reach the next one. useOrientations
 * installs a main bundle whose Info list either holds a given orientation list or has none. The
 * tests cover view visibility against the key window, the application state with its log lines,
 * portrait support, and battery reads that switch monitoring on only for the read.
 */
#include <gtest/gtest.h>

#include "analytics/support/TallyUtil.h"
#include "platform/Bundle.h"
#include "platform/Device.h"
#include "testing/ui/UiTestSupport.h"
#include "ui/View.h"

namespace {

class TallyUtilUITest : public ui::testing::UiTest {
protected:
    ~TallyUtilUITest() override {
        pf::Bundle::setMainBundle(nullptr);
        TallyUtil::resetForTesting();
    }
    static void useOrientations(std::optional<pf::Array> orientations) {
        // A bundle identifier is always present; only the orientation list differs between cases.
        pf::Dictionary info{{"CFBundleIdentifier", pf::Value("com.kx.widget")}};
        if (orientations) info["UISupportedInterfaceOrientations"] = pf::Value(*orientations);
        pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>("/nonexistent", pf::Value(info)));
    }
};

TEST_F(TallyUtilUITest, ViewVisibleOnlyInTheKeyWindowAndOnScreen) {
    auto inside = std::make_shared<ui::View>(ui::Rect(10, 10, 100, 100));
    // Its middle is at (300 + 50, 470 + 50) = (350, 520).
    auto offscreen = std::make_shared<ui::View>(ui::Rect(300, 470, 100, 100));  // middle outside
    auto hidden = std::make_shared<ui::View>(ui::Rect(10, 10, 100, 100));
    hidden->setHidden(true);
    for (auto& view : {inside, offscreen, hidden}) window_->addSubview(view);
    // Never added to a window, so its window cannot be the key window.
    auto loose = std::make_shared<ui::View>(ui::Rect(0, 0, 10, 10));
    EXPECT_TRUE(TallyUtil::viewIsVisible(inside.get()));
    EXPECT_FALSE(TallyUtil::viewIsVisible(offscreen.get()));
    EXPECT_FALSE(TallyUtil::viewIsVisible(hidden.get()));
    EXPECT_FALSE(TallyUtil::viewIsVisible(loose.get()));
    EXPECT_FALSE(TallyUtil::viewIsVisible(nullptr));

    // Once another window is key, the views of the first window stop counting as visible. This
    // plain window is not an alert overlay either.
    auto other = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 480));
    other->makeKeyAndVisible();
    EXPECT_FALSE(TallyUtil::viewIsVisible(inside.get()));
    EXPECT_FALSE(TallyUtil::isKeyWindowAlertView());
}

TEST_F(TallyUtilUITest, ApplicationStateAndOrientations) {
    std::vector<std::string> lines;
    // The log level is set to 2 and a sink captures each line, so the messages from the inactive
    // answers below can be counted.
    TallyUtil::setLogLevel(2);
    TallyUtil::setLogSinkForTesting([&](const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(TallyUtil::theAppIsActive());
    ui::Application::sharedApplication().setApplicationState(ui::ApplicationState::Inactive);
    EXPECT_FALSE(TallyUtil::theAppIsActive());
    ui::Application::sharedApplication().setApplicationState(ui::ApplicationState::Background);
    EXPECT_FALSE(TallyUtil::theAppIsActive());
    // There is one line for each false answer; the active answer logs nothing.
    EXPECT_EQ(std::vector<std::string>(2, "TallySession: The App is not active"), lines);

    // A missing list and an empty list both count as supported, a landscape-only list does not,
    // and upside-down portrait alone is enough.
    struct Case {
        std::optional<pf::Array> list;
        bool supported;
    } cases[] = {
        {std::nullopt, true},
        {pf::Array{}, true},
        {pf::Array{pf::Value("UIInterfaceOrientationLandscapeLeft")}, false},
        {pf::Array{pf::Value("UIInterfaceOrientationLandscapeLeft"),
                   pf::Value("UIInterfaceOrientationPortraitUpsideDown")},
         true},
    };
    for (const auto& c : cases) {
        // The trace shows the list's size, or 99 when the list is missing.
        SCOPED_TRACE(c.list ? c.list->size() : 99);
        useOrientations(c.list);
        EXPECT_EQ(c.supported, TallyUtil::isPortaitOrientationSupportedForWindow(window_.get()));
    }
}

TEST_F(TallyUtilUITest, BatteryReadingsSwitchMonitoringOnForTheRead) {
    pf::DeviceProfile profile;
    profile.batteryLevel = 0.5f;
    profile.batteryState = pf::BatteryState::Charging;
    pf::Device::setProfile(profile);
    // While monitoring is off the device reports -1, even though the profile holds 0.5.
    EXPECT_EQ(-1.0f, pf::Device::batteryLevel());  // monitoring is off
    // The utility switches monitoring on for the read and scales 0.5 to 50; the Charging state
    // reads as 2.
    EXPECT_EQ(50.0f, TallyUtil::getBatteryLevel());
    EXPECT_EQ(2, TallyUtil::getBatteryState());
    EXPECT_FALSE(pf::Device::isBatteryMonitoringEnabled());  // switched back off
    // Once the host has turned monitoring on, reading the level must not switch it off.
    pf::Device::setBatteryMonitoringEnabled(true);
    EXPECT_EQ(50.0f, TallyUtil::getBatteryLevel());
    EXPECT_TRUE(pf::Device::isBatteryMonitoringEnabled());  // left as the host set it
}

}  // namespace
