// bridge-emulator: a stateful lighting bridge on a loopback address, for the widget host,
// the companion tool and the demo. It prints "listening on <host>:<port> as <user>" and each
// mode it enters; SIGUSR1 cycles the mode (answer, silent, delayed, down); SIGINT or SIGTERM
// end it. With --address-file FILE it also writes "<host>:<port>" into FILE (0600) once it
// listens, so a script that started it on a port the kernel picked can find it. With
// --control SOCKET it listens on a Unix socket (owner only) where each connection sends a mode's
// name and a newline ("answer", "silent", "delayed", "down") and gets "mode NAME" back once
// the mode is in force, so a script can stop and restart the bridge at a chosen moment.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/FileManager.h"
#include "testing/BridgeEmulator.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: bridge-emulator [--host 127.0.0.X] [--port N] [--user NAME] "
                 "[--lights N] [--api-version V]\n"
                 "                       [--address-file FILE] [--control SOCKET]\n"
                 "  SIGUSR1 cycles the mode: answer, silent, delayed, down\n");
}

bool parseInt(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
}

using Mode = kxtest::BridgeEmulator::Mode;

void printMode(Mode mode) {
    std::printf("mode %s\n", std::string(kxtest::BridgeEmulator::modeName(mode)).c_str());
    std::fflush(stdout);
}

// The control socket, which only its owner may use; -1 on failure.
int listenOn(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const mode_t previous = ::umask(077);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(previous);
    if (!bound || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request a connection: a mode's name, answered once the mode is set. Ends when the
// wake descriptor becomes readable.
void serveControl(int listener, int wake, kxtest::BridgeEmulator& bridge) {
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        timeval wait{5, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::string name;
        char c;
        while (name.size() < 32 && ::read(connection, &c, 1) == 1 && c != '\n') name += c;
        std::string reply = "unknown mode " + name + "\n";
        for (Mode mode : {Mode::Answer, Mode::Silent, Mode::Delayed, Mode::Down}) {
            if (name != kxtest::BridgeEmulator::modeName(mode)) continue;
            bridge.setMode(mode);
            printMode(mode);
            reply = "mode " + name + "\n";
        }
        (void)!::write(connection, reply.data(), reply.size());
        ::close(connection);
    }
}

}  // namespace

int main(int argc, char** argv) {
    kxtest::BridgeEmulator::Options options;
    std::string addressFile;
    std::string controlPath;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--host" && hasValue) {
            options.host = argv[++i];
            if (options.host.rfind("127.", 0) != 0) {
                std::fprintf(stderr, "bridge-emulator: only loopback addresses (127.x.x.x)\n");
                return 2;
            }
        } else if (arg == "--port" && hasValue) {
            if (!parseInt(argv[++i], 0, 65535, options.port)) return usage(), 2;
        } else if (arg == "--user" && hasValue) {
            options.user = argv[++i];
        } else if (arg == "--lights" && hasValue) {
            if (!parseInt(argv[++i], 0, 64, options.lights)) return usage(), 2;
        } else if (arg == "--api-version" && hasValue) {
            options.apiVersion = argv[++i];
        } else if (arg == "--address-file" && hasValue) {
            addressFile = argv[++i];
        } else if (arg == "--control" && hasValue) {
            controlPath = argv[++i];
        } else {
            usage();
            return 2;
        }
    }

    // The server's threads inherit this mask, so the signals reach only sigwait below.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGUSR1, SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    kxtest::BridgeEmulator bridge(options);
    int control = -1;
    if (!controlPath.empty() && (control = listenOn(controlPath)) < 0) {
        std::fprintf(stderr, "bridge-emulator: cannot listen on %s: %s\n", controlPath.c_str(),
                     std::strerror(errno));
        bridge.stop();
        return 1;
    }
    std::thread controller;
    int wake[2] = {-1, -1};
    // Written whole (through a rename), so a reader never sees half an address.
    if (!addressFile.empty() &&
        !pf::FileManager::writeFileAtomically(addressFile, bridge.address() + "\n")) {
        std::fprintf(stderr, "bridge-emulator: cannot write %s\n", addressFile.c_str());
        if (control >= 0) ::unlink(controlPath.c_str());
        bridge.stop();
        return 1;
    }
    std::printf("listening on %s as %s\n", bridge.address().c_str(), options.user.c_str());
    printMode(bridge.mode());
    if (control >= 0 && ::pipe2(wake, O_CLOEXEC) == 0) {
        controller = std::thread(serveControl, control, wake[0], std::ref(bridge));
    }

    for (;;) {
        int received = 0;
        if (sigwait(&signals, &received) != 0) continue;
        if (received != SIGUSR1) break;
        printMode(bridge.cycleMode());
    }
    if (controller.joinable()) {
        ::close(wake[1]);  // ends the control thread
        controller.join();
        ::close(wake[0]);
    }
    if (control >= 0) {
        ::close(control);
        ::unlink(controlPath.c_str());
    }
    bridge.stop();
    return 0;
}
