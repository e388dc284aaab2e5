/*
 * Checks the keychain utilities against the test environment's keychain. A table test runs each
 * argument check and missing-item path twice, once with a stale error slot and once with none.
 * Further tests cover a full store, read, update, delete and purge cycle, and the replacement of
 * an item that has no data. SetUp and TearDown wrap each test in the reporting environment.
 */
#include "reporting/base/RPTKeychainUtils.h"

#include <gtest/gtest.h>

#include "platform/Keychain.h"
#include "testing/reporting/RPTTestSupport.h"

namespace {

class RPTKeychainUtilsTest : public ::testing::Test {
protected:
    void SetUp() override { env_.setUp(); }
    void TearDown() override { env_.tearDown(); }
    rpttest::ReportingEnvironment env_;
    // Every test uses this one service name; the raw keychain checks spell it out as "svc".
    const std::optional<std::string> service_ = "svc";
};

std::optional<std::string> s(const char* text) { return std::string(text); }

// Maps a null slot to 0, so a table row expecting 0 asserts the slot was cleared.
std::int64_t code(const pf::ErrorPtr& error) { return error ? error->code() : 0; }

TEST_F(RPTKeychainUtilsTest, MissingArgumentsAndMissingItems) {
    struct Case {
        const char* name;
        std::function<bool(pf::ErrorPtr*)> call;
        std::int64_t expectedCode;
    } cases[] = {
        {"get without user",
         [&](pf::ErrorPtr* e) {
             // Each call is reduced to a bool; for the getters "has a value" stands in for
             // success, so every row expects false.
             return RPTKeychainUtils::getPasswordForUsername(std::nullopt, service_, e).has_value();
         },
         -2000},
        {"get without service",
         [&](pf::ErrorPtr* e) {
             return RPTKeychainUtils::getPasswordForUsername(s("u"), std::nullopt, e).has_value();
         },
         -2000},
        {"get of no item",
         [&](pf::ErrorPtr* e) {
             return RPTKeychainUtils::getPasswordForUsername(s("u"), service_, e).has_value();
         },
         0},
        {"store without password",
         [&](pf::ErrorPtr* e) {
             return RPTKeychainUtils::storeUsername(s("u"), std::nullopt, service_, true, e);
         },
         -2000},
        {"delete without service",
         [&](pf::ErrorPtr* e) {
             return RPTKeychainUtils::deleteItemForUsername(s("u"), std::nullopt, e);
         },
         -2000},
        {"delete of no item",
         [&](pf::ErrorPtr* e) {
             return RPTKeychainUtils::deleteItemForUsername(s("u"), service_, e);
         },
         pf::Keychain::kItemNotFound},
        {"purge without service",
         [&](pf::ErrorPtr* e) {
             return RPTKeychainUtils::purgeItemsForServiceName(std::nullopt, e);
         },
         -2000},
        {"purge of an empty service",
         [&](pf::ErrorPtr* e) { return RPTKeychainUtils::purgeItemsForServiceName(service_, e); },
         pf::Keychain::kItemNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each call from a non-null error of another domain, proving every path either
        // overwrites or clears it.
        pf::ErrorPtr error = std::make_shared<pf::Error>("stale", 1);
        EXPECT_FALSE(c.call(&error));
        EXPECT_EQ(code(error), c.expectedCode);
        // A cleared slot has no domain to check; only rows that set an error verify it.
        if (error) {
            EXPECT_EQ(error->domain(), "RPTKeychainUtilsErrorDomain");
        }
        // Without an error slot a failure is still a failure.
        EXPECT_FALSE(c.call(nullptr));
    }
}

TEST_F(RPTKeychainUtilsTest, StoresReadsUpdatesAndDeletes) {
    pf::ErrorPtr error;
    EXPECT_TRUE(RPTKeychainUtils::storeUsername(s("u"), s("one"), service_, true, &error));
    // A successful store leaves the slot null.
    EXPECT_FALSE(error);
    auto item = pf::Keychain::defaultKeychain()->findItem("svc", "u");
    ASSERT_TRUE(item);
    // A new item gets the service as its label and the default WhenUnlocked class.
    EXPECT_EQ(item->label, "svc");
    EXPECT_EQ(item->accessibility, "WhenUnlocked");
    EXPECT_EQ(RPTKeychainUtils::getPasswordForUsername(s("u"), service_, &error), "one");

    // Without update the old value stays; with it the new one is written.
    EXPECT_TRUE(RPTKeychainUtils::storeUsername(s("u"), s("two"), service_, false, &error));
    EXPECT_EQ(RPTKeychainUtils::getPasswordForUsername(s("u"), service_, &error), "one");
    EXPECT_TRUE(RPTKeychainUtils::storeUsername(s("u"), s("two"), service_, true,
                                                kRPTAccessibleWhenUnlockedThisDeviceOnly, &error));
    EXPECT_EQ(RPTKeychainUtils::getPasswordForUsername(s("u"), service_, &error), "two");
    EXPECT_EQ(pf::Keychain::defaultKeychain()->findItem("svc", "u")->accessibility,
              "WhenUnlockedThisDeviceOnly");

    // A null slot is allowed on success too; this second account then survives the single delete
    // and is removed by the purge.
    EXPECT_TRUE(RPTKeychainUtils::storeUsername(s("v"), s("x"), service_, true, nullptr));
    EXPECT_TRUE(RPTKeychainUtils::deleteItemForUsername(s("u"), service_, &error));
    EXPECT_FALSE(RPTKeychainUtils::getPasswordForUsername(s("u"), service_, &error));
    // A get after the delete finds no item, which is not an error.
    EXPECT_FALSE(error);
    EXPECT_TRUE(RPTKeychainUtils::purgeItemsForServiceName(service_, &error));
    EXPECT_FALSE(RPTKeychainUtils::getPasswordForUsername(s("v"), service_, &error));
}

TEST_F(RPTKeychainUtilsTest, ItemWithoutDataReadsAsErrorAndIsReplacedByAStore) {
    pf::Keychain::Item item;
    item.service = "svc";
    item.account = "u";
    // An item added without data: it is found, but its password cannot be read.
    ASSERT_EQ(pf::Keychain::defaultKeychain()->addItem(item), pf::Keychain::kSuccess);
    pf::ErrorPtr error;
    EXPECT_FALSE(RPTKeychainUtils::getPasswordForUsername(s("u"), service_, &error));
    EXPECT_EQ(code(error), -1999);
    // Although updateExisting is false, the unreadable item is deleted and a new one added, so
    // "fresh" is stored.
    EXPECT_TRUE(RPTKeychainUtils::storeUsername(s("u"), s("fresh"), service_, false, &error));
    EXPECT_FALSE(error);
    EXPECT_EQ(RPTKeychainUtils::getPasswordForUsername(s("u"), service_, &error), "fresh");
}

}  // namespace
