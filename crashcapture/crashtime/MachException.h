#pragma once

// The crash-time half of the Mach exception server: the allocation-free set of previously
// registered exception ports, passing an exception on to the first of them that takes its
// type, and the signal a Mach exception stands for. Crash-time safe.

#include <cstdint>

#include "crashcapture/crashtime/Instance.h"
#include "platform/darwin/MachPorts.h"

namespace cecrash {

using pf::darwin::exception_behavior_t;
using pf::darwin::exception_mask_t;
using pf::darwin::exception_type_t;
using pf::darwin::mach_port_t;
using pf::darwin::thread_state_flavor_t;

// At most one entry per exception type.
struct MachExceptionPortSet {
    std::uint32_t count;
    exception_mask_t masks[pf::darwin::EXC_TYPES_COUNT];
    mach_port_t ports[pf::darwin::EXC_TYPES_COUNT];
    exception_behavior_t behaviors[pf::darwin::EXC_TYPES_COUNT];
    thread_state_flavor_t flavors[pf::darwin::EXC_TYPES_COUNT];
};
template <class I>
using mach_exception_port_set = MachExceptionPortSet;

// The signal a Mach exception is reported as (the phone's numbering).
struct MachSignalInfo {
    int signo;
    int code;
    std::uint64_t address;
};

// Maps exception type and codes to a signal; false for fewer than two codes or a type without
// a signal. The address is always the second code.
template <class I>
bool mach_exception_get_siginfo(exception_type_t type, const std::int64_t* codes,
                                std::uint32_t codeCount, std::uint32_t cpuType,
                                MachSignalInfo* info);

// Passes the exception to the first port of set that is neither null nor dead and whose mask
// has the type; returns that call's status, or 5 when nothing was passed on (no such port, a
// behaviour with 64-bit codes or an unknown one).
template <class I>
pf::darwin::kern_return_t mach_exception_forward(mach_port_t task, pf::darwin::thread_t thread,
                                                 exception_type_t type, const std::int64_t* codes,
                                                 std::uint32_t codeCount,
                                                 const MachExceptionPortSet* set);

}  // namespace cecrash

// The names called across instances, one per instance.
pf::darwin::kern_return_t RPTCECrashMachExceptionForward(
    pf::darwin::mach_port_t task, pf::darwin::thread_t thread, pf::darwin::exception_type_t type,
    const std::int64_t* codes, std::uint32_t codeCount, const cecrash::MachExceptionPortSet* set);
pf::darwin::kern_return_t TallyCECrashMachExceptionForward(
    pf::darwin::mach_port_t task, pf::darwin::thread_t thread, pf::darwin::exception_type_t type,
    const std::int64_t* codes, std::uint32_t codeCount, const cecrash::MachExceptionPortSet* set);
