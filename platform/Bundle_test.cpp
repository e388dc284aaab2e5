/*
 * Tests pf::Bundle against a temporary folder built in SetUp. The folder holds an XML Info.plist,
 * en and de .lproj folders with binary Localizable tables, a German InfoPlist table, a localized
 * image and a plain file at the top. Tests change the device's preferred languages or the main
 * bundle, and TearDown restores both so that state does not leak between tests.
 */
#include "platform/Bundle.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Device.h"
#include "platform/FileManager.h"
#include "platform/PropertyList.h"
#include "testing/TemporaryContainer.h"

namespace {

class BundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.create("kx-bundle"));
        dir_ = folder_.path();
        // XML here and binary, the writePlist default, elsewhere, so both formats are read.
        writePlist(dir_ + "/Info.plist",
                   pf::Value::makeDictionary({{"CFBundleIdentifier", "com.kx.widget"},
                                              {"CFBundleShortVersionString", "2.1"},
                                              {"CFBundleVersion", "210"},
                                              {"CFBundleExecutable", "Widget"},
                                              {"CFBundleDisplayName", "Widget"},
                                              {"CFBundleDevelopmentRegion", "en"}}),
                   pf::plist::Format::XML);
        ASSERT_TRUE(pf::FileManager::createDirectory(dir_ + "/en.lproj"));
        ASSERT_TRUE(pf::FileManager::createDirectory(dir_ + "/de.lproj"));
        writePlist(dir_ + "/en.lproj/Localizable.strings",
                   pf::Value::makeDictionary({{"OFF", "Off"}}));
        writePlist(dir_ + "/de.lproj/Localizable.strings",
                   pf::Value::makeDictionary({{"OFF", "Aus"}}));
        // Only de has an InfoPlist table, so the display name changes only for German.
        writePlist(dir_ + "/de.lproj/InfoPlist.strings",
                   pf::Value::makeDictionary({{"CFBundleDisplayName", "Widget DE"}}));
        // tile.jpg exists only under de.lproj, while model.momd sits at the top and also serves as
        // a plain file that is neither a plist dictionary nor a folder.
        ASSERT_TRUE(pf::FileManager::writeFileAtomically(dir_ + "/de.lproj/tile.jpg", "x"));
        ASSERT_TRUE(pf::FileManager::writeFileAtomically(dir_ + "/model.momd", "x"));
    }
    void TearDown() override {
        pf::Device::resetForTesting();
        pf::Bundle::setMainBundle(nullptr);
    }
    static void writePlist(const std::string& path, const pf::Value& value,
                           pf::plist::Format format = pf::plist::Format::Binary) {
        auto bytes = pf::plist::write(value, format);
        // An ASSERT in a helper returns from the helper only, not from the calling test.
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(pf::FileManager::writeFileAtomically(path, *bytes));
    }
    kxtest::TemporaryContainer folder_;
    std::string dir_;
};

TEST_F(BundleTest, ReadsInfoPlistValues) {
    auto bundle = pf::Bundle::bundleWithPath(dir_);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundleIdentifier(), "com.kx.widget");
    EXPECT_EQ(bundle->shortVersionString(), "2.1");
    EXPECT_EQ(bundle->buildVersion(), "210");
    EXPECT_EQ(bundle->executableName(), "Widget");
    // Not the main bundle, so the path is built from the folder and CFBundleExecutable.
    EXPECT_EQ(bundle->executablePath(), dir_ + "/Widget");
    EXPECT_FALSE(bundle->objectForInfoDictionaryKey("UIBackgroundModes"));

    // Values set by the host replace the file's.
    bundle->setInfoDictionary(pf::Value::makeDictionary({{"CFBundleVersion", 7}}));
    EXPECT_FALSE(bundle->buildVersion());  // not a string
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleVersion"), pf::Value(7));

    // Or with those of another file; a file that is no dictionary changes nothing.
    EXPECT_TRUE(bundle->loadInfoDictionaryFromFile(dir_ + "/Info.plist"));
    EXPECT_EQ(bundle->buildVersion(), "210");
    // model.momd holds "x", which does not parse as a property list.
    EXPECT_FALSE(bundle->loadInfoDictionaryFromFile(dir_ + "/model.momd"));
    EXPECT_EQ(bundle->buildVersion(), "210");

    EXPECT_FALSE(pf::Bundle::bundleWithPath(dir_ + "/missing"));
    EXPECT_FALSE(pf::Bundle::bundleWithPath(dir_ + "/model.momd"));  // a file, not a folder
}

TEST_F(BundleTest, LooksUpStringsInPreferredLocalizationWithFallbackToKey) {
    struct Case {
        std::vector<std::string> languages;
        const char* off;
        const char* displayName;
    } cases[] = {
        {{"de-DE", "en"}, "Aus", "Widget DE"},
        {{"fr"}, "Off", "Widget"},  // no French: the development region
        {{"en"}, "Off", "Widget"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.languages.front());
        auto profile = pf::Device::profile();
        profile.preferredLanguages = c.languages;
        pf::Device::setProfile(profile);
        // A fresh bundle for each case, because loaded tables are cached per bundle and would keep
        // the previous language.
        auto bundle = pf::Bundle::bundleWithPath(dir_);
        EXPECT_EQ(bundle->localizedStringForKey("OFF", "", ""), c.off);
        EXPECT_EQ(*bundle->localizedInfoDictionary().find("CFBundleDisplayName")->string(),
                  c.displayName);
        EXPECT_EQ(bundle->localizedStringForKey("Missing", "", ""), "Missing");
        EXPECT_EQ(bundle->localizedStringForKey("Missing", "fallback", ""), "fallback");
        // An unknown table is cached as empty, so the key itself comes back.
        EXPECT_EQ(bundle->localizedStringForKey("OFF", "", "NoSuchTable"), "OFF");
    }
    auto bundle = pf::Bundle::bundleWithPath(dir_);
    // A set table needs no file on disk.
    bundle->setStringsTable("ReporterSDK", {{"Title", pf::Value("Send report")}});
    EXPECT_EQ(bundle->localizedStringForKey("Title", "", "ReporterSDK"), "Send report");
}

TEST_F(BundleTest, FindsResourcesAndRefusesEscapingNames) {
    auto profile = pf::Device::profile();
    profile.preferredLanguages = {"de"};
    pf::Device::setProfile(profile);
    auto bundle = pf::Bundle::bundleWithPath(dir_);
    EXPECT_EQ(bundle->pathForResource("model", "momd"), dir_ + "/model.momd");
    // Found only through the preferred de.lproj, since there is no copy at the top.
    EXPECT_EQ(bundle->pathForResource("tile", "jpg"), dir_ + "/de.lproj/tile.jpg");
    EXPECT_FALSE(bundle->pathForResource("embedded", "mobileprovision"));
    // Refused by the ".." check before any file lookup.
    EXPECT_FALSE(bundle->pathForResource("../Info", "plist"));
}

TEST_F(BundleTest, MainBundleIsInstalledByTheHost) {
    auto main = pf::Bundle::mainBundle();
    ASSERT_TRUE(main);
    // Expects the default main bundle, whose executable name falls back to the process name.
    EXPECT_EQ(main->executableName(), "Bundle_test");
    EXPECT_TRUE(main->executablePath()->ends_with("/Bundle_test"));

    pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>(
        dir_, pf::Value::makeDictionary({{"CFBundleIdentifier", "com.kx.host"}})));
    EXPECT_EQ(pf::Bundle::mainBundle()->bundleIdentifier(), "com.kx.host");
    // Null reverts to a default main bundle, rebuilt on the next mainBundle call.
    pf::Bundle::setMainBundle(nullptr);
    EXPECT_EQ(pf::Bundle::mainBundle()->executableName(), "Bundle_test");
}

}  // namespace
