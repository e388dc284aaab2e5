// A program that enables crash capture the way its first argument says and then crashes the
// way its second one says (default "null"). Setups:
//   "both"  renames itself to a short name holding an invalid UTF-8 byte, then enables the
//           first instance and after it the second, both with signal handlers; each one's
//           callback prints its name ("rpt", "tally") on a line of its own.
//   "mach"  enables the first instance with the Mach exception server ("rpt <signal>").
//   "mach-tally"  the same with the second instance ("tally <signal>").
//   "mach-forward"  first registers a port of its own for bad-access exceptions, served by a
//           thread that prints "forwarded id=<message id> type=<type>" and answers failure,
//           then does as "mach".
// Crashes (each one after starting four idle threads):
//   "null"      dereferences null in victim_crash_here (called through level1 and level2);
//   "abort"     calls abort() there instead;
//   "nullcall"  calls a null function pointer in victim_call_null (called from level2);
//   "two"       two threads dereference null in victim_fault_together at the same moment;
//   "late"      a thread that blocks the stop-the-world signal (so the writer cannot stop it)
//               waits until a report is being written, sleeps 20 ms and dereferences null in
//               victim_fault_late, while the main thread crashes as in "null";
//   "killed"    the same thread kills the process with SIGKILL instead;
//   "thread-overflow"  a thread started with std::thread overflows its stack in
//               victim_overflow;
//   "queue-overflow"   the same in a block on the platform's global dispatch queue;
//   "early-overflow"   the same in a thread started before enabling.
//
// Built without sanitizers and with frame pointers, so its faults reach the engine.

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crashcapture/CECrashReporter.h"
#include "crashcapture/crashtime/CrashState.h"
#include "platform/DispatchQueue.h"
#include "platform/darwin/MachPorts.h"
#include "platform/darwin/ThreadStop.h"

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

// The partial report files of the enabled instances: a report is being written while one
// exists.
std::vector<std::string> partialReports;

template <class Reporter, class Config>
bool enable(Config config, void (*handleSignal)(siginfo_t*, ucontext_t*, void*)) {
    auto reporter = Reporter::initWithApplicationIdentifier(kIdentifier, "1.0", config);
    partialReports.push_back(reporter->crashReportPath() + cecrash::kPartialReportSuffix);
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

namespace pd = pf::darwin;

// A port of its own for bad-access exceptions (default behaviour, 32-bit codes).
bool registerOwnPort() {
    static pd::mach_port_name_t port = pd::MACH_PORT_NULL;
    if (pd::mach_port_allocate(pd::mach_task_self(), pd::MACH_PORT_RIGHT_RECEIVE, &port) != 0 ||
        pd::mach_port_insert_right(pd::mach_task_self(), port, port, pd::MACH_MSG_TYPE_MAKE_SEND) !=
            0 ||
        pd::task_set_exception_ports(pd::mach_task_self(), 1u << pd::EXC_BAD_ACCESS, port,
                                     pd::EXCEPTION_DEFAULT, 4) != 0) {
        return false;
    }
    pthread_t thread;
    pthread_create(
        &thread, nullptr,
        [](void*) -> void* {
            alignas(8) std::uint8_t buffer[1024];
            auto* request = reinterpret_cast<pd::mach_msg_header_t*>(buffer);
            for (;;) {
                if (pd::mach_msg(request, pd::MACH_RCV_MSG, 0, sizeof buffer, port, 0, 0) != 0)
                    continue;
                std::int32_t type = 0;
                std::memcpy(&type, buffer + 60, 4);
                char line[64];
                std::snprintf(line, sizeof line, "forwarded id=%d type=%d\n",
                              static_cast<int>(request->msgh_id), static_cast<int>(type));
                writeLine(line);
                struct {
                    pd::mach_msg_header_t header;
                    pd::NDR_record_t ndr;
                    std::int32_t retCode;
                } __attribute__((packed, aligned(4))) answer{};
                answer.header.msgh_bits = pd::MACH_MSGH_BITS(pd::MACH_MSG_TYPE_MOVE_SEND_ONCE, 0);
                answer.header.msgh_remote_port = request->msgh_remote_port;
                answer.header.msgh_id = request->msgh_id + 100;
                answer.ndr = pd::NDR_record;
                answer.retCode = pd::KERN_FAILURE;
                pd::mach_msg(&answer.header, pd::MACH_SEND_MSG, sizeof answer, 0, 0, 0, 0);
            }
            return nullptr;
        },
        nullptr);
    return true;
}

std::string how;

}  // namespace

extern "C" __attribute__((noinline)) void victim_crash_here() {
    if (how == "abort") std::abort();
    *static_cast<volatile int*>(nullptr) = 1;
    sink = sink + 1;
}

void (*volatile nullFunction)() = nullptr;

extern "C" __attribute__((noinline)) void victim_call_null() {
    nullFunction();
    sink = sink + 1;
}

extern "C" __attribute__((noinline)) void level2() {
    if (how == "nullcall") {
        victim_call_null();
    } else {
        victim_crash_here();
    }
    sink = sink + 1;
}

extern "C" __attribute__((noinline)) void level1() {
    level2();
    sink = sink + 1;
}

extern "C" __attribute__((noinline)) int victim_overflow(int depth) {
    volatile char pad[4096];
    pad[0] = static_cast<char>(depth);
    if (sink < 0) return pad[0];
    return victim_overflow(depth + 1) + pad[0];
}

std::atomic<int> ready{0};

extern "C" __attribute__((noinline)) void victim_fault_together() {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    *static_cast<volatile int*>(nullptr) = 1;
    sink = sink + 1;
}

extern "C" __attribute__((noinline)) void victim_fault_late() {
    *static_cast<volatile int*>(nullptr) = 2;
    sink = sink + 1;
}

// Waits, unstoppable, until a report is being written, then faults or kills the process 20 ms
// into the write.
void interruptTheWrite(bool kill) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, pf::darwin::threadStopSignal());
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    ready.store(1);
    for (;;) {
        for (const std::string& partial : partialReports) {
            if (access(partial.c_str(), F_OK) != 0) continue;
            timespec pause{0, 20'000'000};
            nanosleep(&pause, nullptr);
            if (kill) raise(SIGKILL);
            victim_fault_late();
        }
    }
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string setup = argv[1];
    how = argc > 2 ? argv[2] : "null";
    if (how == "early-overflow") {
        // Running before enabling, so only the walk over live threads can give it a stack.
        static std::atomic<bool> running{false};
        std::thread([] {
            running.store(true);
            while (ready.load() == 0) sched_yield();
            sink = victim_overflow(0);
        }).detach();
        while (!running.load()) sched_yield();
    }
    if (setup == "both") {
        prctl(PR_SET_NAME, "vic\xfftim");
        if (!enable<RPTCECrashReporter>(
                RPTCECrashReporterConfig(0, 1),
                [](siginfo_t*, ucontext_t*, void*) { writeLine("rpt\n"); })) {
            return 3;
        }
        if (!enable<TallyCECrashReporter>(
                TallyCECrashReporterConfig(0, 3),
                [](siginfo_t*, ucontext_t*, void*) { writeLine("tally\n"); })) {
            return 3;
        }
    } else if (setup == "mach" || setup == "mach-forward") {
        if (setup == "mach-forward" && !registerOwnPort()) return 4;
        if (!enable<RPTCECrashReporter>(
                RPTCECrashReporterConfig(1, 1), [](siginfo_t* info, ucontext_t*, void*) {
                    char line[32];
                    std::snprintf(line, sizeof line, "rpt %d\n", info->si_signo);
                    writeLine(line);
                })) {
            return 3;
        }
    } else if (setup == "mach-tally") {
        if (!enable<TallyCECrashReporter>(
                TallyCECrashReporterConfig(1, 3), [](siginfo_t* info, ucontext_t*, void*) {
                    char line[32];
                    std::snprintf(line, sizeof line, "tally %d\n", info->si_signo);
                    writeLine(line);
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
    if (how == "two") {
        std::thread first(victim_fault_together);
        victim_fault_together();
    } else if (how == "late" || how == "killed") {
        std::thread interrupter(interruptTheWrite, how == "killed");
        while (ready.load() == 0) sched_yield();
        level1();
    } else if (how == "thread-overflow") {
        std::thread([] { sink = victim_overflow(0); }).join();
    } else if (how == "queue-overflow" || how == "early-overflow") {
        if (how == "queue-overflow") {
            pf::DispatchQueue::global()->async([] { sink = victim_overflow(0); });
        }
        ready.store(1);
        for (;;) pause();
    } else {
        level1();
    }
    return 0;
}
