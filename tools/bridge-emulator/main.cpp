// bridge-emulator: a stateful lighting bridge on a loopback address, for the widget host,
// the companion tool and the demo. It prints "listening on <host>:<port> as <user>" and each
// mode it enters; SIGUSR1 cycles the mode (answer, silent, delayed, down); SIGINT or SIGTERM
// end it. With --address-file FILE it also writes "<host>:<port>" into FILE (0600) once it
// listens, so a script that started it on a port the kernel picked can find it.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/FileManager.h"
#include "testing/BridgeEmulator.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: bridge-emulator [--host 127.0.0.X] [--port N] [--user NAME] "
                 "[--lights N] [--api-version V]\n"
                 "                       [--address-file FILE]\n"
                 "  SIGUSR1 cycles the mode: answer, silent, delayed, down\n");
}

bool parseInt(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    kxtest::BridgeEmulator::Options options;
    std::string addressFile;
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
    // Written whole (through a rename), so a reader never sees half an address.
    if (!addressFile.empty() &&
        !pf::FileManager::writeFileAtomically(addressFile, bridge.address() + "\n")) {
        std::fprintf(stderr, "bridge-emulator: cannot write %s\n", addressFile.c_str());
        bridge.stop();
        return 1;
    }
    std::printf("listening on %s as %s\n", bridge.address().c_str(), options.user.c_str());
    std::printf("mode %s\n", std::string(kxtest::BridgeEmulator::modeName(bridge.mode())).c_str());
    std::fflush(stdout);

    for (;;) {
        int received = 0;
        if (sigwait(&signals, &received) != 0) continue;
        if (received != SIGUSR1) break;
        auto mode = bridge.cycleMode();
        std::printf("mode %s\n", std::string(kxtest::BridgeEmulator::modeName(mode)).c_str());
        std::fflush(stdout);
    }
    bridge.stop();
    return 0;
}
