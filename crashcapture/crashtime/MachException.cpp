/*
 * Turns a Mach exception into the signal it is reported as, and passes an exception on to a
 * previously registered exception port. mach_exception_get_siginfo reads only the type and the
 * first two codes. mach_exception_forward picks the first live port whose mask holds the type,
 * narrows the codes to 32 bits and calls the raise interface that port's behaviour asks for,
 * supplying x86-64 registers for the state behaviours. Both are instantiated for RPT and Tally,
 * and each instance gets a plainly named forwarding entry point.
 */
#include "crashcapture/crashtime/MachException.h"

#include "platform/darwin/ExceptionBridge.h"
#include "platform/darwin/Signals.h"
#include "platform/darwin/ThreadStop.h"

namespace cecrash {

namespace pd = pf::darwin;

template <class I>
bool mach_exception_get_siginfo(exception_type_t type, const std::int64_t* codes,
                                std::uint32_t codeCount, std::uint32_t, MachSignalInfo* info) {
    // Fewer than two codes leaves info untouched and reports no mapping; from here on codes[1] is
    // the address and the code defaults to 0.
    if (codeCount < 2) return false;
    info->address = static_cast<std::uint64_t>(codes[1]);
    info->code = 0;
    switch (type) {
        case pd::EXC_BAD_ACCESS:
            // Only an invalid-address access is SIGSEGV with code 1; any other bad access is
            // SIGBUS with code 2.
            if (codes[0] == pd::KERN_INVALID_ADDRESS) {
                info->signo = pd::kSIGSEGV;
                info->code = 1;
            } else {
                info->signo = pd::kSIGBUS;
                info->code = 2;
            }
            return true;
        case pd::EXC_BAD_INSTRUCTION:
            info->signo = pd::kSIGILL;
            return true;
        case pd::EXC_ARITHMETIC:
            info->signo = pd::kSIGFPE;
            return true;
        case pd::EXC_EMULATION:
            info->signo = pd::kSIGEMT;
            return true;
        case pd::EXC_SOFTWARE:
            // The three listed software codes choose their own signals; any other software
            // exception is reported as SIGABRT.
            switch (codes[0]) {
                case 0x10000:
                    info->signo = pd::kSIGSYS;
                    break;
                case 0x10001:
                    info->signo = pd::kSIGPIPE;
                    break;
                case 0x10003:
                    info->signo = pd::kSIGKILL;
                    break;
                default:
                    info->signo = pd::kSIGABRT;
                    break;
            }
            return true;
        case pd::EXC_BREAKPOINT:
            info->signo = pd::kSIGTRAP;
            info->code = pd::kTRAP_BRKPT;
            return true;
        default:
            // Types without a signal return false, though address and code have already been
            // written.
            return false;
    }
}

template <class I>
pd::kern_return_t mach_exception_forward(mach_port_t task, pd::thread_t thread,
                                         exception_type_t type, const std::int64_t* codes,
                                         std::uint32_t codeCount, const MachExceptionPortSet* set) {
    // Types outside 0..31 cannot be a bit of the 32-bit mask, and shifting by 32 or more is
    // undefined.
    if (!set || type < 0 || type >= 32) return pd::KERN_FAILURE;
    const exception_mask_t bit = 1u << type;
    // set->count doubles as the not-found mark; the scan is also bounded by the array size, so a
    // count above EXC_TYPES_COUNT cannot index past the arrays.
    std::uint32_t found = set->count;
    for (std::uint32_t i = 0; i < set->count && i < pd::EXC_TYPES_COUNT; ++i) {
        if (pd::MACH_PORT_VALID(set->ports[i]) && (set->masks[i] & bit)) {
            found = i;
            break;
        }
    }
    if (found == set->count) return pd::KERN_FAILURE;
    // The forward speaks the 32-bit exception interfaces.
    std::int32_t codes32[pd::kExceptionMaxCodes] = {};
    std::uint32_t count = codeCount < pd::kExceptionMaxCodes ? codeCount : pd::kExceptionMaxCodes;
    // Codes beyond the limit are dropped, and each kept code keeps only its low 32 bits:
    // 0x100000005 becomes 5.
    for (std::uint32_t i = 0; i < count; ++i) codes32[i] = static_cast<std::int32_t>(codes[i]);
    const mach_port_t port = set->ports[found];
    const exception_behavior_t behavior = set->behaviors[found];
    // Ports registered with the 64-bit-codes flag receive nothing, and the caller sees
    // KERN_FAILURE.
    if (behavior & pd::MACH_EXCEPTION_CODES) return pd::KERN_FAILURE;
    if (behavior == pd::EXCEPTION_DEFAULT) {
        return pd::exception_raise(port, thread, task, type, codes32, count);
    }
    if (behavior != pd::EXCEPTION_STATE && behavior != pd::EXCEPTION_STATE_IDENTITY) {
        return pd::KERN_FAILURE;
    }
    thread_state_flavor_t flavor = set->flavors[found];
    // The state behaviours are served only for the 64-bit x86 flavour; any other flavour gives
    // KERN_INVALID_ARGUMENT rather than KERN_FAILURE.
    if (flavor != pd::x86_THREAD_STATE64) return pd::KERN_INVALID_ARGUMENT;
    // A thread waiting in the bridge is read from its fault's context; others from the kernel.
    pd::x86_thread_state64_t registers;
    if (const ucontext_t* uc = pd::exception_bridge_context(thread)) {
        pd::x86StateFromContext(uc, &registers);
    } else if (pd::kern_return_t kr =
                   pd::thread_get_state(pd::mach_task_self(), thread, &registers);
               kr != pd::KERN_SUCCESS) {
        return kr;
    }
    std::uint32_t state[pd::kThreadStateMaxWords];
    // The register struct is passed as raw 32-bit words, counted by the flavour's word count.
    __builtin_memcpy(state, &registers, sizeof registers);
    std::uint32_t newState[pd::kThreadStateMaxWords];
    std::uint32_t newStateCount = pd::kThreadStateMaxWords;
    if (behavior == pd::EXCEPTION_STATE) {
        return pd::exception_raise_state(port, type, codes32, count, &flavor, state,
                                         pd::x86_THREAD_STATE64_COUNT, newState, &newStateCount);
    }
    // The identity form also passes the thread and task ports.
    return pd::exception_raise_state_identity(port, thread, task, type, codes32, count, &flavor,
                                              state, pd::x86_THREAD_STATE64_COUNT, newState,
                                              &newStateCount);
}

// Explicit instantiations for the two instances, so callers need not see the template bodies.
#define CECRASH_INSTANTIATE_MACH_EXCEPTION(I)                                                   \
    template bool mach_exception_get_siginfo<I>(exception_type_t, const std::int64_t*,          \
                                                std::uint32_t, std::uint32_t, MachSignalInfo*); \
    template pd::kern_return_t mach_exception_forward<I>(                                       \
        mach_port_t, pd::thread_t, exception_type_t, const std::int64_t*, std::uint32_t,        \
        const MachExceptionPortSet*);

CECRASH_INSTANTIATE_MACH_EXCEPTION(RPT)
CECRASH_INSTANTIATE_MACH_EXCEPTION(Tally)

}  // namespace cecrash

// Fixed entry point that forwards through the RPT instance.
pf::darwin::kern_return_t RPTCECrashMachExceptionForward(
    pf::darwin::mach_port_t task, pf::darwin::thread_t thread, pf::darwin::exception_type_t type,
    const std::int64_t* codes, std::uint32_t codeCount, const cecrash::MachExceptionPortSet* set) {
    return cecrash::mach_exception_forward<cecrash::RPT>(task, thread, type, codes, codeCount, set);
}

// Fixed entry point that forwards through the Tally instance.
pf::darwin::kern_return_t TallyCECrashMachExceptionForward(
    pf::darwin::mach_port_t task, pf::darwin::thread_t thread, pf::darwin::exception_type_t type,
    const std::int64_t* codes, std::uint32_t codeCount, const cecrash::MachExceptionPortSet* set) {
    return cecrash::mach_exception_forward<cecrash::Tally>(task, thread, type, codes, codeCount,
                                                           set);
}
