/*
 * Checks the device-kind functions against profiles installed with pf::Device::setProfile,
 * including the scene limit that VNTExtensionService derives from them. Each test resets the
 * profile when it finishes, so later tests see the default device.
 */
#include "widget/DeviceType.h"

#include <gtest/gtest.h>

#include "platform/Device.h"
#include "widget/VNTExtensionService.h"

namespace {

TEST(DeviceTypeTest, ModelsAndSimulatorsGiveTheSceneLimit) {
    using Idiom = pf::UserInterfaceIdiom;
    // One row per profile. The inputs are the model text, idiom, system version and native pixel
    // size; the expected outputs are isiPhone6, isiPhone6Plus and the scene limit.
    struct Case {
        const char* model;
        Idiom idiom;
        const char* system;
        pf::Size native;
        bool iPhone6;
        bool iPhone6Plus;
        int limit;
    };
    // A simulator below 8.0 falls back to the model test, which "x86_64" never passes. So the 7.1
    // row expects false for both models despite its 750 x 1334 screen.
    const Case cases[] = {
        {"iPhone7,2", Idiom::Phone, "9.3", {750, 1334}, true, false, 10},
        {"iPhone8,1", Idiom::Phone, "9.3", {750, 1334}, true, false, 10},
        {"iPhone7,1", Idiom::Phone, "9.3", {1242, 2208}, false, true, 10},
        {"iPhone8,2", Idiom::Phone, "9.3", {1242, 2208}, false, true, 10},
        // Any other model text is neither, whatever its screen.
        {"iPhone6,1", Idiom::Phone, "9.3", {750, 1334}, false, false, 8},
        {"iPhone9,1", Idiom::Phone, "10.0", {750, 1334}, false, false, 8},
        {"iPad4,1", Idiom::Pad, "9.3", {1536, 2048}, false, false, 16},
        {"AppleTV5,3", Idiom::Unspecified, "9.3", {1920, 1080}, false, false, 0},
        // Simulators from 8.0 on are told apart by their native screen size.
        {"x86_64", Idiom::Phone, "9.3", {750, 1334}, true, false, 10},
        {"i368", Idiom::Phone, "8.0", {1242, 2208}, false, true, 10},
        {"x86_64", Idiom::Phone, "10.2", {640, 1136}, false, false, 8},
        {"x86_64", Idiom::Phone, "7.1", {750, 1334}, false, false, 8},
        {"x86_64", Idiom::Pad, "9.3", {1536, 2048}, false, false, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.system);
        // Each row starts from a fresh profile, so any field the row does not set keeps
        // DeviceProfile's default rather than the previous row's value.
        pf::DeviceProfile profile;
        profile.modelIdentifier = c.model;
        profile.userInterfaceIdiom = c.idiom;
        profile.systemVersion = c.system;
        profile.nativeScreenSize = c.native;
        pf::Device::setProfile(profile);
        EXPECT_EQ(platform(), c.model);
        EXPECT_EQ(isiPhone6(), c.iPhone6);
        EXPECT_EQ(isiPhone6Plus(), c.iPhone6Plus);
        EXPECT_EQ(VNTExtensionService::widgetSceneLimit(), c.limit);
    }
    pf::Device::resetForTesting();
}

TEST(DeviceTypeTest, KindsAndScreenHeight) {
    pf::DeviceProfile profile;
    pf::Device::setProfile(profile);  // the default: an iPhone 6, 667 points high
    EXPECT_TRUE(isiPhone());
    EXPECT_FALSE(isiPad());
    EXPECT_FALSE(isSimulator());
    EXPECT_TRUE(isWideScreeniPhone());
    // 480 points is below the 568-point threshold, so the phone no longer counts as wide-screen.
    profile.screenSize = {320, 480};
    pf::Device::setProfile(profile);
    EXPECT_FALSE(isWideScreeniPhone());
    // With the tablet idiom, isWideScreeniPhone is false whatever the screen height.
    profile.userInterfaceIdiom = pf::UserInterfaceIdiom::Pad;
    profile.screenSize = {768, 1024};
    pf::Device::setProfile(profile);
    EXPECT_TRUE(isiPad());
    EXPECT_FALSE(isiPhone());
    EXPECT_FALSE(isWideScreeniPhone());
    pf::Device::resetForTesting();
}

}  // namespace
