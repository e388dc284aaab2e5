// A program that enables crash capture the way its argument says and then dereferences null
// in victim_crash_here (called through level1 and level2):
//   "both"  renames itself to a short name holding an invalid UTF-8 byte, then enables the
//           first instance and after it the second, both with signal handlers; each one's
//           callback prints its name ("rpt", "tally") on a line of its own.
//
// Built without sanitizers and with frame pointers, so its faults reach the engine.

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "crashcapture/CECrashReporter.h"

namespace {

constexpr const char* kIdentifier = "com.example.instances";

void writeLine(const char* text) {
    std::size_t n = std::strlen(text);
    while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

void* idle(void*) {
    for (;;) pause();
    return nullptr;
}

template <class Reporter, class Config>
bool enable(Config config, void (*handleSignal)(siginfo_t*, ucontext_t*, void*)) {
    auto reporter = Reporter::initWithApplicationIdentifier(kIdentifier, "1.0", config);
    CECrashReporterCallbacks callbacks{0, nullptr, handleSignal};
    reporter->setCrashCallbacks(&callbacks);
    pf::ErrorPtr error;
    if (!reporter->enableCrashReporterAndReturnError(&error)) {
        std::fprintf(stderr, "enable failed: %s\n", error ? error->description().c_str() : "");
        return false;
    }
    return true;
}

volatile int sink = 0;

}  // namespace

extern "C" __attribute__((noinline)) void victim_crash_here() {
    *static_cast<volatile int*>(nullptr) = 1;
    sink = sink + 1;
}

extern "C" __attribute__((noinline)) void level2() {
    victim_crash_here();
    sink = sink + 1;
}

extern "C" __attribute__((noinline)) void level1() {
    level2();
    sink = sink + 1;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string how = argv[1];
    if (how == "both") {
        prctl(PR_SET_NAME, "vic\xfftim");
        if (!enable<RPTCECrashReporter>(RPTCECrashReporterConfig(0, 1),
                                        [](siginfo_t*, ucontext_t*, void*) { writeLine("rpt\n"); })) {
            return 3;
        }
        if (!enable<TallyCECrashReporter>(TallyCECrashReporterConfig(0, 3),
                                          [](siginfo_t*, ucontext_t*, void*) {
                                              writeLine("tally\n");
                                          })) {
            return 3;
        }
    } else {
        return 2;
    }
    for (int i = 0; i < 4; ++i) {
        pthread_t thread;
        pthread_create(&thread, nullptr, idle, nullptr);
    }
    level1();
    return 0;
}
