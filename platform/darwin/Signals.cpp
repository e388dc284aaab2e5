#include "platform/darwin/Signals.h"

#include <signal.h>

namespace pf::darwin {

int darwinSignalNumber(int linuxSignal) {
    switch (linuxSignal) {
        case SIGBUS:
            return 10;
        case SIGUSR1:
            return 30;
        case SIGUSR2:
            return 31;
        case SIGCHLD:
            return 20;
        case SIGCONT:
            return 19;
        case SIGSTOP:
            return 17;
        case SIGTSTP:
            return 18;
        case SIGURG:
            return 16;
        case SIGIO:
            return 23;
        case SIGSYS:
            return 12;
        default:
            return linuxSignal;  // 1-6, 8, 9, 11, 13-15, 21, 22, 24-28 agree
    }
}

int darwinSignalCode(int linuxSignal, int linuxCode) {
    if (linuxCode <= 0) return 0;
    if (linuxSignal == SIGILL) {
        // Linux: ILLOPC 1, ILLOPN 2, ILLADR 3, ILLTRP 4, PRVOPC 5; the phone: ILLOPC 1,
        // ILLTRP 2, PRVOPC 3, ILLOPN 4, ILLADR 5. PRVREG, COPROC and BADSTK agree.
        static const int kIll[] = {0, 1, 4, 5, 2, 3};
        if (linuxCode < 6) return kIll[linuxCode];
    } else if (linuxSignal == SIGFPE) {
        // Linux: INTDIV 1, INTOVF 2, FLTDIV 3 ... FLTSUB 8; the phone: FLTDIV 1 ... FLTSUB 6,
        // INTDIV 7, INTOVF 8.
        static const int kFpe[] = {0, 7, 8, 1, 2, 3, 4, 5, 6};
        if (linuxCode < 9) return kFpe[linuxCode];
    }
    return linuxCode;
}

}  // namespace pf::darwin
