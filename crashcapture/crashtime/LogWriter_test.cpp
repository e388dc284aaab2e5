/*
 * Exercises log_writer_write end to end against a simulated task. The fixture builds one test
 * image holding three functions and per-thread stacks of frame-pointer records, writes a report
 * into a memory-backed file, and decodes it with the generated protobuf code. Each test adds
 * threads, then calls write with a crashed thread, an optional current state and the signal facts.
 * It then checks thread numbering, registers, frames, symbols, images, signal names and the size
 * limit. task() builds the image list only once per test, so several write calls in one test share
 * it.
 */
#include "crashcapture/crashtime/LogWriter.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crashcapture/Support.h"
#include "crashcapture/cecrash.pb-c.h"
#include "crashcapture/crashtime/ReportFormat.h"
#include "testing/crashcapture/TestElf.h"

namespace cecrash {
namespace {

using I = RPT;
// Fixed task addresses where the image and the stack region are mapped; every pc, return address
// and frame pointer the fixture builds derives from them.
constexpr std::uint64_t kImage = 0x100000;
constexpr std::uint64_t kStack = 0x7000000;

struct ReportDeleter {
    // Lets ReportPtr release a report through protobuf-c's own free, matching the null allocator
    // passed to unpack.
    void operator()(Cecrash__CrashReport* r) const {
        cecrash__crash_report__free_unpacked(r, nullptr);
    }
};
using ReportPtr = std::unique_ptr<Cecrash__CrashReport, ReportDeleter>;

// A test task: one image with three functions and a stack per thread of frame records.
class WriterFixture : public ::testing::Test {
protected:
    void SetUp() override {
        install_heap_node_allocator();
        // The pcs the tests use (kImage + 0x210, + 0x310 and + 0x410) sit just past the second
        // values 0x200, 0x300 and 0x400, and the frames are expected to name alpha, beta and gamma
        // respectively.
        elf_ = testing::makeTestElf(
            {{"alpha", 0x200, 0x100}, {"beta", 0x300, 0x100}, {"gamma", 0x400, 0x100}}, 0x1000,
            {0xde, 0xad, 0xbe, 0xef});
        // The task's view of the image is the file bytes padded with zeros to 0x1000, the size the
        // report is expected to give the image.
        imageMemory_ = elf_;
        imageMemory_.resize(0x1000);
        // One MiB of stack shared by all threads; 40 threads of depth 200 take 40 × 201 × 16 =
        // 128,640 bytes of it.
        stack_.assign(1 << 20, 0);
        // Every test starts from a writer initialised with symbolication strategy 1; the
        // strategy-zero test frees and reinitialises it.
        ASSERT_EQ(kSuccess, log_writer_init<I>(&writer_, "com.example.app", "1.2", 1, false));
    }
    void TearDown() override {
        log_writer_free<I>(&writer_);
        // The list exists only once task() has built it, so tests that never write skip freeing
        // it.
        if (listReady_) image_list_free<I>(&images_);
    }

    // Adds a thread whose pc is in alpha and whose stack holds depth frames in beta, gamma.
    void addThread(pf::darwin::thread_t port, std::uint32_t depth, bool readable = true) {
        pf::darwin::TaskThread t;
        t.port = port;
        t.stateReadable = readable;
        // Each thread's stack starts where the previous thread's ended.
        std::uint64_t base = kStack + stackUsed_;
        t.state.rip = kImage + 0x210;
        t.state.rsp = base;
        t.state.rbp = depth ? base : 0;
        // A recognisable value the first test looks for in the rbx register slot.
        t.state.rbx = 0xb0b;
        for (std::uint32_t i = 0; i < depth; ++i) {
            // Record i is 16 bytes: the next record's address (0 for the last, ending the chain),
            // then a return address.
            std::uint64_t at = base + i * 16;
            std::uint64_t next = i + 1 < depth ? at + 16 : 0;
            std::memcpy(&stack_[at - kStack], &next, 8);
            // Return addresses alternate beta (even i, + 0x310) and gamma (odd i, + 0x410); depth
            // 4 gives beta, gamma, beta, gamma.
            std::uint64_t ret = kImage + (i % 2 ? 0x410 : 0x310);
            std::memcpy(&stack_[at - kStack + 8], &ret, 8);
        }
        // One spare 16-byte slot separates consecutive threads' stacks.
        stackUsed_ += (depth + 1) * 16;
        threads_.push_back(t);
    }

    pf::darwin::Task* task() {
        // The regions are rebuilt on every call because threads_ may have grown and moved its
        // storage since the last one.
        regions_[0] = {kImage, imageMemory_.data(), imageMemory_.size(), true};
        regions_[1] = {kStack, stack_.data(), stack_.size(), true};
        task_.regions = regions_;
        task_.regionCount = 2;
        task_.threads = threads_.data();
        task_.threadCount = threads_.size();
        // Later writes in the same test reuse the list built here; the image's identifier and
        // symbols come from elf_.
        if (!listReady_) {
            image_list_init<I>(&images_, &task_);
            auto* image = static_cast<Image*>(node_allocate(sizeof(Image)));
            EXPECT_EQ(kSuccess, image_init_with_file<I>(image, &task_, kImage, "/app/libtest.so",
                                                        elf_.data(), elf_.size()));
            image_list_append_image<I>(&images_, image);
            listReady_ = true;
        }
        return &task_;
    }

    // Writes a report and decodes it with the generated unpack.
    ReportPtr write(pf::darwin::thread_t crashed, const ThreadState* current, CrashInfo info,
                    std::uint64_t limit = 0, std::string* bytesOut = nullptr) {
        int fd = memfd_create("report", 0);
        AsyncFile file;
        // Limit 0 is what every test but the trimming one passes; that test passes 65536.
        async_file_init<I>(&file, fd, limit);
        pf::darwin::Task* t = task();
        EXPECT_EQ(kSuccess,
                  log_writer_write<I>(&writer_, t, crashed, &images_, &file, &info, current));
        // A duplicate descriptor keeps the file readable regardless of what closing the async file
        // does to fd.
        int reader = dup(fd);
        EXPECT_TRUE(async_file_close<I>(&file));
        // The report is read back whole, sized by the file's end offset.
        std::string bytes(static_cast<std::size_t>(lseek(reader, 0, SEEK_END)), '\0');
        pread(reader, bytes.data(), bytes.size(), 0);
        close(reader);
        if (bytesOut) *bytesOut = bytes;
        // Every report begins with the 8-byte prefix "cecrash" plus byte 1; only the protobuf body
        // after it is decoded.
        EXPECT_GT(bytes.size(), 8u);
        EXPECT_EQ(0, std::memcmp(bytes.data(), "cecrash\x01", 8));
        auto* report = cecrash__crash_report__unpack(
            nullptr, bytes.size() - 8, reinterpret_cast<const std::uint8_t*>(bytes.data()) + 8);
        EXPECT_NE(nullptr, report);
        return ReportPtr(report);
    }

    ThreadState stateOf(const pf::darwin::TaskThread& t) {
        ThreadState s;
        thread_state_init<I>(&s, kCpuTypeX86_64);
        s.regs.x86_64 = t.state;
        // Marks the low 21 register bits valid, matching the 21 registers the crashed thread is
        // expected to carry.
        s.valid_regs = (1u << 21) - 1;
        return s;
    }

    LogWriter writer_{};
    std::vector<std::uint8_t> elf_;
    std::vector<std::uint8_t> imageMemory_;
    std::vector<std::uint8_t> stack_;
    std::uint64_t stackUsed_ = 0;
    std::vector<pf::darwin::TaskThread> threads_;
    pf::darwin::TaskRegion regions_[2];
    pf::darwin::Task task_;
    ImageList<I> images_;
    bool listReady_ = false;
};

std::string symbolOf(const Cecrash__CrashReport__Thread__StackFrame* f) {
    // Empty text for a frame without a symbol, so comparisons need no null check.
    return f->symbol ? f->symbol->name : "";
}

TEST_F(WriterFixture, CrashFromASignalHandlerOnTheThirdThread) {
    // The crashed thread is the caller itself, with its state passed as current; thread 101's
    // state is marked unreadable.
    pf::darwin::thread_t self = pf::darwin::mach_thread_self();
    addThread(100, 3);
    addThread(101, 2, /*readable=*/false);
    addThread(self, 4);
    ThreadState current = stateOf(threads_[2]);
    ReportPtr r = write(self, &current, {11, 1, 0, false, 0, nullptr, 0});
    ASSERT_TRUE(r);

    // All three threads are listed in the order they were added and numbered 0, 1, 2; only the
    // crashed one carries registers.
    ASSERT_EQ(3u, r->n_threads);
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(i, r->threads[i]->thread_number);
    EXPECT_FALSE(r->threads[0]->crashed);
    EXPECT_FALSE(r->threads[1]->crashed);
    EXPECT_TRUE(r->threads[2]->crashed);
    EXPECT_EQ(0u, r->threads[0]->n_registers);
    EXPECT_EQ(0u, r->threads[1]->n_frames);  // state unreadable: number and flag only
    ASSERT_EQ(21u, r->threads[2]->n_registers);
    EXPECT_STREQ("rip", r->threads[2]->registers[0]->name);
    EXPECT_EQ(kImage + 0x210, r->threads[2]->registers[0]->value);
    EXPECT_STREQ("rbx", r->threads[2]->registers[4]->name);
    EXPECT_EQ(0xb0bu, r->threads[2]->registers[4]->value);

    // pc, then one frame per record: alpha, beta, gamma, beta, gamma.
    ASSERT_EQ(5u, r->threads[2]->n_frames);
    EXPECT_EQ(kImage + 0x210, r->threads[2]->frames[0]->pc);
    EXPECT_EQ("_alpha", symbolOf(r->threads[2]->frames[0]));
    EXPECT_EQ(kImage + 0x200, r->threads[2]->frames[0]->symbol->start_address);
    EXPECT_FALSE(r->threads[2]->frames[0]->symbol->has_end_address);
    EXPECT_EQ("_beta", symbolOf(r->threads[2]->frames[1]));
    EXPECT_EQ("_gamma", symbolOf(r->threads[2]->frames[2]));
    // Thread 0, depth 3, likewise gets the pc plus one frame per record: 4 frames.
    ASSERT_EQ(4u, r->threads[0]->n_frames);

    ASSERT_EQ(1u, r->n_binary_images);
    const auto* image = r->binary_images[0];
    EXPECT_EQ(kImage, image->base_address);
    EXPECT_EQ(0x1000u, image->size);
    EXPECT_STREQ("/app/libtest.so", image->name);
    ASSERT_TRUE(image->has_uuid);
    ASSERT_EQ(16u, image->uuid.len);
    EXPECT_EQ(0xde, image->uuid.data[0]);
    // The four given identifier bytes lead; the last of the 16 is expected to be zero.
    EXPECT_EQ(0, image->uuid.data[15]);
    ASSERT_NE(nullptr, image->code_type);
    EXPECT_EQ(0x01000007u, image->code_type->type);
    EXPECT_EQ(3u, image->code_type->subtype);
    EXPECT_EQ(CECRASH__CRASH_REPORT__PROCESSOR__TYPE_ENCODING__TYPE_ENCODING_MACH,
              image->code_type->encoding);

    // Signal 11 with code 1 is expected as SIGSEGV / SEGV_MAPERR; with no uncaught exception set,
    // the exception section is absent.
    EXPECT_STREQ("SIGSEGV", r->signal->name);
    EXPECT_STREQ("SEGV_MAPERR", r->signal->code);
    EXPECT_EQ(nullptr, r->exception);
    EXPECT_STREQ("com.example.app", r->application_info->identifier);
    EXPECT_STREQ("1.2", r->application_info->version);
    EXPECT_EQ(CECRASH__CRASH_REPORT__SYSTEM_INFO__OPERATING_SYSTEM__IPHONE_OS,
              r->system_info->operating_system);
    EXPECT_EQ(CECRASH__ARCHITECTURE__X86_64, r->system_info->architecture);
    EXPECT_STREQ("9.3", r->system_info->os_version);
    EXPECT_STREQ("13E233", r->system_info->os_build);
    EXPECT_GT(r->system_info->timestamp, 1600000000);
    ASSERT_NE(nullptr, r->machine_info);
    EXPECT_STREQ("iPhone7,2", r->machine_info->model);
    EXPECT_EQ(0x01000007u, r->machine_info->processor->type);
    EXPECT_GT(r->machine_info->logical_processor_count, 0u);
    ASSERT_NE(nullptr, r->process_info);
    EXPECT_EQ(static_cast<std::uint32_t>(getpid()), r->process_info->process_id);
    EXPECT_EQ(static_cast<std::uint32_t>(getppid()), r->process_info->parent_process_id);
    EXPECT_TRUE(r->process_info->native);
    ASSERT_NE(nullptr, r->report_info);
    EXPECT_FALSE(r->report_info->user_requested);
    EXPECT_EQ(16u, r->report_info->uuid.len);
}

TEST_F(WriterFixture, LiveReportOfAnotherThreadLeavesTheCallerOut) {
    pf::darwin::thread_t self = pf::darwin::mach_thread_self();
    addThread(100, 1);
    addThread(self, 1);
    addThread(102, 1);
    // current is null, so the calling thread (added second) is left out and thread 102 is
    // renumbered 1.
    ReportPtr r = write(102, nullptr, {5, 2, 0x1234, false, 0, nullptr, 0});
    ASSERT_EQ(2u, r->n_threads);
    EXPECT_EQ(0u, r->threads[0]->thread_number);
    EXPECT_EQ(1u, r->threads[1]->thread_number);
    EXPECT_TRUE(r->threads[1]->crashed);
    // The crashed thread still has its 21 registers without current; they come from the task's
    // thread state.
    EXPECT_EQ(21u, r->threads[1]->n_registers);
    EXPECT_STREQ("SIGTRAP", r->signal->name);
    EXPECT_STREQ("TRAP_TRACE", r->signal->code);
    EXPECT_EQ(0x1234u, r->signal->address);
}

TEST_F(WriterFixture, ExceptionStacksStopAt512Frames) {
    // 600 return addresses, all in beta, against the 512-frame cap of kMaxFramesPerThread.
    std::vector<std::uint64_t> stack(600, kImage + 0x310);
    log_writer_set_exception<I>(&writer_, "std::runtime_error", "boom", stack.data(), stack.size());
    addThread(100, 1);
    ReportPtr r = write(100, nullptr, {6, 0, 0, false, 0, nullptr, 0});
    ASSERT_NE(nullptr, r->exception);
    EXPECT_STREQ("std::runtime_error", r->exception->name);
    EXPECT_STREQ("boom", r->exception->reason);
    ASSERT_EQ(512u, r->exception->n_frames);
    EXPECT_EQ("_beta", symbolOf(r->exception->frames[511]));
    EXPECT_STREQ("SIGABRT", r->signal->name);
    // Signal 6's code 0 has no name here, so it is written as a number.
    EXPECT_STREQ("#0", r->signal->code);
}

TEST_F(WriterFixture, StrategyZeroWritesNoSymbolsAndUnknownSignalsAreNumbers) {
    // Reinitialise with strategy 0, which is expected to yield frames without any symbol.
    log_writer_free<I>(&writer_);
    ASSERT_EQ(kSuccess, log_writer_init<I>(&writer_, "a", "b", 0, false));
    addThread(100, 3);
    std::uint64_t codes[] = {1, 0x20};
    // Signal 40 with a Mach part: type 1 and two codes, expected in the report as given.
    ReportPtr r = write(100, nullptr, {40, 3, 0, true, 1, codes, 2});
    ASSERT_EQ(4u, r->threads[0]->n_frames);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(nullptr, r->threads[0]->frames[i]->symbol);
    EXPECT_STREQ("#40", r->signal->name);
    EXPECT_STREQ("#3", r->signal->code);
    ASSERT_NE(nullptr, r->signal->mach_exception);
    EXPECT_EQ(1u, r->signal->mach_exception->type);
    ASSERT_EQ(2u, r->signal->mach_exception->n_codes);
    EXPECT_EQ(0x20u, r->signal->mach_exception->codes[1]);
    Cecrash__CrashReport__Signal negative = CECRASH__CRASH_REPORT__SIGNAL__INIT;
    (void)negative;
    // INT_MIN is spelled -2147483647 - 1 because the literal 2147483648 does not fit an int, and
    // braced initialisation rejects the narrowing.
    CrashInfo extreme{-2147483647 - 1, 2147483647, 0, false, 0, nullptr, 0};
    ReportPtr r2 = write(100, nullptr, extreme);
    // Unknown numbers print in full with their sign: '#' plus the 11 characters of -2147483648.
    EXPECT_STREQ("#-2147483648", r2->signal->name);
    EXPECT_STREQ("#2147483647", r2->signal->code);
}

TEST_F(WriterFixture, TwoWritersHaveDifferentIdentifiers) {
    // other needs no zeroing: log_writer_init fills the identifier and flag the test reads.
    LogWriter other;
    ASSERT_EQ(kSuccess, log_writer_init<I>(&other, "a", "b", 0, true));
    // Each init gathers its own identifier, so two records differ.
    EXPECT_NE(0, std::memcmp(writer_.uuid, other.uuid, 16));
    EXPECT_TRUE(other.user_requested);
    log_writer_free<I>(&other);
}

TEST_F(WriterFixture, AReportOverTheLimitIsTrimmedAndDecodesWhole) {
    // Forty threads of depth 200 push the unlimited report past 64 KiB.
    for (pf::darwin::thread_t port = 100; port < 140; ++port) addThread(port, 200);
    std::string whole;
    ReportPtr full = write(100, nullptr, {11, 1, 0, false, 0, nullptr, 0}, 0, &whole);
    ASSERT_GT(whole.size(), 65536u);
    std::string trimmed;
    // The same report with a 65536-byte limit must stay within it, still decode and use most of
    // it.
    ReportPtr r = write(100, nullptr, {11, 1, 0, false, 0, nullptr, 0}, 65536, &trimmed);
    ASSERT_TRUE(r);  // decodes whole
    EXPECT_LE(trimmed.size(), 65536u);
    EXPECT_GT(trimmed.size(), 60000u);
    EXPECT_EQ(40u, r->n_threads);
    // Thread 100 is both first and crashed, so its pc plus 200 records survive while the other
    // threads lose frames.
    EXPECT_EQ(201u, r->threads[0]->n_frames);  // the crashed thread keeps its frames
    EXPECT_LT(r->threads[1]->n_frames, 201u);  // others are trimmed
    EXPECT_EQ(1u, r->n_binary_images);
    EXPECT_STREQ("SIGSEGV", r->signal->name);
}

}  // namespace
}  // namespace cecrash
