/*
 * Tests pf::Device's default profile, replacing it with setProfile, and the vendor identifier. The
 * identifier is created once, kept in a file under the container's Library/Device directory and
 * made again when that file cannot be used. The fixture creates a temporary container with an
 * application directory "one". It resets Device before and after each test, so no profile or
 * cached identifier carries over from one test to the next.
 */
#include "platform/Device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/FileManager.h"
#include "testing/TemporaryContainer.h"

namespace {

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(container_.create("kx-device", "one"));
        // Reset after the container exists, so that nothing cached by an earlier test is seen
        // here.
        pf::Device::resetForTesting();
    }
    void TearDown() override {
        pf::Device::resetForTesting();
        container_.remove();
    }
    kxtest::TemporaryContainer container_;
};

TEST_F(DeviceTest, DefaultProfileIsAnIPhone6AndCanBeReplaced) {
    auto profile = pf::Device::profile();
    EXPECT_EQ(profile.modelIdentifier, "iPhone7,2");
    EXPECT_EQ(profile.systemName, "iOS");
    EXPECT_EQ(profile.systemVersion, "9.3");
    EXPECT_EQ(profile.userInterfaceIdiom, pf::UserInterfaceIdiom::Phone);
    EXPECT_EQ(profile.screenScale, 2.0);
    EXPECT_EQ(profile.nativeScreenSize, (pf::Size{750, 1334}));

    profile.modelIdentifier = "iPad4,1";
    profile.userInterfaceIdiom = pf::UserInterfaceIdiom::Pad;
    profile.name = "Kitchen iPad";
    pf::Device::setProfile(profile);
    EXPECT_EQ(pf::Device::modelIdentifier(), "iPad4,1");
    EXPECT_EQ(pf::Device::userInterfaceIdiom(), pf::UserInterfaceIdiom::Pad);
    EXPECT_EQ(pf::Device::name(), "Kitchen iPad");
}

TEST_F(DeviceTest, VendorIdentifierIsMadeOnceAndKeptInTheContainer) {
    auto first = pf::Device::identifierForVendor();
    ASSERT_TRUE(first);
    // Only the length is pinned here, not the characters.
    EXPECT_EQ(first->size(), 36u);
    EXPECT_EQ(*first, pf::Device::identifierForVendor());

    // A new run (nothing cached) reads the stored one; the file is private.
    pf::Device::resetForTesting();
    EXPECT_EQ(pf::Device::identifierForVendor(), first);
    std::string path = container_.path() + "/one/Library/Device/identifierForVendor";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file-type bits and keeps the permission bits, and 0600 means read and
    // write for the owner only.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Another container is another installation.
    pf::FileManager::setContainerDirectory(container_.path() + "/two");
    auto other = pf::Device::identifierForVendor();
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *first);

    // A damaged file is replaced by a fresh identifier.
    ASSERT_TRUE(pf::FileManager::writeFileAtomically(path, std::string("garbage")));
    pf::FileManager::setContainerDirectory(container_.path() + "/one");
    pf::Device::resetForTesting();
    auto replaced = pf::Device::identifierForVendor();
    ASSERT_TRUE(replaced);
    EXPECT_NE(*replaced, *first);
    // The replacement is kept, so later calls return the same value.
    EXPECT_EQ(pf::Device::identifierForVendor(), replaced);
}

TEST_F(DeviceTest, DeviceWithoutVendorIdentifierAnswersNothing) {
    auto profile = pf::Device::profile();
    profile.hasIdentifierForVendor = false;
    pf::Device::setProfile(profile);
    // With the profile flag off, the optional comes back empty instead of holding an identifier.
    EXPECT_FALSE(pf::Device::identifierForVendor());
}

}  // namespace
