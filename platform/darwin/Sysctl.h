#pragma once

// System values by name, as the phone's sysctl answers them: the phone's model, system build
// and kernel release from the device profile, the CPU as the phone's x86-64 numbers, CPU counts
// from this machine. Not for crash time (it reads the device profile).

#include <cstddef>

namespace pf::darwin {

// Copies the named value into oldValue (a string with its NUL, or a 4-byte integer) and its
// size into *oldSize. With a null oldValue only the size is given. Returns 0, or -1 with errno
// ENOENT for an unknown name and ENOMEM when *oldSize is too small.
int sysctlbyname(const char* name, void* oldValue, std::size_t* oldSize);

// The CPU numbers reports carry for this machine (x86-64: type 0x01000007, subtype 3).
inline constexpr int kCpuTypeX86_64 = 0x01000007;
inline constexpr int kCpuSubtypeX86_64All = 3;

}  // namespace pf::darwin
