#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Process.h"

namespace {

// Sends one line to the control socket and returns the reply line.
std::string control(const std::string& path, const std::string& line) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        char c;
        while (::read(fd, &c, 1) == 1) reply += c;
    }
    ::close(fd);
    return reply;
}

// The program as a user runs it: it names its address, answers there, and each SIGUSR1
// moves it to the next mode, as does a mode's name on its control socket; SIGTERM ends it
// cleanly.
TEST(BridgeEmulatorProgramTest, AnswersCyclesModesAndStops) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    char addressFile[] = "/tmp/kx-bridge-emulator-address-XXXXXX";
    int addressFd = ::mkstemp(addressFile);
    ASSERT_GE(addressFd, 0);
    ::close(addressFd);
    const std::string controlPath = std::string(addressFile) + ".control";
    pf::SpawnOptions options;
    options.standardOutput = fds[1];
    const pid_t pid = pf::spawnProcess({KX_BRIDGE_EMULATOR, "--user", "tester", "--address-file",
                                        addressFile, "--control", controlPath},
                                       options);
    ::close(fds[1]);
    ASSERT_GT(pid, 0);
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
    // The control socket answers once the mode is in force; only its owner may connect.
    struct stat st {};
    ASSERT_EQ(::stat(controlPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(control(controlPath, "down\n"), "mode down\n");
    EXPECT_EQ(line(), "mode down\n");
    EXPECT_EQ(control(controlPath, "answer\n"), "mode answer\n");
    EXPECT_EQ(line(), "mode answer\n");
    EXPECT_EQ(control(controlPath, "asleep\n"), "unknown mode asleep\n");
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::ifstream(controlPath).good());  // removed at the end
    std::fclose(out);
}

}  // namespace
