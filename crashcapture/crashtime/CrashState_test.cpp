/*
 * Tests write_report against a CrashState owned by the fixture rather than the instance's, with
 * its report and partial paths inside a temporary folder, an initialised writer and image list,
 * and a copy of the calling thread's registers. Each test drives one path through the write slot
 * and the once-only crash flag: a first write that replaces an earlier report and refuses a
 * second, a slot already held by the caller, a slot held by another thread, and a partial path
 * that cannot be opened.
 */
#include "crashcapture/crashtime/CrashState.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "crashcapture/Support.h"
#include "testing/TemporaryContainer.h"

namespace cecrash {
namespace {

using I = RPT;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A crash state of its own (not the instance's), writing into a temporary folder.
class CrashStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.create("kx-crashstate"));
        install_heap_node_allocator();
        state_ = std::make_unique<CrashState<I>>();
        path_ = folder_.path() + "/live_report.cecrash";
        std::strcpy(state_->reportPath, path_.c_str());
        // The partial path is the report path plus the suffix, the file write_report opens and
        // later renames onto the report path.
        std::strcpy(state_->partialPath, (path_ + kPartialReportSuffix).c_str());
        ASSERT_EQ(kSuccess,
                  log_writer_init<I>(&state_->writer, "com.example.state", "1", 0, false));
        image_list_init<I>(&state_->images, pf::darwin::mach_task_self());
        // Copies the ThreadState handed to the callback into current_, which every test passes as
        // the current thread's state.
        thread_state_current<I>(
            [](ThreadState* s, void* context) {
                *static_cast<ThreadState*>(context) = *s;
                return kSuccess;
            },
            &current_);
    }
    void TearDown() override {
        log_writer_free<I>(&state_->writer);
        image_list_free<I>(&state_->images);
    }

    kxtest::TemporaryContainer folder_;
    std::unique_ptr<CrashState<I>> state_;
    std::string path_;
    ThreadState current_;
    // A signal-mode crash: the Mach flag is false and there are no exception codes.
    CrashInfo segv_{11, 1, 0, false, 0, nullptr, 0};
};

TEST_F(CrashStateTest, WritesThePendingReportOnceWithOwnerOnlyAccess) {
    // An older report at the pending path shows that the rename replaces it.
    std::ofstream(path_) << "an earlier run's report";
    ASSERT_EQ(kSuccess, write_report<I>(state_.get(), current_thread<I>(), &current_, &segv_));
    EXPECT_NE(0, access(state_->partialPath, F_OK));  // renamed into place
    struct stat st;
    ASSERT_EQ(0, stat(path_.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    std::string first = contents(path_);
    // The report must begin with the writer's eight-byte header, compared as raw bytes.
    EXPECT_EQ(0, first.compare(0, 8, std::string("cecrash\x01", 8)));
    // A second crash in the same process leaves the first report as it is.
    CrashInfo abrt{6, 0, 0, false, 0, nullptr, 0};
    // crashWritten is already true, so writeCrashReport returns kInternal before it opens any
    // file, and the first report stays byte for byte.
    EXPECT_EQ(kInternal, write_report<I>(state_.get(), current_thread<I>(), &current_, &abrt));
    EXPECT_EQ(first, contents(path_));
}

TEST_F(CrashStateTest, AFaultInsideTheWriterDoesNotWaitForItself) {
    // The caller appears to hold the slot already, so takeWriteSlot returns false at once;
    // writeCrashReport never runs and crashWritten stays false.
    state_->writingThread.store(current_thread<I>());
    EXPECT_EQ(kInternal, write_report<I>(state_.get(), current_thread<I>(), &current_, &segv_));
    EXPECT_FALSE(state_->crashWritten.load());
}

TEST_F(CrashStateTest, ACrashWaitsForAWriteOnAnotherThreadToEnd) {
    // A nonzero id other than this thread's, so the crashing thread loops in takeWriteSlot,
    // sleeping 1 ms each time, until the slot is cleared below.
    state_->writingThread.store(current_thread<I>() + 1);  // another thread is writing
    Status status = kUnknown;
    std::thread crashing(
        [&] { status = write_report<I>(state_.get(), current_thread<I>(), &current_, &segv_); });
    state_->writingThread.store(0);  // that write ends
    crashing.join();
    EXPECT_EQ(kSuccess, status);
    // write_report clears the slot once its write ends.
    EXPECT_EQ(0u, state_->writingThread.load());
}

TEST_F(CrashStateTest, AnUnopenableReportPathIs6) {
    std::strcpy(state_->partialPath, "/nonexistent-folder/live_report.cecrash.partial");
    std::ofstream(path_) << "an earlier run's report";
    // open fails on the missing folder, so nothing is renamed and the earlier report is kept.
    EXPECT_EQ(kInternal, write_report<I>(state_.get(), current_thread<I>(), &current_, &segv_));
    EXPECT_EQ("an earlier run's report", contents(path_));
}

}  // namespace
}  // namespace cecrash
