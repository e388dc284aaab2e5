#include "platform/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ScopedFd.h"

namespace {

TEST(Process, RunsProgramsWithoutAShellAndCapturesBothStreams) {
    struct Case {
        std::vector<std::string> arguments;
        bool searchPath;
        int exitCode;
        std::string output;
    } cases[] = {
        // Arguments reach the program as they are: no word splitting, no globbing, no $.
        {{"/bin/echo", "a  b", "*", "$HOME;true"}, false, 0, "a  b * $HOME;true\n"},
        {{"echo", "found on PATH"}, true, 0, "found on PATH\n"},
        {{"false"}, true, 1, ""},
        // Standard error is captured with standard output.
        {{"/bin/ls", "/kx-no-such-folder"}, false, 2, "kx-no-such-folder"},
        // A program that does not exist does not start (no PATH search without asking).
        {{"echo", "x"}, false, -1, ""},
        {{"/kx/no/such/program"}, true, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        SCOPED_TRACE(c.arguments.back());
        pf::SpawnOptions options;
        options.searchPath = c.searchPath;
        pf::ProcessRun run = pf::runProcess(c.arguments, options);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
    }
}

TEST(Process, CapturesTheStreamsAskedForAndSendsTheOtherWhereTheOptionsSay) {
    const std::vector<std::string> both = {"/bin/sh", "-c", "echo out; echo err >&2"};
    struct Case {
        pf::Capture capture;
        std::string output;
    } cases[] = {
        {pf::Capture::OutputAndError, "out\nerr\n"},
        {pf::Capture::Output, "out\n"},
        {pf::Capture::Error, "err\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        pf::SpawnOptions options;
        pf::ScopedFd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        options.standardOutput = devNull.get();
        options.standardError = devNull.get();
        pf::ProcessRun run = pf::runProcess(both, options, c.capture);
        EXPECT_GT(run.pid, 0);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, c.output);
    }
    EXPECT_EQ(pf::runProcess({"/kx/no/such/program"}).pid, -1);
}

TEST(Process, EnvironmentIsTheParentsOrTheGivenOneWithExtrasWinning) {
    ::setenv("KX_PROCESS_TEST", "parent", 1);
    pf::SpawnOptions inherited;
    EXPECT_NE(pf::runProcess({"/usr/bin/env"}, inherited).output.find("KX_PROCESS_TEST=parent"),
              std::string::npos);

    pf::SpawnOptions given;
    given.environment = std::vector<std::string>{"KX_ONLY=1"};
    EXPECT_EQ(pf::runProcess({"/usr/bin/env"}, given).output, "KX_ONLY=1\n");

    // An extra entry replaces the parent's or the given one of the same name: the child sees
    // the name once, whichever way it reads its environment.
    pf::SpawnOptions extra;
    extra.extraEnvironment = {"KX_PROCESS_TEST=extra"};
    pf::ProcessRun run = pf::runProcess({"/usr/bin/env"}, extra);
    EXPECT_NE(run.output.find("KX_PROCESS_TEST=extra\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("KX_PROCESS_TEST=parent"), std::string::npos) << run.output;
    given.extraEnvironment = {"KX_ONLY=2", "KX_MORE=3"};
    EXPECT_EQ(pf::runProcess({"/usr/bin/env"}, given).output, "KX_ONLY=2\nKX_MORE=3\n");
    ::unsetenv("KX_PROCESS_TEST");
}

TEST(Process, WaitForExitTellsASignalFromAnExit) {
    const pid_t pid = pf::spawnProcess({"/bin/sleep", "30"});
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    int status = 0;
    EXPECT_EQ(pf::waitForExit(pid, &status), -1);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(pf::waitForExit(pid), -1);  // already reaped
    EXPECT_EQ(pf::spawnProcess({}), -1);

    // A failed spawn's -1 must not reap whichever child ends first.
    const pid_t other = pf::spawnProcess({"/bin/true"});
    ASSERT_GT(other, 0);
    EXPECT_EQ(pf::waitForExit(-1), -1);
    EXPECT_EQ(pf::waitForExit(other), 0);
}

}  // namespace
