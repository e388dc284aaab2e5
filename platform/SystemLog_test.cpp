#include "platform/SystemLog.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/ProcessInfo.h"
#include "testing/TemporaryContainer.h"

namespace {

// A datagram socket bound to a temporary path, standing in for the log daemon.
class FakeLogDaemon {
public:
    FakeLogDaemon() {
        if (!folder_.create("kx-log")) return;
        path_ = folder_.path() + "/log.sock";
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // A safety net against a hang if nothing arrives; not used for synchronisation.
        timeval timeout{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~FakeLogDaemon() { ::close(fd_); }
    bool bound() const { return bound_; }
    const std::string& path() const { return path_; }
    std::string receive() {
        char buffer[65536];
        ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        return got < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(got));
    }

private:
    kxtest::TemporaryContainer folder_;
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

TEST(SystemLogTest, SendsSyslogDatagramToTheSocket) {
    FakeLogDaemon daemon;
    ASSERT_TRUE(daemon.bound());
    pf::SystemLog::setSocketPath(daemon.path());
    pf::SystemLog::setTag("kxwidget");
    std::string pid = std::to_string(::getpid());

    pf::SystemLog::log(pf::SystemLog::Level::Error, "store failed");
    EXPECT_EQ(daemon.receive(), "<11>kxwidget[" + pid + "]: store failed");
    pf::SystemLog::log("[portaln] Could not get decrypted access token");
    EXPECT_EQ(daemon.receive(),
              "<13>kxwidget[" + pid + "]: [portaln] Could not get decrypted access token");

    // Without a tag the process name stands before the pid.
    pf::SystemLog::setTag(std::nullopt);
    pf::SystemLog::log(pf::SystemLog::Level::Debug, "x");
    EXPECT_EQ(daemon.receive(),
              "<15>" + pf::ProcessInfo::processInfo().processName() + "[" + pid + "]: x");
}

TEST(SystemLogTest, NeverBlocksOrFailsWithoutAReader) {
    // No socket at the path: messages are dropped.
    pf::SystemLog::setSocketPath("/tmp/kx-no-such-log-socket");
    pf::SystemLog::log("dropped");

    // A daemon that never reads: its queue fills and later messages are dropped at once.
    FakeLogDaemon daemon;
    ASSERT_TRUE(daemon.bound());
    pf::SystemLog::setSocketPath(daemon.path());
    for (int i = 0; i < 5000; ++i) pf::SystemLog::log(std::string(1000, 'x'));
    // The connection still works after the overflow.
    EXPECT_FALSE(daemon.receive().empty());
    pf::SystemLog::setSocketPath("/dev/log");
}

TEST(SystemLogTest, FormatsCutsLongMessagesAndNeutralisesNul) {
    EXPECT_EQ(pf::SystemLog::formatDatagram(pf::SystemLog::Level::Warning, "t", 7,
                                            std::string_view("a\0b", 3)),
              "<12>t[7]: a b");
    // A cut never splits a UTF-8 character: "é" is two bytes straddling the limit.
    std::string text(pf::SystemLog::kMaxMessageBytes - 1, 'a');
    text += "\xC3\xA9";
    std::string datagram = pf::SystemLog::formatDatagram(pf::SystemLog::Level::Info, "t", 1, text);
    EXPECT_EQ(datagram, "<14>t[1]: " + std::string(pf::SystemLog::kMaxMessageBytes - 1, 'a'));
}

}  // namespace
