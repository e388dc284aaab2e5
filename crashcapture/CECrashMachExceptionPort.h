#pragma once

// An exception port registration (a send right with its mask, behaviour and thread-state
// flavour) and a set of them, as read from or swapped out of a task or thread. A port object
// holds one send reference for its life. Immutable after construction; any thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "crashcapture/crashtime/MachException.h"
#include "platform/Error.h"
#include "platform/darwin/Mach.h"

namespace cecrash {

template <class I>
class CECrashMachExceptionPortSet;

template <class I>
class CECrashMachExceptionPort {
public:
    // Takes one send reference on a valid port (neither null nor dead).
    CECrashMachExceptionPort(mach_port_t serverPort, exception_mask_t mask,
                             exception_behavior_t behavior, thread_state_flavor_t flavor);
    ~CECrashMachExceptionPort();
    CECrashMachExceptionPort(const CECrashMachExceptionPort&) = delete;
    CECrashMachExceptionPort& operator=(const CECrashMachExceptionPort&) = delete;

    // The ports registered for mask, or null with code 1 "Failed to fetch mach exception ports".
    static std::shared_ptr<CECrashMachExceptionPortSet<I>> exceptionPortsForTask(
        pf::darwin::task_t task, exception_mask_t mask, pf::ErrorPtr* error);
    static std::shared_ptr<CECrashMachExceptionPortSet<I>> exceptionPortsForThread(
        pf::darwin::thread_t thread, exception_mask_t mask, pf::ErrorPtr* error);

    // Puts this port in for its mask; *previous (when given) gets what was there. False with
    // code 1 "Failed to swap mach exception ports".
    bool registerForTask(pf::darwin::task_t task,
                         std::shared_ptr<CECrashMachExceptionPortSet<I>>* previous,
                         pf::ErrorPtr* error) const;
    bool registerForThread(pf::darwin::thread_t thread,
                           std::shared_ptr<CECrashMachExceptionPortSet<I>>* previous,
                           pf::ErrorPtr* error) const;

    mach_port_t server_port() const { return port_; }
    exception_mask_t mask() const { return mask_; }
    exception_behavior_t behavior() const { return behavior_; }
    thread_state_flavor_t flavor() const { return flavor_; }

private:
    mach_port_t port_;
    exception_mask_t mask_;
    exception_behavior_t behavior_;
    thread_state_flavor_t flavor_;
};

template <class I>
class CECrashMachExceptionPortSet {
public:
    using Ports = std::vector<std::shared_ptr<const CECrashMachExceptionPort<I>>>;

    // Null when the set has more entries than there are exception types.
    static std::shared_ptr<CECrashMachExceptionPortSet> initWithSet(Ports ports);
    // Takes over the send references that came with the ports of representation (as a swap
    // returns them); null when its count is above the number of exception types.
    static std::shared_ptr<CECrashMachExceptionPortSet> initWithAsyncSafeRepresentation(
        const MachExceptionPortSet& representation);

    const MachExceptionPortSet& asyncSafeRepresentation() const { return representation_; }
    const Ports& set() const { return ports_; }
    typename Ports::const_iterator begin() const { return ports_.begin(); }
    typename Ports::const_iterator end() const { return ports_.end(); }

private:
    Ports ports_;
    MachExceptionPortSet representation_{};
};

}  // namespace cecrash

using RPTCECrashMachExceptionPort = cecrash::CECrashMachExceptionPort<cecrash::RPT>;
using RPTCECrashMachExceptionPortSet = cecrash::CECrashMachExceptionPortSet<cecrash::RPT>;
using TallyCECrashMachExceptionPort = cecrash::CECrashMachExceptionPort<cecrash::Tally>;
using TallyCECrashMachExceptionPortSet = cecrash::CECrashMachExceptionPortSet<cecrash::Tally>;
