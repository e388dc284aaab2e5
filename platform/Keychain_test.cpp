/*
 * Exercises Keychain against a temporary container. Each test resets the shared default instance
 * before and after it runs, so defaultKeychain resolves to that test's container rather than to an
 * earlier one. The tests cover the item operations and their status codes, the file permissions
 * and the absence of readable secrets on disk, and how a damaged or keyless store is recovered. A
 * final pair runs the test binary again as a second process, checking that an item one process
 * stores is visible to the other, and the reverse.
 */
#include "platform/Keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/FileManager.h"
#include "testing/RerunTest.h"
#include "testing/TemporaryContainer.h"

namespace {

pf::Data bytes(std::string_view text) { return pf::Data(text.begin(), text.end()); }

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(container_.create("kx-keychain", "container"));
        // The reset must follow container creation, so that the next defaultKeychain is built for
        // the new container.
        pf::Keychain::resetForTesting();
    }
    void TearDown() override {
        pf::Keychain::resetForTesting();
        container_.remove();
    }
    kxtest::TemporaryContainer container_;
};

TEST_F(KeychainTest, AddsFindsUpdatesListsAndDeletesItems) {
    auto keychain = pf::Keychain::defaultKeychain();
    // The default directory sits under the container's Library directory.
    EXPECT_EQ(keychain->directory(), container_.path() + "/container/Library/Keychains");
    pf::Keychain::Status status = 0;
    // Lookup on a store that does not exist yet is not an I/O error; it is simply kItemNotFound.
    EXPECT_FALSE(keychain->findItem("svc", "appAnonID", &status));
    EXPECT_EQ(status, pf::Keychain::kItemNotFound);

    pf::Keychain::Item item;
    item.service = "svc";
    item.account = "appAnonID";
    item.label = "svc";
    item.accessibility = "WhenUnlockedThisDeviceOnly";
    item.generic = bytes("appAnonID");
    item.data = bytes("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(keychain->addItem(item), pf::Keychain::kSuccess);
    EXPECT_EQ(keychain->addItem(item), pf::Keychain::kDuplicateItem);
    item.account = "";
    // An empty account is rejected before the store is touched.
    EXPECT_EQ(keychain->addItem(item), pf::Keychain::kParam);

    auto found = keychain->findItem("svc", "appAnonID", &status);
    ASSERT_TRUE(found);
    EXPECT_EQ(status, pf::Keychain::kSuccess);
    EXPECT_EQ(found->label, "svc");
    EXPECT_EQ(found->accessibility, "WhenUnlockedThisDeviceOnly");
    EXPECT_EQ(found->generic, bytes("appAnonID"));
    EXPECT_EQ(found->data, bytes("6F9619FF-8B86-D011-B42D-00C04FC964FF"));

    EXPECT_EQ(keychain->updateItem("svc", "appAnonID", bytes("new")), pf::Keychain::kSuccess);
    EXPECT_EQ(keychain->password("svc", "appAnonID"), bytes("new"));
    EXPECT_EQ(keychain->updateItem("svc", "nobody", bytes("x")), pf::Keychain::kItemNotFound);

    // An item may have no data at all.
    pf::Keychain::Item empty;
    empty.service = "svc";
    empty.account = "noData";
    EXPECT_EQ(keychain->addItem(empty), pf::Keychain::kSuccess);
    EXPECT_TRUE(keychain->findItem("svc", "noData"));
    // No data yet kSuccess: the item exists, which tells this case apart from kItemNotFound.
    EXPECT_FALSE(keychain->password("svc", "noData", &status));
    EXPECT_EQ(status, pf::Keychain::kSuccess);

    EXPECT_EQ(keychain->setPassword("svc", "b", bytes("1")), pf::Keychain::kSuccess);
    // The second call hits kDuplicateItem inside setPassword and falls back to updating the data.
    EXPECT_EQ(keychain->setPassword("svc", "b", bytes("2")), pf::Keychain::kSuccess);
    EXPECT_EQ(keychain->setPassword("other", "c", bytes("3")), pf::Keychain::kSuccess);
    EXPECT_EQ(keychain->password("svc", "b"), bytes("2"));
    // Accounts come back sorted, and "other" items are excluded.
    EXPECT_EQ(keychain->accounts("svc"), (std::vector<std::string>{"appAnonID", "b", "noData"}));

    EXPECT_EQ(keychain->deleteItem("svc", "b"), pf::Keychain::kSuccess);
    EXPECT_EQ(keychain->deleteItem("svc", "b"), pf::Keychain::kItemNotFound);
    EXPECT_EQ(keychain->deleteItems("svc"), pf::Keychain::kSuccess);
    EXPECT_EQ(keychain->deleteItems("svc"), pf::Keychain::kItemNotFound);
    EXPECT_TRUE(keychain->accounts("svc").empty());
    EXPECT_EQ(keychain->password("other", "c"), bytes("3"));
}

TEST_F(KeychainTest, StoreIsPrivateAndHoldsNoSecretInTheClear) {
    auto keychain = pf::Keychain::defaultKeychain();
    const std::string secret = "refresh-token-0123456789-SECRET";
    ASSERT_EQ(keychain->setPassword("com.kx.ReporterSDK", "account-name", bytes(secret)),
              pf::Keychain::kSuccess);
    struct stat st {};
    ASSERT_EQ(::stat(keychain->directory().c_str(), &st), 0);
    // The directory is 0700, and the store, key and lock files are each 0600.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    for (const char* file : {"/keychain.db", "/keychain.key", "/keychain.lock"}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(::stat((keychain->directory() + file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    auto stored = pf::FileManager::readFile(keychain->directory() + "/keychain.db");
    ASSERT_TRUE(stored);
    std::string text(stored->begin(), stored->end());
    for (const std::string& clear :
         {secret, std::string("account-name"), std::string("com.kx.ReporterSDK")}) {
        // Neither the secret nor the service and account names may appear in the stored bytes,
        // since the whole plist is encrypted.
        EXPECT_EQ(text.find(clear), std::string::npos) << clear;
    }
}

TEST_F(KeychainTest, DamagedStoreReadsAsEmptyAndIsReplaced) {
    auto keychain = pf::Keychain::defaultKeychain();
    ASSERT_EQ(keychain->setPassword("svc", "a", bytes("secret")), pf::Keychain::kSuccess);
    std::string db = keychain->directory() + "/keychain.db";
    auto good = *pf::FileManager::readFile(db);

    struct Case {
        const char* name;
        pf::Data bytes;
    } cases[] = {
        {"truncated", pf::Data(good.begin(), good.begin() + good.size() / 2)},
        {"flipped byte",
         [&] {
             auto flipped = good;
             // Flipping a single bit in the middle breaks the GCM tag, so opening fails.
             flipped[flipped.size() / 2] ^= 0x01;
             return flipped;
         }()},
        {"empty", {}},
        {"garbage", bytes("not a keychain at all")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pf::FileManager::writeFileAtomically(db, c.bytes));
        pf::Keychain::Status status = 0;
        EXPECT_FALSE(keychain->password("svc", "a", &status));
        // A damaged store reads as empty (kItemNotFound, not an I/O error). The next setPassword
        // replaces it with a store holding only "b", and each later case overwrites it again.
        EXPECT_EQ(status, pf::Keychain::kItemNotFound);
        EXPECT_TRUE(keychain->accounts("svc").empty());
        EXPECT_EQ(keychain->setPassword("svc", "b", bytes("fresh")), pf::Keychain::kSuccess);
        EXPECT_EQ(keychain->password("svc", "b"), bytes("fresh"));
    }
    // Without its key the store cannot be opened.
    ASSERT_TRUE(pf::FileManager::removeItem(keychain->directory() + "/keychain.key"));
    // Removing the key makes the remaining store unreadable, so it reads as empty.
    EXPECT_FALSE(keychain->password("svc", "b"));
}

TEST_F(KeychainTest, SecondProcessSeesWhatTheFirstStored) {
    auto keychain = pf::Keychain::defaultKeychain();
    ASSERT_EQ(keychain->setPassword("com.kx.TallyData", "TallyUserOptOut", bytes("1")),
              pf::Keychain::kSuccess);
    // rerunTest runs the named test in a child process with these environment variables and
    // returns 0 when it passes. The second variable points the child at this test's container.
    ASSERT_EQ(kxtest::rerunTest(
                  "KeychainChild.ReadsParentItemAndAddsOne",
                  {"KX_KEYCHAIN_CHILD=1", "KX_CONTAINER_DIR=" + container_.path() + "/container"}),
              0);
    EXPECT_EQ(keychain->password("com.kx.TallyData", "fromChild"), bytes("child secret"));
    EXPECT_EQ(keychain->password("com.kx.TallyData", "TallyUserOptOut"), bytes("1"));
}

TEST(KeychainChild, ReadsParentItemAndAddsOne) {
    // In an ordinary run this test skips, because it is meant to run only as the child.
    if (!std::getenv("KX_KEYCHAIN_CHILD")) GTEST_SKIP() << "runs as the second process only";
    auto keychain = pf::Keychain::defaultKeychain();
    EXPECT_EQ(keychain->password("com.kx.TallyData", "TallyUserOptOut"), bytes("1"));
    EXPECT_EQ(keychain->setPassword("com.kx.TallyData", "fromChild", bytes("child secret")),
              pf::Keychain::kSuccess);
}

}  // namespace
