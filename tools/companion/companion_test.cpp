/*
 * Tests the built companion program end to end. Each test runs it as a child process against a
 * fresh temporary container, then opens that container in-process as the widget does, through
 * VNTExtensionService, and checks what was stored. The stored data covers settings, encrypted
 * tokens, scenes, JPEG tiles, file modes and the bridge scenes written to an emulated or scripted
 * bridge. Output checks read standard output and error as one string.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Device.h"
#include "platform/FileManager.h"
#include "platform/Json.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "testing/BridgeEmulator.h"
#include "testing/FakeBridge.h"
#include "testing/TemporaryContainer.h"
#include "ui/cairo/ImageCodecs.h"
#include "widget/VNTExtensionService.h"
#include "widget/VNTExtensionWidgetService.h"
#include "widget/WidgetLight.h"
#include "widget/WidgetScene.h"

namespace {

// The exit status stays -1 unless a run fills it in from the process's exit code.
struct CompanionRun {
    int status = -1;
    std::string output;  // standard output and error together
};

// Runs the companion with the arguments and extra environment, capturing what it prints.
CompanionRun runCompanion(std::vector<std::string> arguments,
                          std::vector<std::string> environment = {}) {
    // The companion binary's path, KX_COMPANION, becomes argv[0], so callers pass only the
    // companion's own arguments.
    arguments.insert(arguments.begin(), KX_COMPANION);
    pf::SpawnOptions options;
    options.extraEnvironment = std::move(environment);
    const pf::ProcessRun ran = pf::runProcess(arguments, options);
    return CompanionRun{ran.exitCode, ran.output};
}

// Keeps only the permission bits, for example 0600. A path that cannot be stat'ed yields 0, so a
// missing file fails any 0600 or 0700 check rather than passing it.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// SetUp only picks the container's path inside the fresh folder. The companion's own startup
// creates the directory, so a test can check the mode it gets.
class CompanionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.create("kx-companion"));
        container_ = folder_.path() + "/container";
    }
    // Resets the defaults and device singletons so the next test does not see values cached from
    // this test's container.
    void TearDown() override {
        pf::UserDefaults::resetForTesting();
        pf::Device::resetForTesting();
        folder_.remove();
    }
    // Reads the container as the widget does.
    void openAsWidget() {
        // Points the file manager at the container the child wrote, then drops the cached defaults
        // and device state so the next service reads them from disk.
        pf::FileManager::setContainerDirectory(container_);
        pf::UserDefaults::resetForTesting();
        pf::Device::resetForTesting();
    }

    kxtest::TemporaryContainer folder_;
    std::string container_;
};

constexpr const char* kToken = "Ax9-secret-access-token";
constexpr const char* kRefresh = "Rf7-secret-refresh-token";

TEST_F(CompanionTest, SeededContainerReadsBackThroughTheWidgetsService) {
    // Tokens go in through the environment only; the command line carries the bridge address.
    CompanionRun seed =
        runCompanion({"--container", container_, "seed", "--bridge-ip", "127.0.0.1:4711"},
                     {std::string("KX_PORTAL_TOKEN=") + kToken,
                      std::string("KX_PORTAL_REFRESH_TOKEN=") + kRefresh});
    ASSERT_EQ(seed.status, 0) << seed.output;
    CompanionRun shown = runCompanion({"--container", container_, "show"});
    ASSERT_EQ(shown.status, 0) << shown.output;
    // Neither the seed run nor the show run may print either token anywhere in its output.
    for (const CompanionRun* run : {&seed, &shown}) {
        EXPECT_EQ(run->output.find(kToken), std::string::npos) << run->output;
        EXPECT_EQ(run->output.find(kRefresh), std::string::npos) << run->output;
    }
    // Show masks each token as asterisks but prints the bridge address as given.
    EXPECT_NE(shown.output.find("********"), std::string::npos);
    EXPECT_NE(shown.output.find("127.0.0.1:4711"), std::string::npos);

    openAsWidget();
    VNTExtensionService widget;
    EXPECT_EQ(widget.portalToken(), kToken);
    EXPECT_EQ(widget.portalRefreshToken(), kRefresh);
    EXPECT_EQ(widget.bridgeIpAddress(), "127.0.0.1:4711");
    // The username was never passed, so it comes from the seed's defaults.
    EXPECT_EQ(widget.bridgeUsername(), "kxtestuser");
    auto scenes = widget.scenes();
    ASSERT_TRUE(scenes);
    // With no --scenes file, seed stores the demo set of six: index 4 is a light recipe and index
    // 5 is the all-off scene.
    ASSERT_EQ(scenes->size(), 6u);
    EXPECT_EQ((*scenes)[0]->name(), "Relax");
    EXPECT_EQ((*scenes)[0]->lights().size(), 3u);
    EXPECT_TRUE((*scenes)[4]->isLightRecipe());
    EXPECT_TRUE((*scenes)[5]->isAllOffScene());

    std::string shared = *VNTExtensionService::sharedSpaceDirectory();
    // Each scene needs a tile named after its identifier that decodes as JPEG at scale 2 and is
    // readable by its owner only (0600).
    for (const auto& scene : *scenes) {
        std::string tile = shared + "/" + *scene->identifier() + ".jpg";
        SCOPED_TRACE(tile);
        auto bytes = pf::FileManager::readFile(tile);
        ASSERT_TRUE(bytes);
        EXPECT_TRUE(ui::cairo::decodeJPEG(bytes->data(), bytes->size(), 2));
        EXPECT_EQ(modeOf(tile), 0600u);
    }
    // The all-off tile is drawn without the widget's white frame: its own light edge and a
    // mid-grey fill stand apart from the dark (0.16) and the light (0.93) widget background.
    auto bytes = pf::FileManager::readFile(shared + "/demo-all-off.jpg");
    ASSERT_TRUE(bytes);
    auto allOff = ui::cairo::decodeJPEG(bytes->data(), bytes->size(), 2);
    ASSERT_TRUE(allOff);
    // Takes the green byte and scales it to 0..1. A pixel of 0xff808080 has green 0x80 = 128,
    // giving 128 / 255 ≈ 0.50.
    auto grey = [&](int x, int y) { return (allOff->pixelAt(x, y) >> 8 & 0xff) / 255.0; };
    // Two pixels in from the left edge at mid height is taken as the tile's own light edge.
    EXPECT_GT(grey(2, allOff->pixelHeight() / 2), 0.8);  // the edge
    const double fill = grey(allOff->pixelWidth() / 4, allOff->pixelHeight() * 3 / 4);
    // The fill must lie between 0.31 and 0.63, at least 0.15 above the dark background and 0.3
    // below the light one.
    EXPECT_GT(fill, 0.16 + 0.15);
    EXPECT_LT(fill, 0.93 - 0.3);
    // Directories must be 0700; the scene store and the defaults file must be 0600.
    EXPECT_EQ(modeOf(container_), 0700u);
    EXPECT_EQ(modeOf(shared), 0700u);
    EXPECT_EQ(modeOf(shared + "/QoraWidget.sqlite"), 0600u);
    EXPECT_EQ(modeOf(widget.userDefaults()->filePath()), 0600u);
}

TEST_F(CompanionTest, SetsAndRemovesSettings) {
    // Each set is a separate run, so every value has to persist to disk between processes.
    ASSERT_EQ(runCompanion({"--container", container_, "set", "BridgeId", "0a11220a1b2c"}).status,
              0);
    ASSERT_EQ(runCompanion({"--container", container_, "set", "PortalToken", kToken}).status, 0);
    ASSERT_EQ(runCompanion({"--container", container_, "set", "PortalEnvironment", "2"}).status, 0);
    // An unknown key and a non-integer PortalEnvironment both exit nonzero, and neither disturbs
    // the values set before them.
    EXPECT_NE(runCompanion({"--container", container_, "set", "Unknown", "x"}).status, 0);
    EXPECT_NE(runCompanion({"--container", container_, "set", "PortalEnvironment", "two"}).status,
              0);
    openAsWidget();
    {
        VNTExtensionService widget;
        EXPECT_EQ(widget.bridgeId(), "0a11220a1b2c");
        EXPECT_EQ(widget.portalToken(), kToken);
        EXPECT_EQ(widget.portalEnvironment(), 2);
        // The token reads back as a string through the service but sits in the defaults as data.
        EXPECT_TRUE(widget.userDefaults()->dataForKey("PortalToken"));  // stored encrypted
    }
    // The unset happens in another process; the service built afterwards finds no token.
    ASSERT_EQ(runCompanion({"--container", container_, "unset", "PortalToken"}).status, 0);
    VNTExtensionService widget;
    EXPECT_EQ(widget.portalToken(), std::nullopt);
}

TEST_F(CompanionTest, ScenesFromAFileAndRefusedIdentifiers) {
    std::string good = folder_.path() + "/good.json";
    // The identifier holds an apostrophe and double quotes, and the name holds SQL-like text. Both
    // must come back exactly as written.
    ASSERT_TRUE(pf::FileManager::writeFileAtomically(good, std::string(R"([
        {"identifier": "it's \"quoted\"", "name": "Robert'); DROP TABLE WidgetScene;--",
         "sceneType": 0,
         "lights": [{"identifier": "7", "on": 1, "brightness": 10, "ct": 300, "mslGroupId": 3}]}
    ])")));
    CompanionRun run = runCompanion({"--container", container_, "seed", "--scenes", good});
    ASSERT_EQ(run.status, 0) << run.output;

    // Empty, parent-directory and path-separator identifiers must each be refused, because the
    // identifier becomes a tile's file name.
    for (const char* id : {"", "../escape", "a/b", "a\\b", ".."}) {
        SCOPED_TRACE(id);
        std::string bad = folder_.path() + "/bad.json";
        ASSERT_TRUE(pf::FileManager::writeFileAtomically(
            bad, std::string(R"([{"identifier": ")") + (std::string(id) == "a\\b" ? "a\\\\b" : id) +
                     R"(", "name": "x"}])"));
        CompanionRun refused = runCompanion({"--container", container_, "seed", "--scenes", bad});
        EXPECT_NE(refused.status, 0);
        // A refused file exits nonzero, and its message names the identifier.
        EXPECT_NE(refused.output.find("identifier"), std::string::npos) << refused.output;
    }
    // No tile may appear under the name that "../escape" would have produced.
    EXPECT_FALSE(pf::FileManager::fileExists(container_ + "/Shared/AppGroup/escape.jpg"));

    openAsWidget();
    VNTExtensionService widget;
    auto scenes = widget.scenes();
    ASSERT_TRUE(scenes);
    // The store still holds the one scene from good.json, so a refused file is rejected before
    // anything is written.
    ASSERT_EQ(scenes->size(), 1u);  // the refused seeds changed nothing
    EXPECT_EQ((*scenes)[0]->identifier(), "it's \"quoted\"");
    EXPECT_EQ((*scenes)[0]->name(), "Robert'); DROP TABLE WidgetScene;--");
    ASSERT_EQ((*scenes)[0]->lights().size(), 1u);
    EXPECT_EQ((*scenes)[0]->lights()[0]->mslGroupId(), 3);
    EXPECT_EQ((*scenes)[0]->lights()[0]->on(), true);
}

// The bridge scenes the widget recalls: "<id>-on-0" with each light's stored state,
// "<tag>-off-0" switching them off; none for the all-off scene.
TEST_F(CompanionTest, StoresEachScenesBridgeScenes) {
    // The emulator serves a bridge at its own address, and seed points the container there.
    kxtest::BridgeEmulator bridge;
    ASSERT_EQ(
        runCompanion({"--container", container_, "seed", "--bridge-ip", bridge.address()}).status,
        0);
    CompanionRun stored = runCompanion({"--container", container_, "--store-bridge-scenes"});
    ASSERT_EQ(stored.status, 0) << stored.output;

    const std::string tag =
        *VNTExtensionWidgetService::sceneTagForOffSceneWithLights({"1", "2", "3"});
    const std::vector<std::string> expected = {tag + "-off-0",       "demo-concentrate-on-0",
                                               "demo-energize-on-0", "demo-reading-on-0",
                                               "demo-relax-on-0",    "demo-sunset-on-0"};
    EXPECT_EQ(bridge.sceneIds(), expected);
    struct Case {
        const char* scene;
        const char* light;
        const char* json;
    };
    // Each case lists the JSON the companion must have sent for one light of one scene.
    const Case cases[] = {
        {"demo-relax-on-0", "1", R"({"bri":144,"ct":447,"on":true})"},
        // Off: the colour kept, no brightness sent.
        {"demo-reading-on-0", "2", R"({"ct":346,"on":false})"},
        // A light recipe without ct: its colour point.
        {"demo-sunset-on-0", "3", R"({"bri":90,"on":true,"xy":[0.4925,0.232]})"},
        {"off", "2", R"({"on":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scene) + " " + c.light);
        // The placeholder "off" stands for the shared off scene, whose identifier is only known at
        // run time.
        const std::string scene = std::string(c.scene) == "off" ? tag + "-off-0" : c.scene;
        auto state = bridge.sceneLightState(scene, c.light);
        ASSERT_TRUE(state);
        // The bridge keeps what it captured at the scene's PUT beside what was sent.
        auto sent = pf::json::read(c.json);
        ASSERT_TRUE(sent && sent->dictionary());
        // Every key that was sent must be kept with an equal value; other keys the bridge captured
        // are allowed.
        for (const auto& [key, value] : *sent->dictionary()) {
            auto kept = state->find(key);
            ASSERT_NE(kept, state->end()) << key;
            EXPECT_EQ(kept->second, value) << key;
        }
        // When no brightness was sent, the scene keeps the light's current brightness, which the
        // bridge captured at the PUT.
        if (!sent->find("bri")) {
            EXPECT_EQ(state->at("bri"), bridge.lightState(c.light)->at("bri"));  // not sent
        }
    }

    // With the bridge down, the store fails with exit status 1 and names scene demo-relax-on-0 in
    // its output.
    bridge.setMode(kxtest::BridgeEmulator::Mode::Down);
    CompanionRun down = runCompanion({"--container", container_, "--store-bridge-scenes"});
    EXPECT_EQ(down.status, 1);
    EXPECT_NE(down.output.find("scene demo-relax-on-0"), std::string::npos) << down.output;
}

// A bridge that creates scenes only under names of its own refuses the PUT of a new one: the
// failure carries the bridge's error type and description, and says what that means.
TEST_F(CompanionTest, ARefusedSceneSaysWhatTheBridgeAnswered) {
    kxtest::FakeBridge bridge;
    // Every request not matched below gets a plain success reply.
    bridge.setFallback(kxtest::FakeReply::json(R"([{"success":{}}])"));
    // Only this scene's PUT is refused, with error type 3.
    bridge.on("PUT", "/api/kxtestuser/scenes/demo-relax-on-0",
              kxtest::FakeReply::json(R"([{"error":{"type":3,"address":"/scenes/demo-relax-on-0",)"
                                      R"("description":"resource, /scenes/demo-relax-on-0, )"
                                      R"(not available"}}])"));
    // A light state under a different scene is refused separately, with error type 7.
    bridge.on(
        "PUT", "/api/kxtestuser/scenes/demo-energize-on-0/lights/2/state",
        kxtest::FakeReply::json(R"([{"error":{"type":7,)"
                                R"("address":"/scenes/demo-energize-on-0/lights/2/state/bri",)"
                                R"("description":"invalid value, 999, for parameter, bri"}}])"));
    ASSERT_EQ(
        runCompanion({"--container", container_, "seed", "--bridge-ip", bridge.address()}).status,
        0);
    CompanionRun stored = runCompanion({"--container", container_, "--store-bridge-scenes"});
    // Exit status 1, with the scene's message carrying the added explanation and the light's
    // message carrying none.
    EXPECT_EQ(stored.status, 1);
    EXPECT_NE(stored.output.find(
                  "companion: scene demo-relax-on-0: the bridge answered error type 3, "
                  "\"resource, /scenes/demo-relax-on-0, not available\", at "
                  "/scenes/demo-relax-on-0 (this bridge will not create a scene under a chosen "
                  "name by PUT)\n"),
              std::string::npos)
        << stored.output;
    // A light state's refusal is not a refused scene.
    EXPECT_NE(stored.output.find("companion: light 2 of scene demo-energize-on-0: the bridge "
                                 "answered error type 7, \"invalid value, 999, for parameter, "
                                 "bri\", at /scenes/demo-energize-on-0/lights/2/state/bri\n"),
              std::string::npos)
        << stored.output;
    EXPECT_EQ(stored.output.find("error 100"), std::string::npos) << stored.output;
}

}  // namespace
