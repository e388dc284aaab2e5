// The widget from end to end, as the operating system would run it: a seeded container, the
// bridge and the portal up, the host playing scripts on the virtual clock.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "platform/Keychain.h"
#include "platform/Process.h"
#include "platform/ScopedFd.h"
#include "platform/UserDefaults.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "sdk/Http/KXTrustedCertificateStore.h"
#include "sdk/LocalAuthentication/KXPortalConfig.h"
#include "sdk/model/KXDevice.h"
#include "testing/BridgeEmulator.h"
#include "testing/FakePortal.h"
#include "testing/TemporaryContainer.h"
#include "testing/widget/WidgetTestSupport.h"
#include "tools/companion/CompanionContainer.h"
#include "tools/widget-host/WidgetHostSession.h"
#include "tools/widget-host/WidgetScript.h"
#include "widget/TodayViewController.h"

namespace {

using kxtest::BridgeEmulator;
using kxtest::FakeReply;

constexpr const char* kBridgeId = "0A1122FFFE0A1B2C";  // the emulator's
constexpr const char* kRecallPath = "/api/kxtestuser/groups/0/action";

// The companion's demo scenes hold three lights each ("1" to "3", the emulator's).

class WidgetEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(container_.create("kx-widget-e2e", "container"));
        pf::UserDefaults::resetForTesting();
        pf::Keychain::resetForTesting();
        KXDevice::resetForTesting();
        KXPortalConfig::sharedInstance()->resetForTesting();
        portal_.enableOAuth("client", "secret");
        portal_.setFallback(FakeReply::json(R"([{"success":{}}])"));
        KXTrustedCertificateStore::sharedInstance()->addCertificate(
            std::string(kxtest::FakePortal::kPattern), portal_.ca().derBase64());
        KXPortalConfig::sharedInstance()->setPortalUrl(portal_.url(""));
        seed();
    }
    void TearDown() override {
        KXBridgeResourcesWriter::waitUntilStored();
        KXPortalConfig::sharedInstance()->resetForTesting();
        container_.remove();
    }
    // What the companion stores: the bridge, the portal tokens and six scenes (the last one
    // the all-off scene) in the container, and their bridge scenes on the emulator.
    void seed() {
        tokens_ = portal_.issueTokens(kBridgeId);
        companion::BridgeSettings settings;
        settings.ipAddress = bridge_.address();
        settings.portalToken = tokens_.accessToken;
        settings.portalRefreshToken = tokens_.refreshToken;
        ASSERT_EQ(companion::seedContainer(settings, companion::demoScenes()), std::nullopt);
        EXPECT_EQ(companion::storeBridgeScenes(std::chrono::seconds(10)),
                  std::vector<std::string>{});
        // Five "-on-0" scenes; their lights are the same three, so one "-off-0" serves all.
        EXPECT_EQ(bridge_.sceneIds().size(), 6u);
        storeRequests_ = bridge_.requests().size();
    }
    bool run(widgethost::WidgetHostSession& session, const std::string& script) {
        widgethost::WidgetScript runner(session, out_);
        runner.setOutputDirectory(container_.path());
        return runner.run(script);
    }
    // The widget's requests to the bridge (after the companion's).
    std::vector<std::string> recalls() const {
        std::vector<std::string> lines;
        auto requests = bridge_.requests();
        for (std::size_t i = storeRequests_; i < requests.size(); ++i) {
            lines.push_back(requests[i].path + " " + widgettest::compactJson(requests[i].body));
        }
        return lines;
    }
    std::optional<std::int64_t> lightValue(const char* light, const char* key) const {
        auto state = bridge_.lightState(light);
        if (!state) return std::nullopt;
        auto value = state->find(key);
        if (value == state->end()) return std::nullopt;
        return value->second.integerValue();
    }
    std::size_t bearerPuts() const {
        std::size_t count = 0;
        for (const auto& r : portal_.requests()) {
            if (r.method == "PUT" && r.header("Authorization") == "Bearer " + tokens_.accessToken)
                ++count;
        }
        return count;
    }

    kxtest::TemporaryContainer container_;
    BridgeEmulator bridge_;
    std::size_t storeRequests_ = 0;
    kxtest::FakePortal portal_;
    kxtest::FakePortal::Tokens tokens_;
    std::ostringstream out_;
};

TEST_F(WidgetEndToEndTest, ATourOfTheWidget) {
    widgethost::SessionOptions options;
    options.deviceModel = "iPhone7,2";
    widgethost::WidgetHostSession session(options, out_);
    ASSERT_TRUE(session.isReady()) << session.error();
    EXPECT_EQ(session.host().widgetSize().height, 276);
    const std::string start = session.dump();
    std::size_t tiles = 0;
    for (auto at = start.find("VNTWidgetSceneCollectionViewCell"); at != std::string::npos;
         at = start.find("VNTWidgetSceneCollectionViewCell", at + 1)) {
        ++tiles;
    }
    EXPECT_EQ(tiles, 6u);

    // A tap recalls the scene the companion stored, which sets the lights; a tap on the
    // marked tile recalls its off scene.
    ASSERT_TRUE(run(session, "tap 1\nwait-idle")) << out_.str();
    ASSERT_EQ(recalls().size(), 1u);
    EXPECT_EQ(recalls()[0], std::string(kRecallPath) + R"( {"scene":"demo-relax-on-0"})");
    EXPECT_EQ(bridge_.recalledScenes().back(), "demo-relax-on-0");
    for (const char* light : {"1", "2", "3"}) {
        SCOPED_TRACE(light);
        EXPECT_EQ(lightValue(light, "on"), 1);
        EXPECT_EQ(lightValue(light, "bri"), 144);
        EXPECT_EQ(lightValue(light, "ct"), 447);
    }
    EXPECT_EQ(session.controller()->activatedSceneIndexPath(),
              ui::IndexPath::indexPathForItem(0, 0));
    ASSERT_TRUE(run(session, "tap 1\nwait-idle")) << out_.str();
    ASSERT_EQ(recalls().size(), 2u);
    const std::string off = bridge_.recalledScenes().back();
    ASSERT_EQ(off.size(), std::string("123456789-off-0").size()) << off;
    EXPECT_EQ(off.find_first_not_of("0123456789abcdef"), 9u) << off;
    EXPECT_EQ(off.substr(9), "-off-0");
    EXPECT_EQ(recalls()[1], std::string(kRecallPath) + R"( {"scene":")" + off + R"("})");
    for (const char* light : {"1", "2", "3"}) EXPECT_EQ(lightValue(light, "on"), 0) << light;
    EXPECT_FALSE(session.controller()->activatedSceneIndexPath());

    // A silent bridge: after 2 s the lights go through the portal.
    bridge_.setMode(BridgeEmulator::Mode::Silent);
    ASSERT_TRUE(run(session, "tap 2\nadvance 1.9")) << out_.str();
    EXPECT_EQ(bearerPuts(), 0u);
    ASSERT_TRUE(run(session, "advance 0.1\nwait-idle")) << out_.str();
    EXPECT_EQ(bearerPuts(), 3u);
    EXPECT_EQ(session.controller()->activatedSceneIndexPath(),
              ui::IndexPath::indexPathForItem(1, 0));

    // Both down: the toast, for 3 s.
    bridge_.setMode(BridgeEmulator::Mode::Down);
    portal_.stop();
    ASSERT_TRUE(run(session, "tap 3\nwait-idle\ndump")) << out_.str();
    EXPECT_NE(session.dump().find("text=\"No connection to Bridge\""), std::string::npos);
    ASSERT_TRUE(run(session, "advance 2.5")) << out_.str();
    EXPECT_NE(session.dump().find("text=\"No connection to Bridge\""), std::string::npos);
    ASSERT_TRUE(run(session, "advance 0.8")) << out_.str();
    EXPECT_EQ(session.dump().find("text=\"No connection to Bridge\""), std::string::npos);

    // A long press opens the companion app.
    ASSERT_TRUE(run(session, "long-press 4")) << out_.str();
    EXPECT_NE(out_.str().find("opened URL: kxiosappl://widget"), std::string::npos);
    EXPECT_NE(out_.str().find("reporting: Tally logEvent: Widget_LongPressed"), std::string::npos);

    // A frame at the phone's scale.
    ASSERT_TRUE(run(session, "png tour.png")) << out_.str();
    std::ifstream png(container_.path() + "/tour.png", std::ios::binary);
    std::string header(24, '\0');
    ASSERT_TRUE(png.read(header.data(), 24));
    auto be32 = [&](int at) {
        return (static_cast<unsigned char>(header[at]) << 24) |
               (static_cast<unsigned char>(header[at + 1]) << 16) |
               (static_cast<unsigned char>(header[at + 2]) << 8) |
               static_cast<unsigned char>(header[at + 3]);
    };
    EXPECT_EQ(header.substr(1, 3), "PNG");
    EXPECT_EQ(be32(16), 750u);  // 375 points at scale 2
    EXPECT_EQ(be32(20), 552u);  // 276 points
}

TEST_F(WidgetEndToEndTest, ScriptErrorsStopTheScript) {
    widgethost::WidgetHostSession session({}, out_);
    ASSERT_TRUE(session.isReady()) << session.error();
    EXPECT_FALSE(run(session, "dump\nfly away\ntap 1"));
    EXPECT_NE(out_.str().find("script error: line 2: unknown command fly"), std::string::npos);
    EXPECT_TRUE(recalls().empty());
    EXPECT_FALSE(run(session, "tap 9"));
    EXPECT_FALSE(run(session, "advance soon"));
    widgethost::SessionOptions nokia;
    nokia.deviceModel = "Nokia3310";
    widgethost::WidgetHostSession unknown(nokia, out_);
    EXPECT_FALSE(unknown.isReady());
}

// The built program: a script from a file, its output on a pipe, its exit status.
TEST_F(WidgetEndToEndTest, TheProgramRunsAScript) {
    const std::string script = container_.path() + "/tour.script";
    std::ofstream(script) << "tap 1\nwait-idle\nlong-press 2\npng frame.png\n";
    const std::string output = container_.path() + "/out.txt";
    const std::string program = std::string(KX_TEST_BINARY_DIR) + "/widget-host";
    std::vector<std::string> args = {
        program,     "--container",    container_.path() + "/container", "--script", script,
        "--png-dir", container_.path()};
    // Each run writes its standard output to `output`, from the start.
    auto start = [&] {
        pf::ScopedFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!out) return pid_t{-1};
        pf::SpawnOptions options;
        options.standardOutput = out.get();
        return pf::spawnProcess(args, options);
    };
    pid_t pid = start();
    ASSERT_GT(pid, 0);
    int status = 0;
    // The program's requests are served by this process's bridge while it runs.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        ASSERT_TRUE(bridge_.waitForRequests(0, std::chrono::milliseconds(20)));
    }
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_TRUE(WIFEXITED(status)) << text.str();
    EXPECT_EQ(WEXITSTATUS(status), 0) << text.str();
    EXPECT_NE(text.str().find("opened URL: kxiosappl://widget"), std::string::npos);
    ASSERT_EQ(recalls().size(), 1u);
    EXPECT_EQ(recalls()[0], std::string(kRecallPath) + R"( {"scene":"demo-relax-on-0"})");
    EXPECT_EQ(lightValue("1", "bri"), 144);
    EXPECT_TRUE(std::ifstream(container_.path() + "/frame.png").good());

    // A script error: exit status 1.
    std::ofstream(script) << "tap 42\n";
    pid = start();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
