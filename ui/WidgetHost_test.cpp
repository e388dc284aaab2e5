/*
 * Tests WidgetHost by hosting a widget that records what it receives. The tests check the order of
 * life-cycle calls, the window size before and from system version 10.0 (where display modes cap
 * the height), and that openURL answers come from the host's handler while every URL is still
 * recorded.
 */
#include "ui/WidgetHost.h"

#include <gtest/gtest.h>

#include "testing/ui/UiTestSupport.h"

namespace ui {
namespace {

// Records each life-cycle call and each display-mode change it gets. It asks for preferredHeight
// at load, and when switched to compact it asks for exactly the maximum it was given, so the
// host's cap shows up in widgetSize.
class Widget : public ViewController, public WidgetProviding {
public:
    void viewDidLoad() override {
        log.push_back("didLoad");
        setPreferredContentSize({view()->frame().width(), preferredHeight});
    }
    void viewWillAppear(bool) override { log.push_back("willAppear"); }
    void viewDidAppear(bool) override { log.push_back("didAppear"); }
    void viewWillDisappear(bool) override { log.push_back("willDisappear"); }
    EdgeInsets widgetMarginInsetsForProposedMarginInsets(EdgeInsets) override { return {}; }
    void widgetActiveDisplayModeDidChange(WidgetDisplayMode mode, Size maxSize) override {
        modes.emplace_back(mode, maxSize);
        if (mode == WidgetDisplayMode::Compact) setPreferredContentSize(maxSize);
    }
    double preferredHeight = 92;
    std::vector<std::string> log;
    std::vector<std::pair<WidgetDisplayMode, Size>> modes;
};

class WidgetHostTest : public testing::UiTest {};

TEST_F(WidgetHostTest, PlaysTheLifeCycleAndSizesTheWidget) {
    auto widget = std::make_shared<Widget>();
    // 276 lies above the compact cap of 110 and below the expanded cap of 616, so the tests can
    // tell a capped height from an uncapped one.
    widget->preferredHeight = 276;
    WidgetHost host(widget);
    host.appear();
    EXPECT_EQ(widget->log, (std::vector<std::string>{"didLoad", "willAppear", "didAppear"}));
    // Before 10.0 there are no display modes: the preferred height holds.
    EXPECT_FALSE(ExtensionContext::respondsToDisplayModes());
    // No cap applies, so the height is the preferred 276; the width is the window's, which is as
    // wide as the screen.
    EXPECT_EQ(host.widgetSize(), (Size{375, 276}));
    EXPECT_EQ(widget->view()->frame(), Rect(0, 0, 375, 276));
    host.disappear();
    EXPECT_EQ(widget->log.back(), "willDisappear");
}

TEST_F(WidgetHostTest, DisplayModesFromTenOnCapTheHeight) {
    // A device profile with system version 10.3 makes ExtensionContext report display modes, as
    // checked at 126.
    pf::DeviceProfile profile;
    profile.systemVersion = "10.3";
    pf::Device::setProfile(profile);
    auto widget = std::make_shared<Widget>();
    widget->preferredHeight = 276;
    WidgetHost host(widget);
    host.appear();
    EXPECT_TRUE(ExtensionContext::respondsToDisplayModes());
    EXPECT_EQ(host.widgetSize(), (Size{375, 110}));  // compact at most 110
    // With expanded made available and active, a preferred height of 276 stays under the expanded
    // maximum of 616 and is kept.
    host.context()->setWidgetLargestAvailableDisplayMode(WidgetDisplayMode::Expanded);
    host.setActiveDisplayMode(WidgetDisplayMode::Expanded);
    widget->setPreferredContentSize({375, 276});
    EXPECT_EQ(host.widgetSize(), (Size{375, 276}));
    host.setActiveDisplayMode(WidgetDisplayMode::Compact);
    // The widget saw two changes, expanded then compact. The compact one carried 375 by 110, which
    // the widget adopted as its preferred size.
    ASSERT_EQ(widget->modes.size(), 2u);
    EXPECT_EQ(widget->modes[1].second, (Size{375, 110}));
    EXPECT_EQ(host.widgetSize(), (Size{375, 110}));
}

TEST_F(WidgetHostTest, OpeningAURLGoesToTheHostsHandler) {
    auto widget = std::make_shared<Widget>();
    WidgetHost host(widget);
    host.appear();
    std::vector<bool> answers;
    // With no handler set, the answer is false, yet the URL is still recorded: the count of 2 at
    // 149 includes it.
    widget->extensionContext()->openURL("kxiosappl://widget",
                                        [&](bool ok) { answers.push_back(ok); });
    host.setOpenURLHandler([](const std::string& url) { return url == "kxiosappl://widget"; });
    widget->extensionContext()->openURL("kxiosappl://widget",
                                        [&](bool ok) { answers.push_back(ok); });
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
    EXPECT_EQ(host.openedURLs().size(), 2u);
    // The application's own openURL has no handler either: NO.
    EXPECT_FALSE(Application::sharedApplication().openURL("kxiosappl://widget"));
}

}  // namespace
}  // namespace ui
