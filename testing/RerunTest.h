#pragma once

// Runs the current test program again as a child process, for tests that need a second
// process (a restart, another reader of the same files). Header-only, so platform's own
// tests use it without linking `testing`.

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/Process.h"

namespace kxtest {

// Starts this test program again with only the tests the gtest filter names and with extra
// environment variables (replacing inherited ones of the same name), without waiting; returns
// the child's pid, or -1 when it could not be started. The caller reaps it with waitpid (or
// pf::waitForExit).
inline pid_t spawnTest(const std::string& filter,
                       const std::vector<std::string>& extraEnvironment) {
    pf::SpawnOptions options;
    options.extraEnvironment = extraEnvironment;
    return pf::spawnProcess({"/proc/self/exe", "--gtest_filter=" + filter}, options);
}

// Runs this test program again as spawnTest does and waits for it; returns the child's exit
// status (0 when its tests passed), or -1 when it could not be started or did not exit normally.
inline int rerunTest(const std::string& filter, const std::vector<std::string>& extraEnvironment) {
    return pf::waitForExit(spawnTest(filter, extraEnvironment));
}

}  // namespace kxtest
