/*
 * Checks the helper functions against fixed cases. The fixture-free tests cover version ordering
 * in both directions, percent-escaping, e-mail validation, known digest and Base64 values, and the
 * UUID shape. The RPTHelperTest tests run inside a rpttest::ReportingEnvironment that is set up
 * and torn down around each test. They call rpt_resetForTesting whenever they change what a
 * once-only value was computed from, or when they want to act as a later process would.
 */
#include "reporting/base/RPTHelper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/RegularExpression.h"
#include "reporting/base/RPTKeychainUtils.h"
#include "testing/reporting/RPTTestSupport.h"

namespace {

class RPTHelperTest : public ::testing::Test {
protected:
    void SetUp() override { env_.setUp(); }
    void TearDown() override { env_.tearDown(); }
    rpttest::ReportingEnvironment env_;
};

// Worked rows: "2.0b1" against "2.0" has equal numeric parts before the letter, and the whole
// texts then rank the longer one after. "1.02" and "1.2" are expected equal, so a leading zero in
// a part does not count. "abc" has no numeric part before its letter and ranks below "1.0".
TEST(RPTHelper, VersionCompare) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.0", "1.0", 0},
        {"1.0", "1.0.1", -1},
        {"1.9", "1.10", -1},
        {"1.10", "1.9", 1},
        {"2.0b1", "2.0", 1},
        {"1.2b3", "1.2b4", -1},
        {"abc", "1.0", -1},
        {"2.0 beta", "2.0", 1},
        {"1.02", "1.2", 0},
        {"3.6.1", "3.6.10", -1},
        {"", "", 0},
        {"10", "9", 1},
        {"1.0\xC3\xA9", "1.0", 1},  // a non-ASCII letter cuts too; the whole texts then decide
    };
    // Each row is checked both ways, so every row also asserts that swapping the arguments negates
    // the result; a 0 row checks equality from both sides.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(rpt_versionCompare(c.a, c.b), c.expected);
        EXPECT_EQ(rpt_versionCompare(c.b, c.a), -c.expected);
    }
}

// Only letters, digits and "-", "_", ".", "~" pass unchanged. "%" itself becomes "%25", and a
// two-byte UTF-8 character becomes two escapes.
TEST(RPTHelper, URLEncodedString) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a b", "a%20b"},
        {"a&b=c/d", "a%26b%3Dc%2Fd"},
        {"\xC3\xA9", "%C3%A9"},
        {"AZaz09-_.~", "AZaz09-_.~"},
        {"!*'();:@+$,?%#[]", "%21%2A%27%28%29%3B%3A%40%2B%24%2C%3F%25%23%5B%5D"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(rpt_URLEncodedString(c.in), c.out);
    }
    // With an identifier given, rpt_encodeAppIdentifier escapes it the same way as
    // rpt_URLEncodedString.
    EXPECT_EQ(rpt_encodeAppIdentifier(std::string("a b")), "a%20b");
}

// Per these rows, the expression accepts quoted local parts and bracketed IPv4 literals. It needs
// a dotted domain and rejects consecutive or trailing dots, an octet above 255 and an empty local
// part. It also rejects a trailing newline, so the match must cover the whole text.
TEST(RPTHelper, ValidateEmail) {
    struct Case {
        const char* address;
        bool valid;
    } cases[] = {
        {"tom.jerry@example.com", true},
        {"Tom.Jerry@Example.COM", true},
        {"\"tom@jerry\"@example.com", true},
        {"\"tom jerry\"@example.com", false},  // a blank is not among the quoted characters
        {"tom@[192.168.0.1]", true},
        {"tom+tag@mail.example.co.uk", true},
        {"tom..jerry@example.com", false},
        {"tom@localhost", false},
        {"tom@example.com.", false},
        {"", false},
        {"tom@[256.1.1.1]", false},
        {"tom@example.com\n", false},
        {"@example.com", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(rpt_validateEmail(c.address), c.valid);
    }
}

// These are the standard digests of the empty text and "abc", upper-cased. Four bytes give one
// full Base64 group plus one byte padded with "==", and empty data gives empty text.
TEST(RPTHelper, MD5AndBase64) {
    EXPECT_EQ(RPTReporterMD5(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(RPTReporterMD5("abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(rpt_base64String(pf::Data{'f', 'o', 'o', 'b'}), "Zm9vYg==");
    EXPECT_EQ(rpt_base64String({}), "");
}

// The pattern pins version digit 4 at the start of the third group and 8, 9, A or B at the start
// of the fourth, upper-case only. Two calls giving different texts shows a fresh value is made
// each time.
TEST(RPTHelper, UUIDIsUpperCaseCanonical) {
    auto pattern = pf::RegularExpression::create(
        "\\A[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\z");
    const std::string a = rpt_UUID(), b = rpt_UUID();
    EXPECT_TRUE(pattern->firstMatch(a)) << a;
    EXPECT_NE(a, b);
}

// Masking st_mode with 0777 keeps only the permission bits, which must be exactly owner read,
// write and search. The expected folder and service name follow from the environment's container
// and main bundle.
TEST_F(RPTHelperTest, SettingsDirIsOwnerOnlyAndKept) {
    const std::string dir = rpt_settingsDir();
    EXPECT_EQ(dir, env_.path() + "/container/Library/Caches/com.kx.ReporterSDK");
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(rpt_keychainReporterSDKServiceName(), "com.kx.widget.today.ReporterSDK");
}

// A canonical UUID text is 36 characters. Resetting drops the cached id, so the third call must
// find it in the keychain. The direct keychain read confirms the account and service it was stored
// under.
TEST_F(RPTHelperTest, AppAnonIDIsMadeOnceAndStored) {
    auto id = rpt_appAnonID();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 36u);
    EXPECT_EQ(rpt_appAnonID(), id);
    // A later process reads the stored one.
    rpt_resetForTesting();
    EXPECT_EQ(rpt_appAnonID(), id);
    EXPECT_EQ(RPTKeychainUtils::getPasswordForUsername(
                  std::string("appAnonID"), rpt_keychainReporterSDKServiceName(), nullptr),
              id);
}

// Before the resource bundle folder exists, an absent key yields empty text, a known key yields
// itself and the app name falls back to the placeholder. The reset after creating the folder is
// needed because RPTReporterBundle keeps its first result for the process.
TEST_F(RPTHelperTest, LocalizedStringsAndAppName) {
    EXPECT_EQ(RPTReporterLocalizedString(std::nullopt), "");
    EXPECT_EQ(RPTReporterLocalizedString(std::string("CrashSendReport")), "CrashSendReport");
    EXPECT_EQ(rpt_appName("placeholder"), "placeholder");

    // With the SDK's resource bundle its table answers; the host's own table wins.
    std::filesystem::create_directories(env_.bundleDir() + "/ReporterSDKResources.bundle");
    rpt_resetForTesting();
    auto sdk = RPTReporterBundle();
    ASSERT_TRUE(sdk);
    sdk->setStringsTable(
        "ReporterSDK", {{"CrashSendReport", "Send Report"}, {"CrashDontSendReport", "Don't Send"}});
    pf::Bundle::mainBundle()->setStringsTable("Localizable", {{"CrashDontSendReport", "Nope"}});
    // The SDK table answers a key the host lacks, the host's "Localizable" entry overrides the
    // SDK's for the same key, and an unknown key still comes back unchanged.
    EXPECT_EQ(RPTReporterLocalizedString(std::string("CrashSendReport")), "Send Report");
    EXPECT_EQ(RPTReporterLocalizedString(std::string("CrashDontSendReport")), "Nope");
    EXPECT_EQ(RPTReporterLocalizedString(std::string("Unknown")), "Unknown");

    // The Info values are copied, given a display name and set back on the main bundle;
    // rpt_appName then returns that name instead of the placeholder.
    auto info = pf::Bundle::mainBundle()->infoDictionary();
    pf::Dictionary values = *info.dictionary();
    values["CFBundleDisplayName"] = "Lights";
    pf::Bundle::mainBundle()->setInfoDictionary(pf::Value(values));
    EXPECT_EQ(rpt_appName("placeholder"), "Lights");
}

// "7.1.2" is at least 7 but below 8. After the profile changes to "6.0", the cached answer stays
// false until rpt_resetForTesting makes the next call read the profile again.
TEST_F(RPTHelperTest, OSVersionTestsReadTheDeviceProfile) {
    pf::DeviceProfile profile;
    profile.systemVersion = "7.1.2";
    pf::Device::setProfile(profile);
    EXPECT_FALSE(rpt_isPreiOS7Environment());
    EXPECT_TRUE(rpt_isPreiOS8Environment());
    // Once per process: a later profile change is not seen.
    profile.systemVersion = "6.0";
    pf::Device::setProfile(profile);
    EXPECT_FALSE(rpt_isPreiOS7Environment());
    rpt_resetForTesting();
    EXPECT_TRUE(rpt_isPreiOS7Environment());
}

}  // namespace
