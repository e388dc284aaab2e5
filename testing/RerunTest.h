#pragma once

// Runs the current test program again as a child process, for tests that need a second
// process (a restart, another reader of the same files). Header-only, so platform's own
// tests use it without linking `testing`.

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace kxtest {

// Starts this test program again with only the tests the gtest filter names and with extra
// environment variables before the inherited ones, without waiting; returns the child's pid,
// or -1 when it could not be started. The caller reaps it with waitpid.
inline pid_t spawnTest(const std::string& filter,
                       const std::vector<std::string>& extraEnvironment) {
    std::vector<std::string> arguments{"/proc/self/exe", "--gtest_filter=" + filter};
    std::vector<std::string> environment(extraEnvironment);
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    std::vector<char*> argv, envp;
    for (auto& a : arguments) argv.push_back(a.data());
    for (auto& e : environment) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0) {
        return -1;
    }
    return pid;
}

// Runs this test program again as spawnTest does and waits for it; returns the child's exit
// status (0 when its tests passed), or -1 when it could not be started or did not exit normally.
inline int rerunTest(const std::string& filter, const std::vector<std::string>& extraEnvironment) {
    const pid_t pid = spawnTest(filter, extraEnvironment);
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kxtest
