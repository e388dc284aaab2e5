/*
 * Registers a single observer that records every added and removed event in a static Seen. The
 * test then checks, in order, the initial report of loaded objects, that a rescan with no changes
 * is silent, and that posted events reach the observer.
 */
#include "platform/darwin/LoaderEvents.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Seen {
    std::vector<std::pair<std::uint64_t, std::string>> added;
    std::vector<std::uint64_t> removed;
};

TEST(LoaderEventsTest, ReportsLoadedImagesAndPostedEvents) {
    // Seen is static because the observer stays registered after the test and keeps its pointer.
    static Seen seen;
    pf::darwin::addImageObserver(
        [](std::uint64_t header, const char* path, void* context) {
            static_cast<Seen*>(context)->added.emplace_back(header, path);
        },
        [](std::uint64_t header, const char*, void* context) {
            static_cast<Seen*>(context)->removed.push_back(header);
        },
        &seen);
    // At least the test program itself plus one shared library should be reported.
    ASSERT_GE(seen.added.size(), 2u);
    // The main program comes first, under its real path; every header is an ELF header.
    EXPECT_NE(std::string::npos, seen.added[0].second.find("LoaderEvents_test"));
    for (const auto& [header, path] : seen.added) {
        // Each header address points at mapped memory whose first four bytes are the ELF
        // signature.
        EXPECT_EQ(0, std::memcmp(reinterpret_cast<const void*>(header),
                                 "\x7f"
                                 "ELF",
                                 4))
            << path;
    }
    std::size_t before = seen.added.size();
    // The walk matches the known list exactly, so no callback fires.
    pf::darwin::rescanImages();  // nothing changed
    EXPECT_EQ(before, seen.added.size());
    EXPECT_TRUE(seen.removed.empty());

    // Posted addresses are never dereferenced, so a made-up header is fine here.
    pf::darwin::postImageAdded(0x1000, "/test/posted.so");
    pf::darwin::postImageRemoved(0x1000, "/test/posted.so");
    EXPECT_EQ("/test/posted.so", seen.added.back().second);
    ASSERT_EQ(1u, seen.removed.size());
    EXPECT_EQ(0x1000u, seen.removed[0]);
}

}  // namespace
