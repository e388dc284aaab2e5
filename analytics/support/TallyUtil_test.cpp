/*
 * Tests the utility functions that need no UI. They cover version parsing, the hardware address,
 * number clamping, byte search, text repair, URL helpers, hashes and identifiers, the keychain
 * wrapper and opt-out, cookies, file archiving, device facts, and readings taken from proc files
 * under a chosen system root. Each test gets a fresh temporary container, with the keychain,
 * device profile, utility state and global settings reset before and after it. This keeps cookies,
 * opt-out flags and profiles from carrying over between tests. useSystemVersion installs a profile
 * holding only the version and resets the utility, and tests that use a system root set it again
 * after each version change.
 */
#include "analytics/support/TallyUtil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "analytics/support/TallyGlobalVariableStorage.h"
#include "analytics/support/TallyKeychainWrapper.h"
#include "analytics/support/TallySystemStats.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Device.h"
#include "platform/FileManager.h"
#include "platform/Keychain.h"
#include "platform/Text.h"
#include "testing/TemporaryContainer.h"

namespace {

class TallyUtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT inside SetUp stops the test when the container cannot be created.
        ASSERT_TRUE(container_.create("tally-util", "container"));
        pf::Keychain::resetForTesting();
        pf::Device::resetForTesting();
        TallyUtil::resetForTesting();
        // The global settings are cleared so that values written by an earlier test are not seen.
        TallyGlobalVariableStorage::cleanup();
    }
    void TearDown() override {
        TallyGlobalVariableStorage::cleanup();
        TallyUtil::resetForTesting();
        pf::Device::resetForTesting();
        pf::Bundle::setMainBundle(nullptr);
        pf::Keychain::resetForTesting();
    }
    void useSystemVersion(const std::string& version) {
        pf::DeviceProfile profile;
        profile.systemVersion = version;
        pf::Device::setProfile(profile);
        // The utility is reset after every profile change so that its answers follow the new
        // version.
        TallyUtil::resetForTesting();
    }

    kxtest::TemporaryContainer container_;
};

TEST_F(TallyUtilTest, SystemVersionIntegerFromTheDeviceProfile) {
    // Each version part fills two decimal digits, so "8.1.2" gives 8·10000 + 1·100 + 2 = 80102.
    // Missing parts count as 0, a fourth part is ignored, and an empty version gives 0.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"8.1.2", 80102},     {"10.2", 100200}, {"9.3", 90300}, {"12.4.1", 120401},
        {"12.4.1.7", 120401}, {"7", 70000},     {"", 0},
    };
    for (const auto& [version, expected] : cases) {
        SCOPED_TRACE(version);
        useSystemVersion(version);
        EXPECT_EQ(expected, TallyUtil::getSystemVersionAsAnInteger());
    }
}

TEST_F(TallyUtilTest, HardwareAddressIdentifierOnlyBeforeSeven) {
    const std::string root = container_.path() + "/root";
    // Builds a system root holding one interface's address file, written in lowercase with a
    // trailing newline.
    std::filesystem::create_directories(root + "/sys/class/net/en0");
    std::ofstream(root + "/sys/class/net/en0/address") << "0a:1b:2c:3d:4e:5f\n";
    TallyUtil::setSystemRootForTesting(root);

    useSystemVersion("6.1");
    TallyUtil::setSystemRootForTesting(root);
    // The address comes back in uppercase, without the newline.
    EXPECT_EQ("0A:1B:2C:3D:4E:5F", TallyUtil::MACString().value_or(""));
    const std::string text = "0A:1B:2C:3D:4E:5F";
    // Below version 7 the identifier is hashData over the uppercase address text.
    EXPECT_EQ(TallyUtil::hashData(pf::Data(text.begin(), text.end())), TallyUtil::getMACUID());
    TallyGlobalVariableStorage::sharedInstance()->setMacAddressEnabled(false);
    // With the address switched off in the global settings there is no identifier, even though the
    // address is still readable.
    EXPECT_FALSE(TallyUtil::getMACUID());

    TallyGlobalVariableStorage::sharedInstance()->setMacAddressEnabled(true);
    useSystemVersion("7.0");
    TallyUtil::setSystemRootForTesting(root);
    EXPECT_TRUE(TallyUtil::MACString());
    // From 7.0 on, the address is still read but no identifier is made from it.
    EXPECT_FALSE(TallyUtil::getMACUID());
}

TEST_F(TallyUtilTest, NumberHelpersClampAndTruncate) {
    // Precision is cut to three decimals toward zero, so 52.123987 gives 52.123 and -0.0009 gives
    // 0.0. NaN gives 0. Values of ±1e12 clamp to the 32-bit integer range divided by 1000, which
    // is 2147483647/1000 and -2147483648/1000.
    const std::pair<double, double> precision[] = {
        {52.123987, 52.123}, {-0.0009, 0.0},      {-52.1239, -52.123},
        {std::nan(""), 0.0}, {1e12, 2147483.647}, {-1e12, -2147483.648},
    };
    for (const auto& [in, out] : precision) {
        SCOPED_TRACE(in);
        EXPECT_DOUBLE_EQ(out, TallyUtil::reduceLocationPrecision(in));
    }
    // Wider values saturate at the 32-bit maximum instead of wrapping; 2^40 would otherwise wrap
    // to 0.
    EXPECT_EQ(4294967295u, TallyUtil::uint32FromNSUInteger(1ull << 40));
    EXPECT_EQ(4294967295u, TallyUtil::uint32FromNSUInteger(4294967295u));
    EXPECT_EQ(7u, TallyUtil::uint32FromNSUInteger(7));
    EXPECT_EQ(2147483647, TallyUtil::int32FromNSInteger(1ll << 40));
    // Negative overflow saturates at the minimum. The minimum is written as -2147483647 - 1
    // because 2147483648 does not fit an int.
    EXPECT_EQ(-2147483647 - 1, TallyUtil::int32FromNSInteger(-(1ll << 40)));
}

TEST_F(TallyUtilTest, RangeOfData) {
    const pf::Data hay{1, 2, 3};
    const pf::Data needle{2, 3};
    const pf::Data absent{4};
    const pf::Data longer{1, 2, 3, 4};
    const pf::Data empty;
    // The needle is found at offset 1 with its length of 2. Every miss below, including the null
    // and empty cases, gives (0, 0).
    EXPECT_EQ((TallyByteRange{1, 2}), TallyUtil::tallyRangeOfData(&needle, &hay));
    EXPECT_EQ((TallyByteRange{0, 0}), TallyUtil::tallyRangeOfData(&absent, &hay));
    EXPECT_EQ((TallyByteRange{0, 0}), TallyUtil::tallyRangeOfData(&longer, &hay));
    EXPECT_EQ((TallyByteRange{0, 0}), TallyUtil::tallyRangeOfData(&empty, &hay));
    EXPECT_EQ((TallyByteRange{0, 0}), TallyUtil::tallyRangeOfData(nullptr, &hay));
}

TEST_F(TallyUtilTest, TextIsMadeValidWithReplacementCharacters) {
    // Each pair holds an input and its expected repair. Valid text passes unchanged, two bad bytes
    // give two replacement characters, a cut sequence gives one, and each zero byte gives one. The
    // repaired text must itself pass isValidString.
    const std::pair<std::string, std::string> cases[] = {
        {"plain \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xFF\xFE"
         "b",
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD"},
        {std::string("\0zero\0", 6), "\xEF\xBF\xBDzero\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(valid, TallyUtil::validString(text));
        EXPECT_TRUE(TallyUtil::isValidString(valid));
    }
    // Inside values: every key and text, nested ones too; keys that meet keep the later member.
    pf::Value value = pf::Value::makeDictionary(
        {{"a\xFF", 1},
         {"a\xFE", 2},
         {"list", pf::Value::makeArray({"x\xC3", 3, pf::Value::makeDictionary({{"k", "\x80"}})})}});
    // The value holds bad keys, a bad text in an array and another in a nested dictionary, so
    // every branch of makeValid runs.
    TallyUtil::makeValid(value);
    EXPECT_EQ(
        pf::Value::makeDictionary(
            {{"a\xEF\xBF\xBD", 1},  // from "a\xFF", after "a\xFE"
             {"list", pf::Value::makeArray({"x\xEF\xBF\xBD", 3,
                                            pf::Value::makeDictionary({{"k", "\xEF\xBF\xBD"}})})}}),
        value);
}

TEST_F(TallyUtilTest, UrlTextHelpers) {
    // The reserved "/", "?" and "&" are escaped as well as the space and both bytes of "é".
    EXPECT_EQ("a%20b%2F%3F%26%C3%A9", TallyUtil::encodeToPercentEscapeString("a b/?&\xC3\xA9"));
    // Here only the space and the non-ASCII bytes are escaped.
    EXPECT_EQ("a%20b/?&%C3%A9",
              TallyUtil::encodeIllegalCharsToPercentEscapeString("a b/?&\xC3\xA9"));
    // Lowercase "%2f" decodes to "/", while the bad "%zz" and the lone trailing "%" stay as
    // written.
    EXPECT_EQ("a b/\xC3\xA9%zz%", TallyUtil::decodeFromPercentEscapeString("a%20b%2f%C3%A9%zz%"));

    std::string header, parameters;
    // The URL holds a piece without '=', a piece with two '=' and a piece with an empty key.
    auto dict = TallyUtil::createParamKeysDictFromUrlParams("http://h/p?a=1&b&c=2=3&=4", &header,
                                                            &parameters);
    ASSERT_TRUE(dict);
    EXPECT_EQ("http://h/p", header);
    EXPECT_EQ("a=1&b&c=2=3&=4", parameters);
    const std::map<std::string, std::string> expected{{"a", "1"}, {"c", "2"}, {"", "4"}};
    // "b" is absent, "c" keeps only "2", and the empty key maps to "4".
    EXPECT_EQ(expected, *dict);
    // Without a '?' there is no dictionary, and the header is the whole URL.
    EXPECT_FALSE(TallyUtil::createParamKeysDictFromUrlParams("http://h/p", &header, &parameters));
    EXPECT_EQ("http://h/p", header);
}

TEST_F(TallyUtilTest, HashesAndIdentifiers) {
    const std::string text = "abc";
    const pf::Data sha = TallyUtil::hashData(pf::Data(text.begin(), text.end()));
    // The hex text of the hash of "abc" is expected in lowercase.
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d",
              TallyUtil::hashDataToHexString(sha.data(), sha.size()));
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", TallyUtil::md5String(std::string("abc\0def", 7)));
    EXPECT_EQ(15u, TallyUtil::getFixedSalt().size());
    const std::string uuid = TallyUtil::generateCFUUID();
    // A UUID is 36 characters long, all uppercase, and differs between calls; the UID form starts
    // with "ID".
    EXPECT_EQ(36u, uuid.size());
    EXPECT_EQ(uuid, pf::text::uppercase(uuid));
    EXPECT_NE(uuid, TallyUtil::generateCFUUID());
    EXPECT_EQ(0u, TallyUtil::generateCFUUIDBasedUID().find("ID"));
    // FNV-1a 32 is fixed, so file names survive a restart.
    EXPECT_EQ(static_cast<std::int32_t>(0x811C9DC5u), TallyUtil::stableHash(""));
    EXPECT_EQ(static_cast<std::int32_t>(0xE40C292Cu), TallyUtil::stableHash("a"));
    EXPECT_EQ("ABCD…[20]", TallyUtil::maskedKey("ABCDEFGHIJKLMNOPQRST"));
    // With nothing stored, there is no Tally id and ad tracking reads as enabled.
    EXPECT_FALSE(TallyUtil::getTallyId());
    EXPECT_TRUE(TallyUtil::isAdTrackingEnabled());
    EXPECT_EQ(pf::Device::identifierForVendor(), TallyUtil::getIdentifierForVendor());
}

TEST_F(TallyUtilTest, KeychainWrapperServiceOptOutAndDataKey) {
    // The main bundle's identifier "B" becomes the prefix of each wrapper's service name.
    pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>(
        container_.path(), pf::Value::makeDictionary({{"CFBundleIdentifier", "B"}})));
    auto wrapper = TallyKeychainWrapper::keychainWrapperWithIdentifier("X");
    ASSERT_TRUE(wrapper);
    EXPECT_EQ("BX", wrapper->identifier());
    // An empty identifier gives no wrapper.
    EXPECT_FALSE(TallyKeychainWrapper::keychainWrapperWithIdentifier(""));

    EXPECT_TRUE(wrapper->setString("one", "k"));
    EXPECT_TRUE(wrapper->setString("two", "k"));  // a duplicate replaces the data
    EXPECT_EQ("two", wrapper->stringForKey("k"));
    // An empty key is refused.
    EXPECT_FALSE(wrapper->setData(pf::Data{1}, ""));
    // Objects come back from the wrapper equal to what was stored.
    EXPECT_TRUE(wrapper->setObject(pf::Value::makeArray({1, "x"}), "o"));
    EXPECT_EQ(pf::Value::makeArray({1, "x"}), wrapper->objectForKey("o"));
    EXPECT_TRUE(wrapper->removeObjectForKey("k"));
    EXPECT_FALSE(wrapper->dataForKey("k"));

    // In a fresh keychain there is no opt-out until one is set, and setting false clears it again.
    EXPECT_FALSE(TallyUtil::hasUserOptedOut());
    TallyUtil::setTallyOptOut(true);
    EXPECT_TRUE(TallyUtil::hasUserOptedOut());
    TallyUtil::setTallyOptOut(false);
    EXPECT_FALSE(TallyUtil::hasUserOptedOut());

    // The SDK's own wrapper holds a stale data key, which cleanupStoredIdentifierForVendor must
    // delete.
    auto sdk =
        TallyKeychainWrapper::keychainWrapperWithIdentifier(TallyUtil::kTallyKeychainIdentifier);
    ASSERT_TRUE(sdk->setString("stale", "TallyDataKey"));
    TallyUtil::cleanupStoredIdentifierForVendor();
    EXPECT_FALSE(sdk->dataForKey("TallyDataKey"));
}

TEST_F(TallyUtilTest, CookieMapUpdates) {
    auto settings = TallyGlobalVariableStorage::sharedInstance();
    // An empty value for an absent key still reports a change, and it leaves the map present but
    // empty.
    EXPECT_TRUE(TallyUtil::updateIfChangedCookieValue(pf::Data{}, "absent"));
    EXPECT_EQ(0u, settings->persistentCookiesMap()->size());
    // Storing the same bytes again reports no change, while different bytes do.
    EXPECT_TRUE(TallyUtil::updateIfChangedCookieValue(pf::Data{1, 2}, "c"));
    EXPECT_FALSE(TallyUtil::updateIfChangedCookieValue(pf::Data{1, 2}, "c"));
    EXPECT_TRUE(TallyUtil::updateIfChangedCookieValue(pf::Data{1, 3}, "c"));
    // With "c" already stored, 999 more keys fill the map to kMaxCookies (1000).
    for (std::size_t i = 1; i < TallyUtil::kMaxCookies; ++i) {
        ASSERT_TRUE(TallyUtil::updateIfChangedCookieValue(pf::Data{1}, "k" + std::to_string(i)));
    }
    // At the limit a new key is refused, but an existing key can still be changed.
    EXPECT_FALSE(TallyUtil::updateIfChangedCookieValue(pf::Data{1}, "one-too-many"));
    EXPECT_TRUE(
        TallyUtil::updateIfChangedCookieValue(pf::Data{9}, "c"));  // known keys still change
    // nullopt removes "c", which leaves 999 entries.
    EXPECT_TRUE(TallyUtil::updateIfChangedCookieValue(std::nullopt, "c"));
    EXPECT_EQ(TallyUtil::kMaxCookies - 1, settings->persistentCookiesMap()->size());
}

TEST_F(TallyUtilTest, FilesDirectoryAndUnreadableArchivesAreDeleted) {
    // Asking for the directory creates it with owner-only permissions and an extended attribute
    // holding the single byte 1.
    const std::string directory = TallyUtil::filePathDirectory();
    EXPECT_EQ(pf::FileManager::applicationSupportDirectory() + "/TallyFiles", directory);
    EXPECT_EQ(0700u, pf::FileManager::attributesOfItem(directory)->permissions);
    EXPECT_EQ(pf::Data{1}, pf::FileManager::extendedAttribute(directory, "com.apple.MobileBackup"));

    const std::string path = directory + "/map.archive";
    // Archives are written with owner read and write only (0600) and read back equal.
    ASSERT_TRUE(TallyUtil::archiveDictionary(pf::Value::makeDictionary({{"a", 1}}), path));
    EXPECT_EQ(0600u, pf::FileManager::attributesOfItem(path)->permissions);
    EXPECT_EQ(pf::Value::makeDictionary({{"a", 1}}), TallyUtil::safeUnarchiveValueWithFile(path));

    auto bytes = *pf::FileManager::readFile(path);
    // Cutting the file in half makes it unreadable, and the failed read then deletes it.
    bytes.resize(bytes.size() / 2);
    ASSERT_TRUE(pf::FileManager::writeFileAtomically(path, bytes));
    EXPECT_FALSE(TallyUtil::safeUnarchiveValueWithFile(path));
    EXPECT_FALSE(pf::FileManager::fileExists(path));
    EXPECT_FALSE(TallyUtil::safeUnarchiveValueWithFile(path));  // missing: nothing, no failure

    // With system version 5.0 the directory moves to the caches directory.
    useSystemVersion("5.0");
    EXPECT_EQ(pf::FileManager::cachesDirectory(), TallyUtil::filePathDirectory());
}

TEST_F(TallyUtilTest, DeviceFactsFromTheProfile) {
    pf::DeviceProfile profile;
    profile.modelIdentifier = "iPad4,1";
    profile.userInterfaceIdiom = pf::UserInterfaceIdiom::Pad;
    profile.screenSize = {1024, 768};
    profile.statusBarOrientation = 3;
    profile.batteryLevel = 0.5f;
    profile.batteryState = pf::BatteryState::Charging;
    pf::Device::setProfile(profile);
    EXPECT_EQ("iPad4,1", TallyUtil::devicePlatform());
    EXPECT_TRUE(TallyUtil::isIPad());
    EXPECT_TRUE(TallyUtil::isRetina());
    // The device bounds put the shorter side as the width.
    EXPECT_EQ((TallyRect{0, 0, 768, 1024}), TallyUtil::deviceScreenBounds());
    // Status bar orientation 3 puts the canvas in landscape right, so the screen bounds take the
    // longer side, 1024.1, as the width.
    EXPECT_EQ((TallyRect{0, 0, 1024.1, 768}), TallyUtil::screenBounds());
    // An explicit "portrait" name overrides the device's orientation.
    EXPECT_EQ((TallyRect{0, 0, 768, 1024.1}), TallyUtil::screenBounds("portrait"));
    // Orientation names are compared without case.
    EXPECT_TRUE(TallyUtil::canvasInLandscape("LANDSCAPELEFT"));
    EXPECT_EQ("landscapeRight", TallyUtil::getCanvasOrientation());
    // The unknown value 5 gives no name.
    EXPECT_EQ(std::nullopt, TallyUtil::getOrientationStrFromInterfaceOrientation(5));
    EXPECT_EQ("portraitUpsideDown", TallyUtil::getOrientationStrFromInterfaceOrientation(2));
    // A battery level of 0.5 reads as 50, and Charging reads as 2.
    EXPECT_FLOAT_EQ(50.0f, TallyUtil::getBatteryLevel());
    EXPECT_EQ(2, TallyUtil::getBatteryState());
    pf::Device::resetForTesting();
    // After the profile reset the level reads -100 and the device is no longer a pad.
    EXPECT_FLOAT_EQ(-100.0f, TallyUtil::getBatteryLevel());
    EXPECT_FALSE(TallyUtil::isIPad());
    // With the default profile the language is "en", the disk size is nonzero, and free space is
    // at most the disk size.
    EXPECT_EQ("en", TallyUtil::preferredLanguage());
    EXPECT_GT(TallyUtil::getDiskSize(), 0u);
    EXPECT_LE(TallyUtil::getFreeDiskspace(), TallyUtil::getDiskSize());
}

TEST_F(TallyUtilTest, MemoryAndBootTimeFromProcFiles) {
    // The fixture's proc files fix the boot time and the memory counters.
    TallyUtil::setSystemRootForTesting(std::string(KX_SOURCE_DIR) + "/analytics/fixtures/linux");
    EXPECT_EQ(1733961600, TallyUtil::lastBootTime());
    // Wired memory is the sum of four fixture counts in kilobytes, multiplied by 1024.
    EXPECT_EQ((12000ull + 30000 + 57000 + 1000) * 1024, wiredMemoryUsage());
    EXPECT_EQ(2500000ull * 1024, activeMemoryUsage());
    EXPECT_EQ(2000000ull * 1024, inActiveMemoryUsage());
    EXPECT_EQ(1000000ull * 1024, freeMemoryUsage());

    // A root with no files gives 0 for the boot time and the memory, and -1 for CPU use.
    TallyUtil::setSystemRootForTesting(container_.path() + "/nothing");
    EXPECT_EQ(0, TallyUtil::lastBootTime());
    EXPECT_EQ(0u, freeMemoryUsage());
    EXPECT_FLOAT_EQ(-1.0f, total_cpu_usage());
}

TEST_F(TallyUtilTest, CpuUsageIsPerThreadDeltaOnTheVirtualClock) {
    // The virtual clock makes the sampling times exact.
    auto clock = std::make_shared<pf::VirtualClock>();
    pf::ScopedClock use(clock);
    const std::string root = container_.path() + "/root";
    std::filesystem::create_directories(root + "/proc");
    std::filesystem::copy(std::string(KX_SOURCE_DIR) + "/analytics/fixtures/linux/proc/uptime",
                          root + "/proc/uptime");
    TallyUtil::setSystemRootForTesting(root);
    // Uses this host's ticks per second, so the tick counts written below convert to seconds the
    // same way the code converts them.
    const long hz = ::sysconf(_SC_CLK_TCK);
    auto writeThread = [&](const char* tid, long ticks) {
        std::filesystem::create_directories(root + "/proc/self/task/" + tid);
        // pid (comm) state, then fields 4..13, utime 14, stime 15, 16..21, starttime 22.
        std::ofstream(root + "/proc/self/task/" + tid + "/stat")
            << tid << " (a b) S 1 1 1 0 -1 0 0 0 0 0 " << ticks << " 0 0 0 20 0 1 0 " << 990 * hz
            << " 100 10\n";
    };
    // Thread 101 never ran, and thread 102 ran for 5 s. With the fixture's uptime each thread has
    // lived 10 s, so the first reading is 0/10 + 5/10 = 50 percent.
    writeThread("101", 0);
    writeThread("102", 5 * hz);  // busy half its 10 s life
    EXPECT_NEAR(50.0f, total_cpu_usage(), 0.01);

    // One virtual second later, the reading uses only the change since the last one. Thread 101
    // gained a quarter second and thread 102 nothing, which gives 25.
    clock->advance(std::chrono::seconds(1));
    writeThread("101", hz / 4);  // 250 of 1000 over the last second
    writeThread("102", 5 * hz);  // idle since
    EXPECT_NEAR(25.0f, total_cpu_usage(), 0.01);
}

}  // namespace
