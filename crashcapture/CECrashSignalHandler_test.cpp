// The signal handler chain changes process-wide signal state: every case runs in a child
// process of its own and reports through its exit status.

#include "crashcapture/CECrashSignalHandler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

using Handler = RPTCECrashSignalHandler;

// Runs body in a child; the wait status of the child.
int inChild(const std::function<int()>& body) {
    // Unlike a helper that decodes the status, this returns the raw wait status, so callers can
    // test WIFSIGNALED and WTERMSIG.
    pid_t pid = fork();
    // The child ends through _exit with body's result as its exit status; atexit handlers and test
    // teardown are skipped.
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// Written from signal handlers, hence volatile sig_atomic_t; order collects one letter per
// callback call.
volatile sig_atomic_t previousCalls = 0;
char order[8];
volatile sig_atomic_t orderLength = 0;

// The two handler forms add different amounts, so the exit status shows which ran and how often:
// one plain call gives 1, one siginfo call gives 10, and a doubled call would give 2 or 20.
void previousPlain(int) { previousCalls = previousCalls + 1; }
void previousInfo(int, siginfo_t*, void*) { previousCalls = previousCalls + 10; }

TEST(CECrashSignalHandlerTest, EachKindOfPreviousAction) {
    struct Case {
        const char* name;
        std::function<void(struct sigaction*)> previous;
        bool survives;
        int calls;
    };
    // An ignored signal reaches no handler, so the child exits with 0. A default action is raised
    // again, so the child dies of SIGUSR1.
    const Case kCases[] = {
        {"ignore: handled", [](struct sigaction* a) { a->sa_handler = SIG_IGN; }, true, 0},
        {"default: raised again and fatal", [](struct sigaction* a) { a->sa_handler = SIG_DFL; },
         false, 0},
        {"plain handler: called once", [](struct sigaction* a) { a->sa_handler = previousPlain; },
         true, 1},
        {"siginfo handler: called once",
         [](struct sigaction* a) {
             a->sa_sigaction = previousInfo;
             // With SA_SIGINFO set, the kernel calls sa_sigaction instead of sa_handler.
             a->sa_flags = SA_SIGINFO;
         },
         true, 10},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        int status = inChild([&] {
            struct sigaction action {};
            sigemptyset(&action.sa_mask);
            c.previous(&action);
            // The case's action is installed before registration, so it is the action registration
            // records as previous.
            sigaction(SIGUSR1, &action, nullptr);
            auto handler = Handler::sharedHandler();
            // Twice: two forwarding callbacks, and still one call of the previous handler.
            if (!handler->registerHandlerWithSignal(SIGUSR1, nullptr)) return 90;
            if (!handler->registerHandlerWithSignal(SIGUSR1, nullptr)) return 91;
            // raise delivers the signal to the calling thread, and the chain finishes before raise
            // returns.
            raise(SIGUSR1);
            return previousCalls;
        });
        if (c.survives) {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(c.calls, WEXITSTATUS(status));
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(SIGUSR1, WTERMSIG(status));
        }
    }
}

bool callbackA(int signo, siginfo_t* info, void* uap, void*, const cecrash::SignalNext* next) {
    order[orderLength] = 'A';
    orderLength = orderLength + 1;
    return RPTCECrashSignalHandlerForward(next, signo, info, uap);
}

bool callbackB(int signo, siginfo_t* info, void* uap, void*, const cecrash::SignalNext* next) {
    order[orderLength] = 'B';
    orderLength = orderLength + 1;
    // B handles the signal only when A (reached through the chain) did not.
    return RPTCECrashSignalHandlerForward(next, signo, info, uap) || true;
}

TEST(CECrashSignalHandlerTest, NewestCallbackRunsFirstAndReachesOlderOnesByForwarding) {
    int status = inChild([] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        // Ignoring SIGUSR2 beforehand means the end of the chain does not kill the child.
        sigaction(SIGUSR2, &ignore, nullptr);
        auto handler = Handler::sharedHandler();
        handler->registerHandlerForSignal(SIGUSR2, callbackA, nullptr, nullptr);
        handler->registerHandlerForSignal(SIGUSR2, callbackB, nullptr, nullptr);
        raise(SIGUSR2);
        // B was registered last and so was prepended, runs first and forwards to A, giving "BA".
        return std::string(order, static_cast<std::size_t>(orderLength)) == "BA" ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(CECrashSignalHandlerTest, AfterResetASignalReachesNoCallbackAndIsRaisedAgain) {
    int status = inChild([] {
        auto handler = Handler::sharedHandler();
        // The test also relies on the child starting with the signal context it inherited from the
        // parent.
        handler->registerHandlerForSignal(SIGUSR1, callbackB, nullptr, nullptr);
        Handler::resetHandlers();
        struct sigaction current {};
        sigaction(SIGUSR1, nullptr, &current);
        if (!(current.sa_flags & SA_SIGINFO)) return 92;  // the engine's handler stays
        // Reaching return 93 would mean the signal did not end the process.
        raise(SIGUSR1);
        return 93;
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(SIGUSR1, WTERMSIG(status));
}

// A plain one-argument handler, so SA_SIGINFO is clear in the replacement action.
void replacement(int) {}

TEST(CECrashSignalHandlerTest, ASignalRegisteredTwiceIsInstalledOnce) {
    int status = inChild([] {
        auto handler = Handler::sharedHandler();
        if (!handler->registerHandlerWithSignal(SIGUSR2, nullptr)) return 90;
        // Someone else installs a handler; registering again must not take it back.
        struct sigaction other {};
        other.sa_handler = replacement;
        sigaction(SIGUSR2, &other, nullptr);
        if (!handler->registerHandlerWithSignal(SIGUSR2, nullptr)) return 91;
        struct sigaction current {};
        sigaction(SIGUSR2, nullptr, &current);
        // The second registration found SIGUSR2 already recorded and did not reinstall over the
        // replacement.
        if (current.sa_handler != replacement) return 1;
        int forwarding = 0;
        // Walks the shared callback list directly and counts the forwarding entries, one per
        // registration call.
        auto& list = cecrash::signal_context<cecrash::RPT>().callbacks;
        for (auto* n = list.head(); n; n = list.next(n)) {
            if (n->value.callback == cecrash::previous_action_callback<cecrash::RPT>) ++forwarding;
        }
        return forwarding == 2 ? 0 : 2;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(CECrashSignalHandlerTest, AnEmptyChainRaisesTheSignalAgain) {
    int status = inChild([] {
        struct sigaction action {};
        // The engine's handler is installed by hand with nothing registered, so both lists are
        // empty when the signal arrives.
        action.sa_sigaction = RPTcecrash_signal_handler;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGUSR1, &action, nullptr);
        raise(SIGUSR1);
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(SIGUSR1, WTERMSIG(status));
}

}  // namespace
