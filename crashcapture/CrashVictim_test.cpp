// End to end: a victim program enables the reporter, starts four threads and crashes; the
// test sees the signal end it and reads the report back with the generated decoder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "crashcapture/cecrash.pb-c.h"
#include "testing/TemporaryContainer.h"
#include "testing/crashcapture/VictimRun.h"

namespace {

// Frees a decoded report with protobuf-c's own release call; the null allocator selects the
// library's default allocator, matching the null passed to unpack in decode.
struct ReportDeleter {
    void operator()(Cecrash__CrashReport* r) const {
        cecrash__crash_report__free_unpacked(r, nullptr);
    }
};
using ReportPtr = std::unique_ptr<Cecrash__CrashReport, ReportDeleter>;

using cecrash::testing::readFile;
using cecrash::testing::VictimRun;

// Runs the victim binary against this test's container and returns its wait status and captured
// output, which every test checks before reading any report.
VictimRun runVictim(const std::string& container, const std::vector<std::string>& args) {
    return cecrash::testing::runProgram(CECRASH_VICTIM, container, args);
}

// A report file is an 8-byte magic followed by the packed protobuf. A file of 8 bytes or fewer, or
// one with the wrong magic, yields null. For example, a 40-byte file with the right magic unpacks
// its last 32 bytes. A malformed body also yields null from unpack, so callers only need to assert
// the pointer.
ReportPtr decode(const std::string& bytes) {
    if (bytes.size() <= 8 || bytes.compare(0, 8, std::string("cecrash\x01", 8)) != 0)
        return nullptr;
    return ReportPtr(cecrash__crash_report__unpack(
        nullptr, bytes.size() - 8, reinterpret_cast<const std::uint8_t*>(bytes.data()) + 8));
}

// The build-id readelf -n shows for a file, as bytes; empty when it shows none.
std::vector<std::uint8_t> buildIdOf(const std::string& path) {
    std::vector<std::uint8_t> id;
    // The path is single-quoted for the shell and readelf's errors are discarded, so a file
    // without notes simply produces no matching line.
    std::string command = "readelf -n '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return id;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        const char* at = std::strstr(line, "Build ID: ");
        if (!at) continue;
        // Skips the 10 characters of the marker and then reads hex digit pairs until a non-hex
        // character or the end of the line. For example, "Build ID: ab12\n" gives {0xab, 0x12}.
        for (at += 10; at[0] && at[1] && std::isxdigit(at[0]) && std::isxdigit(at[1]); at += 2) {
            id.push_back(static_cast<std::uint8_t>(std::stoi(std::string(at, 2), nullptr, 16)));
        }
        // Only the first Build ID note is used.
        break;
    }
    pclose(pipe);
    return id;
}

// Each test gets a fresh temporary folder, which serves as the victim's container, so reports from
// different tests never mix.
class CrashVictimTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.create("crash_victim"));
        container_ = folder_.path();
    }
    // The fixed place inside the container where the victim's crash report lands; each case
    // deletes it first so a stale report cannot satisfy a later case.
    std::string reportPath() const {
        return container_ +
               "/Library/Caches/com.kx.crashcapture/com.example.victim/live_report.cecrash";
    }
    kxtest::TemporaryFolder folder_;
    std::string container_;
};

// Returns the first thread flagged as crashed, or null when the report marks none.
const Cecrash__CrashReport__Thread* crashedThread(const Cecrash__CrashReport* r) {
    for (std::size_t i = 0; i < r->n_threads; ++i) {
        if (r->threads[i]->crashed) return r->threads[i];
    }
    return nullptr;
}

TEST_F(CrashVictimTest, EachCrashEndsTheProcessAndLeavesAReport) {
    struct Case {
        const char* how;
        int signal;
        const char* name;
        const char* code;
    };
    // Each row gives the victim's argument, the signal expected to end it, and the signal name and
    // code strings the report must carry.
    const Case kCases[] = {
        {"null", SIGSEGV, "SIGSEGV", "SEGV_MAPERR"},
        {"abort", SIGABRT, "SIGABRT", "#0"},
        {"exception", SIGABRT, "SIGABRT", "#0"},
        {"divzero", SIGFPE, "SIGFPE", "FPE_INTDIV"},
        {"overflow", SIGSEGV, "SIGSEGV", "SEGV_MAPERR"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.how);
        std::filesystem::remove(reportPath());
        auto run = runVictim(container_, {c.how});
        ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
        EXPECT_EQ(c.signal, WTERMSIG(run.status));
        // Besides the crash itself, the victim must print exactly this one line.
        EXPECT_EQ("allocations=0\n", run.output);

        struct stat st;
        ASSERT_EQ(0, stat(reportPath().c_str(), &st));
        // Only the permission bits are compared, matching the 0600 file mode that write_report
        // promises.
        EXPECT_EQ(0600u, st.st_mode & 0777);
        ReportPtr r = decode(readFile(reportPath()));
        ASSERT_TRUE(r);
        EXPECT_STREQ(c.name, r->signal->name);
        EXPECT_STREQ(c.code, r->signal->code);
        // Five threads means the main thread plus the four the victim starts.
        EXPECT_EQ(5u, r->n_threads);
        const auto* crashed = crashedThread(r.get());
        ASSERT_NE(nullptr, crashed);
        for (std::size_t i = 0; i < r->n_threads; ++i) {
            // Only the crashed thread carries registers (21 of them); every other thread has none.
            EXPECT_EQ(r->threads[i] == crashed ? 21u : 0u, r->threads[i]->n_registers);
        }
        EXPECT_STREQ("com.example.victim", r->application_info->identifier);
        EXPECT_FALSE(r->report_info->user_requested);

        if (std::string(c.how) == "null") {
            EXPECT_EQ(0u, r->signal->address);
            ASSERT_GE(crashed->n_frames, 3u);
            EXPECT_STREQ("rip", crashed->registers[0]->name);
            ASSERT_NE(nullptr, crashed->frames[0]->symbol);
            EXPECT_STREQ("_victim_crash_here", crashed->frames[0]->symbol->name);
            // The first frame's pc must be the first register, rip, so frame 0 comes straight from
            // the crash context.
            EXPECT_EQ(crashed->frames[0]->pc, crashed->registers[0]->value);
            std::vector<std::string> names;
            for (std::size_t i = 0; i < crashed->n_frames; ++i) {
                if (crashed->frames[i]->symbol) names.push_back(crashed->frames[i]->symbol->name);
            }
            auto at = names.begin();
            for (const char* wanted : {"_victim_crash_here", "_level2", "_main"}) {
                // Each search starts where the previous name was found, so the three names must
                // appear in this order. A missing name leaves the iterator at the end, and every
                // later name then fails too.
                at = std::find(at, names.end(), wanted);
                EXPECT_NE(names.end(), at) << wanted;
            }
            // Image identifiers are the build-ids readelf shows, cut to 16 bytes.
            int compared = 0;
            for (std::size_t i = 0; i < r->n_binary_images; ++i) {
                const auto* image = r->binary_images[i];
                // Images whose names are not files on disk are skipped, because readelf cannot be
                // run on them.
                if (!std::filesystem::exists(image->name)) continue;
                std::vector<std::uint8_t> id = buildIdOf(image->name);
                if (id.empty()) {
                    EXPECT_FALSE(image->has_uuid) << image->name;
                    continue;
                }
                // Shorter build-ids are zero-padded and longer ones are cut. For example, a
                // 20-byte GNU build-id keeps its first 16 bytes.
                id.resize(16, 0);
                ASSERT_TRUE(image->has_uuid) << image->name;
                EXPECT_EQ(0, std::memcmp(id.data(), image->uuid.data, 16)) << image->name;
                ++compared;
            }
            // At least two images must actually have been compared, so the check cannot pass
            // vacuously.
            EXPECT_GE(compared, 2);
        }
        if (std::string(c.how) == "exception") {
            ASSERT_NE(nullptr, r->exception);
            EXPECT_STREQ("std::runtime_error", r->exception->name);
            EXPECT_STREQ("victim reason", r->exception->reason);
            std::vector<std::string> names;
            for (std::size_t i = 0; i < r->exception->n_frames; ++i) {
                if (r->exception->frames[i]->symbol)
                    names.push_back(r->exception->frames[i]->symbol->name);
            }
            // Optimised, the throw sits in the function's unlikely part, "<name>.cold".
            EXPECT_NE(names.end(), std::find_if(names.begin(), names.end(), [](const auto& n) {
                          return n == "_victim_crash_here" || n == "_victim_crash_here.cold";
                      }));
        } else {
            // Only the "exception" case may carry exception information.
            EXPECT_EQ(nullptr, r->exception);
        }
    }
}

TEST_F(CrashVictimTest, ALiveReportIsUserRequestedSigtrap) {
    std::string out = container_ + "/live.cecrash";
    auto run = runVictim(container_, {"live", out});
    // A live report does not end the victim: it must exit normally with status 0 after writing to
    // the path given as its second argument.
    ASSERT_TRUE(WIFEXITED(run.status));
    ASSERT_EQ(0, WEXITSTATUS(run.status));
    ReportPtr r = decode(readFile(out));
    ASSERT_TRUE(r);
    EXPECT_STREQ("SIGTRAP", r->signal->name);
    EXPECT_STREQ("TRAP_TRACE", r->signal->code);
    EXPECT_TRUE(r->report_info->user_requested);
    EXPECT_EQ(5u, r->n_threads);
    const auto* crashed = crashedThread(r.get());
    ASSERT_NE(nullptr, crashed);
    EXPECT_GT(crashed->n_frames, 1u);
}

std::vector<std::string> frameNames(const Cecrash__CrashReport__Thread* thread) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < thread->n_frames; ++i) {
        const auto* symbol = thread->frames[i]->symbol;
        // Frames without a symbol become "?" rather than being dropped, so positions stay aligned.
        // This is what lets the nullcall case expect "?" as its first frame.
        names.push_back(symbol ? symbol->name : "?");
    }
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    // Joins the names with single spaces; used only for readable failure messages.
    for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

// The victim has no frame pointers: every stack below comes from call-frame information. A
// call through a null function pointer shows the caller chain below the null pc, as gdb shows
// it, and a stack overflow on a thread started after enabling is reported with its recursion.
TEST_F(CrashVictimTest, StacksWithoutFramePointersComeFromCallFrameInformation) {
    struct Case {
        const char* how;
        std::vector<std::string> crashedFrames;
        bool siblings;  // the "deep" threads: a parked sibling and one blocking every signal
    };
    const Case kCases[] = {
        {"deep", {"_victim_crash_here", "_level4", "_level3", "_level2", "_level1", "_main"}, true},
        {"deepasm",
         {"_victim_asm_crash", "_level4", "_level3", "_level2", "_level1", "_main"},
         true},
        {"nullcall",
         {"?", "_victim_call_null", "_victim_crash_here", "_level2", "_level1", "_main"},
         false},
        {"thread-overflow", std::vector<std::string>(4, "_victim_overflow"), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.how);
        std::filesystem::remove(reportPath());
        VictimRun run = runVictim(container_, {c.how});
        ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
        EXPECT_EQ(SIGSEGV, WTERMSIG(run.status));
        EXPECT_EQ("allocations=0\n", run.output);
        ReportPtr r = decode(readFile(reportPath()));
        ASSERT_TRUE(r);
        const auto* crashed = crashedThread(r.get());
        ASSERT_NE(nullptr, crashed);
        std::vector<std::string> names = frameNames(crashed);
        // Only the leading frames are compared; anything deeper, such as libc start-up frames, is
        // ignored.
        ASSERT_GE(names.size(), c.crashedFrames.size()) << joined(names);
        EXPECT_EQ(c.crashedFrames,
                  std::vector<std::string>(names.begin(), names.begin() + c.crashedFrames.size()))
            << joined(names);
        if (!c.siblings) continue;

        // The sibling parked in a known function shows its stack; the thread blocking every
        // signal never answered and is written with its number only; the idle ones show pause.
        EXPECT_EQ(7u, r->n_threads);
        std::size_t parked = 0, silent = 0, idle = 0;
        for (std::size_t i = 0; i < r->n_threads; ++i) {
            const auto* thread = r->threads[i];
            if (thread == crashed) continue;
            std::string all = joined(frameNames(thread));
            // The counters are not exclusive; a thread is counted under every condition its frames
            // meet.
            if (thread->n_frames == 0) ++silent;
            if (all.find("_victim_sibling_parked") != std::string::npos) ++parked;
            // Idle threads are recognised by a substring of the idle function's mangled name.
            if (all.find("_GLOBAL__N_14idleEPv") != std::string::npos) ++idle;
            // Registers appear only on the crashed thread, even for siblings whose stacks were
            // captured.
            EXPECT_EQ(0u, thread->n_registers);
        }
        EXPECT_EQ(1u, parked);
        EXPECT_EQ(1u, silent);
        EXPECT_EQ(4u, idle);
    }
}

}  // namespace
