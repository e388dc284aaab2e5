#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace {

// The program as a user runs it: it names its address, answers there, and each SIGUSR1
// moves it to the next mode; SIGTERM ends it cleanly.
TEST(BridgeEmulatorProgramTest, AnswersCyclesModesAndStops) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char program[] = KX_BRIDGE_EMULATOR;
    char user[] = "--user";
    char name[] = "tester";
    char addressOption[] = "--address-file";
    char addressFile[] = "/tmp/kx-bridge-emulator-address-XXXXXX";
    int addressFd = ::mkstemp(addressFile);
    ASSERT_GE(addressFd, 0);
    ::close(addressFd);
    char* argv[] = {program, user, name, addressOption, addressFile, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    FILE* out = ::fdopen(fds[0], "r");
    ASSERT_TRUE(out);
    auto line = [&] {
        char buffer[256] = {};
        return std::string(std::fgets(buffer, sizeof buffer, out) ? buffer : "");
    };

    std::string first = line();
    unsigned port = 0;
    char host[64] = {};
    ASSERT_EQ(std::sscanf(first.c_str(), "listening on %63[^:]:%u as tester", host, &port), 2)
        << first;
    EXPECT_EQ(std::string(host), "127.0.0.1");
    EXPECT_EQ(line(), "mode answer\n");
    // The address file, written before the first line, names the same address.
    std::stringstream written;
    written << std::ifstream(addressFile).rdbuf();
    ::unlink(addressFile);
    EXPECT_EQ(written.str(), std::string(host) + ":" + std::to_string(port) + "\n");

    httplib::Client client(host, static_cast<int>(port));
    auto config = client.Get("/api/tester/config");
    ASSERT_TRUE(config);
    EXPECT_NE(config->body.find("\"whitelist\""), std::string::npos);

    for (const char* mode : {"mode silent\n", "mode delayed\n", "mode down\n", "mode answer\n"}) {
        ::kill(pid, SIGUSR1);
        EXPECT_EQ(line(), mode);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::fclose(out);
}

}  // namespace
