#pragma once

// Signal numbers and codes as the phone's kernel numbers them. A Linux signal's siginfo is
// translated once where it enters the engine, so reports keep the phone's numbering.
// Crash-time safe.

namespace pf::darwin {

// The phone's numbers of the signals both kernels know.
inline constexpr int kSIGHUP = 1, kSIGINT = 2, kSIGQUIT = 3, kSIGILL = 4, kSIGTRAP = 5,
                     kSIGABRT = 6, kSIGEMT = 7, kSIGFPE = 8, kSIGKILL = 9, kSIGBUS = 10,
                     kSIGSEGV = 11, kSIGSYS = 12, kSIGPIPE = 13, kSIGALRM = 14, kSIGTERM = 15;
inline constexpr int kTRAP_BRKPT = 1, kTRAP_TRACE = 2;

// The phone's number of a Linux signal; a signal the phone lacks keeps its Linux number.
int darwinSignalNumber(int linuxSignal);
// The phone's code for a Linux signal's si_code: codes <= 0 (sent by a process) become 0,
// the ILL and FPE codes are renumbered, other codes are kept.
int darwinSignalCode(int linuxSignal, int linuxCode);

}  // namespace pf::darwin
