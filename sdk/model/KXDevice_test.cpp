/*
 * Tests KXDevice against a private defaults container for each test. It covers the identifier's
 * format, its storage and survival of a simulated restart, agreement among concurrent first calls,
 * and the name and address lookups with chosen interface names.
 */
#include "sdk/model/KXDevice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/Device.h"
#include "platform/FileManager.h"
#include "platform/UserDefaults.h"

namespace {

class KXDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the directory name keeps test processes that run at the same time from
        // sharing a defaults file.
        container_ = std::filesystem::path(KX_TEST_BINARY_DIR) /
                     ("KXDevice_test_container_" + std::to_string(::getpid()));
        // Leftovers from an earlier run are removed so each test starts with no stored identifier.
        std::filesystem::remove_all(container_);
        pf::FileManager::setContainerDirectory(container_.string());
        pf::UserDefaults::resetForTesting();
        KXDevice::resetForTesting();
    }
    void TearDown() override {
        pf::UserDefaults::resetForTesting();
        KXDevice::resetForTesting();
        std::filesystem::remove_all(container_);
    }
    std::filesystem::path container_;
};

bool isAlphanumeric(const std::string& text) {
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

TEST_F(KXDeviceTest, IdentifierIsCreatedOnceAndStoredBeforeUse) {
    auto id = KXDevice::getDeviceID();
    ASSERT_TRUE(id);
    EXPECT_EQ(16u, id->size());
    EXPECT_TRUE(isAlphanumeric(*id));
    // It is on disk already: a new process (fresh defaults and cache) reads the same one.
    pf::UserDefaults::resetForTesting();
    KXDevice::resetForTesting();
    // Resetting both caches mimics a new process, so these checks read the identifier back from
    // disk.
    EXPECT_EQ(id, pf::UserDefaults::standard()->stringForKey("uniqueGlobalDeviceIdentifier"));
    EXPECT_EQ(id, KXDevice::getDeviceID());
}

TEST_F(KXDeviceTest, ConcurrentFirstCallsAgree) {
    std::vector<std::optional<std::string>> ids(8);
    std::vector<std::thread> threads;
    // Eight threads race on the first call, and each writes only its own slot.
    for (auto& id : ids) threads.emplace_back([&id] { id = KXDevice::getDeviceID(); });
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(ids[0]);
    for (const auto& id : ids) EXPECT_EQ(ids[0], id);
    EXPECT_EQ(ids[0], pf::UserDefaults::standard()->stringForKey("uniqueGlobalDeviceIdentifier"));
}

TEST_F(KXDeviceTest, NameAndAddresses) {
    EXPECT_EQ(pf::Device::name(), KXDevice::getDeviceName());
    KXDevice::setLocalInterfaceNames({"lo"});
    // This relies on the loopback interface being named lo and carrying 127.0.0.1.
    EXPECT_EQ("127.0.0.1", KXDevice::getLocalipAddress());
    KXDevice::setLocalInterfaceNames({"no-such-interface"});
    EXPECT_TRUE(KXDevice::getLocalipAddresses().empty());
    EXPECT_FALSE(KXDevice::getLocalipAddress());
    // The interface list is process-wide, so the default names are restored for later tests.
    KXDevice::setLocalInterfaceNames({"en0", "en1"});
}

}  // namespace
