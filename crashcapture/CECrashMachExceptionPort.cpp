/*
 * Wraps Mach exception-port registrations for a task or thread and the sets read back from the
 * kernel. Every get or swap goes through portSetFrom, which runs one kernel call into a fixed-size
 * plain set and then builds a set object through initWithAsyncSafeRepresentation. That step makes
 * one port object per entry; each object adds its own send reference, then the reference the
 * kernel handed back is dropped, so each right ends up owned by exactly one object and released by
 * its destructor. initWithSet rebuilds the plain arrays from the objects, which keep those port
 * names alive for as long as the set is held.
 */
#include "crashcapture/CECrashMachExceptionPort.h"

#include "crashcapture/Support.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"

namespace cecrash {

namespace pd = pf::darwin;

namespace {

// Fills a port set by one kernel call (a get or a swap of a task's or thread's exception
// ports); on success, stores the set's representation in *ports when given.
template <class I, class Call>
bool portSetFrom(Call call, const char* failure,
                 std::shared_ptr<CECrashMachExceptionPortSet<I>>* ports, pf::ErrorPtr* error) {
    // count goes in as the capacity of the arrays, and the kernel writes back how many entries it
    // filled.
    MachExceptionPortSet set{};
    set.count = pd::EXC_TYPES_COUNT;
    const pd::kern_return_t kr = call(set);
    if (kr != pd::KERN_SUCCESS) {
        // On failure the error is filled from the kernel code and *ports is left as it was.
        populate_mach_error<I>(error, kr, failure);
        return false;
    }
    auto read = CECrashMachExceptionPortSet<I>::initWithAsyncSafeRepresentation(set);
    if (ports) *ports = std::move(read);
    return true;
}

}  // namespace

template <class I>
CECrashMachExceptionPort<I>::CECrashMachExceptionPort(mach_port_t serverPort, exception_mask_t mask,
                                                      exception_behavior_t behavior,
                                                      thread_state_flavor_t flavor)
    : port_(serverPort), mask_(mask), behavior_(behavior), flavor_(flavor) {
    // Null and dead names get no reference; the destructor skips them too, so references stay
    // balanced.
    if (!pd::MACH_PORT_VALID(port_)) return;
    pd::kern_return_t kr =
        pd::mach_port_mod_refs(pd::mach_task_self(), port_, pd::MACH_PORT_RIGHT_SEND, 1);
    if (kr != pd::KERN_SUCCESS) {
        pf::SystemLog::log(pf::format("Unexpected error incrementing mach port reference: %d", kr));
    }
}

template <class I>
CECrashMachExceptionPort<I>::~CECrashMachExceptionPort() {
    if (pd::MACH_PORT_VALID(port_)) pd::mach_port_deallocate(pd::mach_task_self(), port_);
}

template <class I>
std::shared_ptr<CECrashMachExceptionPortSet<I>> CECrashMachExceptionPort<I>::exceptionPortsForTask(
    pd::task_t task, exception_mask_t mask, pf::ErrorPtr* error) {
    std::shared_ptr<CECrashMachExceptionPortSet<I>> ports;
    // The result is not checked here: on failure ports stays null and the error carries the
    // reason.
    portSetFrom<I>(
        [&](MachExceptionPortSet& set) {
            return pd::task_get_exception_ports(task, mask, set.masks, &set.count, set.ports,
                                                set.behaviors, set.flavors);
        },
        "Failed to fetch mach exception ports", &ports, error);
    return ports;
}

template <class I>
std::shared_ptr<CECrashMachExceptionPortSet<I>>
CECrashMachExceptionPort<I>::exceptionPortsForThread(pd::thread_t thread, exception_mask_t mask,
                                                     pf::ErrorPtr* error) {
    std::shared_ptr<CECrashMachExceptionPortSet<I>> ports;
    portSetFrom<I>(
        [&](MachExceptionPortSet& set) {
            return pd::thread_get_exception_ports(thread, mask, set.masks, &set.count, set.ports,
                                                  set.behaviors, set.flavors);
        },
        "Failed to fetch mach exception ports", &ports, error);
    return ports;
}

template <class I>
bool CECrashMachExceptionPort<I>::registerForTask(
    pd::task_t task, std::shared_ptr<CECrashMachExceptionPortSet<I>>* previous,
    pf::ErrorPtr* error) const {
    return portSetFrom<I>(
        [&](MachExceptionPortSet& set) {
            // Installs this object's port, mask, behaviour and flavour; the set receives the
            // registrations it replaced.
            return pd::task_swap_exception_ports(task, mask_, port_, behavior_, flavor_, set.masks,
                                                 &set.count, set.ports, set.behaviors, set.flavors);
        },
        "Failed to swap mach exception ports", previous, error);
}

template <class I>
bool CECrashMachExceptionPort<I>::registerForThread(
    pd::thread_t thread, std::shared_ptr<CECrashMachExceptionPortSet<I>>* previous,
    pf::ErrorPtr* error) const {
    return portSetFrom<I>(
        [&](MachExceptionPortSet& set) {
            return pd::thread_swap_exception_ports(thread, mask_, port_, behavior_, flavor_,
                                                   set.masks, &set.count, set.ports, set.behaviors,
                                                   set.flavors);
        },
        "Failed to swap mach exception ports", previous, error);
}

template <class I>
std::shared_ptr<CECrashMachExceptionPortSet<I>> CECrashMachExceptionPortSet<I>::initWithSet(
    Ports ports) {
    // EXC_TYPES_COUNT is the capacity of each array in the representation, so more entries would
    // not fit.
    if (ports.size() > pd::EXC_TYPES_COUNT) {
        pf::SystemLog::log(pf::format("Set size of %lu exceeds EXC_TYPES_COUNT (%lu)",
                                      static_cast<unsigned long>(ports.size()),
                                      static_cast<unsigned long>(pd::EXC_TYPES_COUNT)));
        return nullptr;
    }
    auto set = std::make_shared<CECrashMachExceptionPortSet>();
    // The plain arrays hold the same port names the objects hold references on, so they stay valid
    // while the set lives.
    set->representation_.count = static_cast<std::uint32_t>(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        set->representation_.masks[i] = ports[i]->mask();
        set->representation_.ports[i] = ports[i]->server_port();
        set->representation_.behaviors[i] = ports[i]->behavior();
        set->representation_.flavors[i] = ports[i]->flavor();
    }
    set->ports_ = std::move(ports);
    return set;
}

template <class I>
std::shared_ptr<CECrashMachExceptionPortSet<I>>
CECrashMachExceptionPortSet<I>::initWithAsyncSafeRepresentation(const MachExceptionPortSet& r) {
    if (r.count > pd::EXC_TYPES_COUNT) {
        pf::SystemLog::log(pf::format("Count of %lu exceeds EXC_TYPES_COUNT (%lu)",
                                      static_cast<unsigned long>(r.count),
                                      static_cast<unsigned long>(pd::EXC_TYPES_COUNT)));
        return nullptr;
    }
    Ports ports;
    // E.g. a valid port returned with 1 reference: the constructor raises it to 2, the decrement
    // below brings it back to 1, owned by the object.
    for (std::uint32_t i = 0; i < r.count; ++i) {
        ports.push_back(std::make_shared<const CECrashMachExceptionPort<I>>(
            r.ports[i], r.masks[i], r.behaviors[i], r.flavors[i]));
        // The object took a reference of its own; the one that came with the port is its now.
        if (pd::MACH_PORT_VALID(r.ports[i])) {
            pd::kern_return_t kr = pd::mach_port_mod_refs(pd::mach_task_self(), r.ports[i],
                                                          pd::MACH_PORT_RIGHT_SEND, -1);
            if (kr != pd::KERN_SUCCESS) {
                pf::SystemLog::log(
                    pf::format("Unexpected error decrementing mach port reference: %d", kr));
            }
        }
    }
    // The count was checked above, so this call does not hit its size limit.
    return initWithSet(std::move(ports));
}

// Instantiated for both RPT and Tally, the two parameters the header aliases.
template class CECrashMachExceptionPort<RPT>;
template class CECrashMachExceptionPort<Tally>;
template class CECrashMachExceptionPortSet<RPT>;
template class CECrashMachExceptionPortSet<Tally>;

}  // namespace cecrash
