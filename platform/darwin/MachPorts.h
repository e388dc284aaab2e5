#pragma once

// Mach ports and messages of the own task as the crash capture engine calls them on the
// phone's kernel: one in-process name space with receive, send (reference-counted),
// send-once and dead-name rights, port sets, the no-senders notification, mach_msg with
// Darwin's header layout (large-message retry included), and the task's and threads'
// exception ports with get and swap. Fixed tables, no heap: every call is crash-time safe
// (a spin lock guards the tables, waiting is a futex). Port descriptors in a message body
// travel as plain names: thread and task "ports" are kernel ids, not rights of this table.

#include <cstddef>
#include <cstdint>

#include "platform/darwin/Mach.h"

namespace pf::darwin {

using mach_port_name_t = std::uint32_t;
using mach_port_t = mach_port_name_t;
using mach_port_right_t = std::uint32_t;
using mach_port_type_t = std::uint32_t;
using mach_port_urefs_t = std::uint32_t;
using mach_port_delta_t = std::int32_t;
using mach_msg_bits_t = std::uint32_t;
using mach_msg_size_t = std::uint32_t;
using mach_msg_id_t = std::int32_t;
using mach_msg_option_t = std::int32_t;
using mach_msg_timeout_t = std::uint32_t;
using mach_msg_type_name_t = std::uint32_t;
using mach_msg_return_t = kern_return_t;
using exception_type_t = std::int32_t;
using exception_mask_t = std::uint32_t;
using exception_behavior_t = std::int32_t;
using thread_state_flavor_t = std::int32_t;

inline constexpr mach_port_name_t MACH_PORT_NULL = 0;
inline constexpr mach_port_name_t MACH_PORT_DEAD = ~0u;
constexpr bool MACH_PORT_VALID(mach_port_name_t name) {
    return name != MACH_PORT_NULL && name != MACH_PORT_DEAD;
}

// The own task's name in messages (not a right of the table).
inline constexpr mach_port_name_t kTaskSelfName = 0x3fffff03;

inline constexpr kern_return_t KERN_RESOURCE_SHORTAGE = 6;
inline constexpr kern_return_t KERN_NOT_IN_SET = 12;
inline constexpr kern_return_t KERN_INVALID_NAME = 15;
inline constexpr kern_return_t KERN_INVALID_TASK = 16;
inline constexpr kern_return_t KERN_INVALID_RIGHT = 17;
inline constexpr kern_return_t KERN_INVALID_VALUE = 18;
inline constexpr kern_return_t KERN_UREFS_OVERFLOW = 19;
inline constexpr kern_return_t KERN_INVALID_CAPABILITY = 20;
inline constexpr kern_return_t MIG_REPLY_MISMATCH = -301;
inline constexpr kern_return_t MIG_ARRAY_TOO_LARGE = -307;

inline constexpr mach_port_right_t MACH_PORT_RIGHT_SEND = 0;
inline constexpr mach_port_right_t MACH_PORT_RIGHT_RECEIVE = 1;
inline constexpr mach_port_right_t MACH_PORT_RIGHT_SEND_ONCE = 2;
inline constexpr mach_port_right_t MACH_PORT_RIGHT_PORT_SET = 3;
inline constexpr mach_port_right_t MACH_PORT_RIGHT_DEAD_NAME = 4;

inline constexpr mach_port_type_t MACH_PORT_TYPE_SEND = 1u << 16;
inline constexpr mach_port_type_t MACH_PORT_TYPE_RECEIVE = 1u << 17;
inline constexpr mach_port_type_t MACH_PORT_TYPE_SEND_ONCE = 1u << 18;
inline constexpr mach_port_type_t MACH_PORT_TYPE_PORT_SET = 1u << 19;
inline constexpr mach_port_type_t MACH_PORT_TYPE_DEAD_NAME = 1u << 20;

inline constexpr mach_msg_type_name_t MACH_MSG_TYPE_MOVE_RECEIVE = 16;
inline constexpr mach_msg_type_name_t MACH_MSG_TYPE_MOVE_SEND = 17;
inline constexpr mach_msg_type_name_t MACH_MSG_TYPE_MOVE_SEND_ONCE = 18;
inline constexpr mach_msg_type_name_t MACH_MSG_TYPE_COPY_SEND = 19;
inline constexpr mach_msg_type_name_t MACH_MSG_TYPE_MAKE_SEND = 20;
inline constexpr mach_msg_type_name_t MACH_MSG_TYPE_MAKE_SEND_ONCE = 21;
inline constexpr mach_msg_type_name_t MACH_MSG_TYPE_PORT_SEND = MACH_MSG_TYPE_MOVE_SEND;
inline constexpr mach_msg_type_name_t MACH_MSG_TYPE_PORT_SEND_ONCE = MACH_MSG_TYPE_MOVE_SEND_ONCE;

inline constexpr mach_msg_bits_t MACH_MSGH_BITS_COMPLEX = 0x80000000u;
constexpr mach_msg_bits_t MACH_MSGH_BITS(mach_msg_type_name_t remote, mach_msg_type_name_t local) {
    return remote | (local << 8);
}
constexpr mach_msg_type_name_t MACH_MSGH_BITS_REMOTE(mach_msg_bits_t bits) { return bits & 0xff; }
constexpr mach_msg_type_name_t MACH_MSGH_BITS_LOCAL(mach_msg_bits_t bits) {
    return (bits >> 8) & 0xff;
}

inline constexpr mach_msg_option_t MACH_SEND_MSG = 0x1;
inline constexpr mach_msg_option_t MACH_RCV_MSG = 0x2;
inline constexpr mach_msg_option_t MACH_RCV_LARGE = 0x4;
inline constexpr mach_msg_option_t MACH_SEND_TIMEOUT = 0x10;
inline constexpr mach_msg_option_t MACH_RCV_TIMEOUT = 0x100;
inline constexpr mach_msg_timeout_t MACH_MSG_TIMEOUT_NONE = 0;

inline constexpr mach_msg_return_t MACH_MSG_SUCCESS = 0;
inline constexpr mach_msg_return_t MACH_SEND_INVALID_DATA = 0x10000002;
inline constexpr mach_msg_return_t MACH_SEND_INVALID_DEST = 0x10000003;
inline constexpr mach_msg_return_t MACH_SEND_TIMED_OUT = 0x10000004;
inline constexpr mach_msg_return_t MACH_SEND_INVALID_REPLY = 0x10000009;
inline constexpr mach_msg_return_t MACH_SEND_NO_BUFFER = 0x1000000d;
inline constexpr mach_msg_return_t MACH_SEND_TOO_LARGE = 0x1000000e;
inline constexpr mach_msg_return_t MACH_SEND_INVALID_HEADER = 0x10000010;
inline constexpr mach_msg_return_t MACH_RCV_INVALID_NAME = 0x10004002;
inline constexpr mach_msg_return_t MACH_RCV_TIMED_OUT = 0x10004003;
inline constexpr mach_msg_return_t MACH_RCV_TOO_LARGE = 0x10004004;
inline constexpr mach_msg_return_t MACH_RCV_PORT_DIED = 0x10004009;

// Notifications.
inline constexpr mach_msg_id_t MACH_NOTIFY_NO_SENDERS = 0x46;

// The phone's message header (24 bytes).
struct mach_msg_header_t {
    mach_msg_bits_t msgh_bits;
    mach_msg_size_t msgh_size;
    mach_port_t msgh_remote_port;
    mach_port_t msgh_local_port;
    mach_port_name_t msgh_voucher_port;
    mach_msg_id_t msgh_id;
};
static_assert(sizeof(mach_msg_header_t) == 24);

// The data-representation record every MIG message carries after its header or descriptors.
struct NDR_record_t {
    std::uint8_t mig_vers, if_vers, reserved1, mig_encoding, int_rep, char_rep, float_rep,
        reserved2;
};
inline constexpr NDR_record_t NDR_record = {0, 0, 0, 0, 1, 0, 0, 0};

// The largest message the table holds.
inline constexpr mach_msg_size_t kMaxMessageSize = 8192;

// Ports and rights of the own task.
kern_return_t mach_port_allocate(task_t task, mach_port_right_t right, mach_port_name_t* name);
// Gives name (which must hold the receive right) a send right (MACH_MSG_TYPE_MAKE_SEND), or
// copies/moves one (COPY_SEND, MOVE_SEND are accepted on a name holding send rights).
kern_return_t mach_port_insert_right(task_t task, mach_port_name_t name, mach_port_t poly,
                                     mach_msg_type_name_t polyPoly);
kern_return_t mach_port_mod_refs(task_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_delta_t delta);
// Drops one send, send-once or dead-name reference. Names of kernel objects (threads, the
// task) are not counted: success.
kern_return_t mach_port_deallocate(task_t task, mach_port_name_t name);
// Removes every right of name.
kern_return_t mach_port_destroy(task_t task, mach_port_name_t name);
kern_return_t mach_port_get_refs(task_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_urefs_t* refs);
kern_return_t mach_port_type(task_t task, mach_port_name_t name, mach_port_type_t* type);
// Moves a receive right into a port set (after) or out of any (MACH_PORT_NULL).
kern_return_t mach_port_move_member(task_t task, mach_port_name_t member, mach_port_name_t after);
// Asks for MACH_NOTIFY_NO_SENDERS of name's port, sent through the send-once right made from
// notify (MACH_MSG_TYPE_MAKE_SEND_ONCE); sent at once when the port has no senders and sync
// is not above its make-send count.
kern_return_t mach_port_request_notification(task_t task, mach_port_name_t name,
                                             mach_msg_id_t msgid, std::uint32_t sync,
                                             mach_port_t notify, mach_msg_type_name_t notifyPoly,
                                             mach_port_t* previous);

// Sends and/or receives one message. Receiving waits for ever unless MACH_RCV_TIMEOUT is
// given; a message larger than rcvSize stays queued with MACH_RCV_LARGE (its size written to
// msg->msgh_size) and is destroyed without it; both give MACH_RCV_TOO_LARGE.
mach_msg_return_t mach_msg(mach_msg_header_t* msg, mach_msg_option_t option,
                           mach_msg_size_t sendSize, mach_msg_size_t rcvSize,
                           mach_port_name_t rcvName, mach_msg_timeout_t timeout,
                           mach_port_name_t notify);

// Exception types, masks and behaviours.
inline constexpr exception_type_t EXC_BAD_ACCESS = 1;
inline constexpr exception_type_t EXC_BAD_INSTRUCTION = 2;
inline constexpr exception_type_t EXC_ARITHMETIC = 3;
inline constexpr exception_type_t EXC_EMULATION = 4;
inline constexpr exception_type_t EXC_SOFTWARE = 5;
inline constexpr exception_type_t EXC_BREAKPOINT = 6;
inline constexpr exception_type_t EXC_GUARD = 12;
inline constexpr std::uint32_t EXC_TYPES_COUNT = 13;
inline constexpr exception_behavior_t EXCEPTION_DEFAULT = 1;
inline constexpr exception_behavior_t EXCEPTION_STATE = 2;
inline constexpr exception_behavior_t EXCEPTION_STATE_IDENTITY = 3;
inline constexpr exception_behavior_t MACH_EXCEPTION_CODES = static_cast<std::int32_t>(0x80000000u);
inline constexpr thread_state_flavor_t THREAD_STATE_NONE = 13;

// The ports registered for mask, one entry per distinct port, behaviour and flavour (masks
// merged); each returned port comes with a new send reference. capacity of at most
// EXC_TYPES_COUNT entries.
kern_return_t task_get_exception_ports(task_t task, exception_mask_t mask, exception_mask_t* masks,
                                       std::uint32_t* count, mach_port_t* ports,
                                       exception_behavior_t* behaviors,
                                       thread_state_flavor_t* flavors);
kern_return_t task_set_exception_ports(task_t task, exception_mask_t mask, mach_port_t port,
                                       exception_behavior_t behavior, thread_state_flavor_t flavor);
// Puts port in for every type of mask and returns what was there as get does (the send
// references the table held go to the caller).
kern_return_t task_swap_exception_ports(task_t task, exception_mask_t mask, mach_port_t port,
                                        exception_behavior_t behavior, thread_state_flavor_t flavor,
                                        exception_mask_t* masks, std::uint32_t* count,
                                        mach_port_t* ports, exception_behavior_t* behaviors,
                                        thread_state_flavor_t* flavors);
kern_return_t thread_get_exception_ports(thread_t thread, exception_mask_t mask,
                                         exception_mask_t* masks, std::uint32_t* count,
                                         mach_port_t* ports, exception_behavior_t* behaviors,
                                         thread_state_flavor_t* flavors);
kern_return_t thread_set_exception_ports(thread_t thread, exception_mask_t mask, mach_port_t port,
                                         exception_behavior_t behavior,
                                         thread_state_flavor_t flavor);
kern_return_t thread_swap_exception_ports(thread_t thread, exception_mask_t mask, mach_port_t port,
                                          exception_behavior_t behavior,
                                          thread_state_flavor_t flavor, exception_mask_t* masks,
                                          std::uint32_t* count, mach_port_t* ports,
                                          exception_behavior_t* behaviors,
                                          thread_state_flavor_t* flavors);

// The port, behaviour and flavour that receive exception type for thread (its own ports
// first, then the task's); false when none is set. The port name is borrowed (no reference).
bool exception_port_for(thread_t thread, exception_type_t type, mach_port_t* port,
                        exception_behavior_t* behavior, thread_state_flavor_t* flavor);

// The exception RPCs (32-bit codes), used to pass an exception on. They send the request with
// a reply port of their own and wait for the answer; the result is the answer's return code,
// or the send or receive failure. State is in and out: stateCount words.
kern_return_t exception_raise(mach_port_t port, thread_t thread, mach_port_t task,
                              exception_type_t exception, const std::int32_t* codes,
                              std::uint32_t codeCount);
kern_return_t exception_raise_state(mach_port_t port, exception_type_t exception,
                                    const std::int32_t* codes, std::uint32_t codeCount,
                                    thread_state_flavor_t* flavor, const std::uint32_t* oldState,
                                    std::uint32_t oldStateCount, std::uint32_t* newState,
                                    std::uint32_t* newStateCount);
kern_return_t exception_raise_state_identity(mach_port_t port, thread_t thread, mach_port_t task,
                                             exception_type_t exception, const std::int32_t* codes,
                                             std::uint32_t codeCount, thread_state_flavor_t* flavor,
                                             const std::uint32_t* oldState,
                                             std::uint32_t oldStateCount, std::uint32_t* newState,
                                             std::uint32_t* newStateCount);

// The request of behaviour (its MACH_EXCEPTION_CODES flag choosing 64-bit codes) sent to port,
// waiting for the answer as the three calls above do.
kern_return_t exception_raise_with_behavior(mach_port_t port, exception_behavior_t behavior,
                                            thread_t thread, mach_port_t task,
                                            exception_type_t exception, const std::int64_t* codes,
                                            std::uint32_t codeCount, thread_state_flavor_t* flavor,
                                            const std::uint32_t* oldState,
                                            std::uint32_t oldStateCount, std::uint32_t* newState,
                                            std::uint32_t* newStateCount);

// The message layouts of the exception RPCs (4-byte packed, as on the phone).
inline constexpr mach_msg_id_t kExceptionRaiseId = 2401;      // +1 state, +2 identity
inline constexpr mach_msg_id_t kMachExceptionRaiseId = 2405;  // 64-bit codes
inline constexpr std::uint32_t kExceptionMaxCodes = 2;
inline constexpr std::uint32_t kThreadStateMaxWords = 144;

// Builds the request of behaviour (its MACH_EXCEPTION_CODES flag choosing 64-bit codes) into
// buffer; returns its size, or 0 when it does not fit. remote is sent with COPY_SEND, reply
// with MAKE_SEND_ONCE.
mach_msg_size_t exception_request_build(void* buffer, mach_msg_size_t capacity, mach_port_t remote,
                                        mach_port_t reply, exception_behavior_t behavior,
                                        thread_t thread, mach_port_t task,
                                        exception_type_t exception, const std::int64_t* codes,
                                        std::uint32_t codeCount, thread_state_flavor_t flavor,
                                        const std::uint32_t* state, std::uint32_t stateCount);

// Empties every table (tests only; no other thread may use ports meanwhile).
void mach_ports_reset_for_testing();

}  // namespace pf::darwin
