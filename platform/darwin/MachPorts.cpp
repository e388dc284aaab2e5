/*
 * Emulates a Mach port name space inside this process. Names map to entries, and entries to ports
 * with bounded message queues, port sets, message slots, and task and per-thread exception port
 * tables; all of it lives in one statically zeroed table guarded by a single spin lock. Sending
 * takes the header's rights from the sender's names, copies the message into a free slot and
 * queues it. Receiving, under the lock, picks the oldest ready message and turns its carried reply
 * right back into a name; when nothing is ready it sleeps on a futex word that every queue change
 * bumps. Each port counts its send and send-once rights wherever they are held, so dropping the
 * last send right fires a requested no-senders notification, and a port slot is reused only once
 * it is dead and unreferenced. Exception raising builds request messages in the MIG layout and
 * does a send-and-receive on a private reply port.
 */
#include "platform/darwin/MachPorts.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>

namespace pf::darwin {

namespace {

// Capacities of the fixed tables: names, ports, port sets, queued message slots shared by every
// port, messages per port queue, and threads with their own exception ports.
constexpr std::uint32_t kMaxEntries = 256;
constexpr std::uint32_t kMaxPorts = 128;
constexpr std::uint32_t kMaxSets = 16;
constexpr std::uint32_t kMaxSlots = 32;
constexpr std::uint32_t kQueueLimit = 8;
constexpr std::uint32_t kMaxExceptionThreads = 8;
// A table name is kNameBase | entry index << 8 | generation: entry 3 in generation 1 is
// 0x40000301. The top two bits must equal kNameBase's, which lets mach_port_deallocate pass other
// names, such as thread ids, through uncounted.
constexpr std::uint32_t kNameBase = 0x40000000;
constexpr std::uint32_t kNameTagMask = 0xC0000000;
// Marks no port, set, slot or notification target in the int16 index fields.
constexpr std::int16_t kNone = -1;

enum class EntryKind : std::uint8_t { Free, Port, SendOnce, DeadName, PortSet };

// One name of the space. A port's receive right and its send references share one entry.
struct Entry {
    EntryKind kind;
    // Bumped on each reuse and never 0, so a name kept after its entry was freed and reused no
    // longer matches in lookup.
    std::uint8_t generation;
    std::int16_t index;  // port (Port, SendOnce) or port set (PortSet)
    // Send references held under a Port entry's name; the port's own sendRights counts them as
    // well.
    std::uint32_t sendRefs;
    // User references of a DeadName entry; the entry is freed when they reach zero.
    std::uint32_t deadRefs;
};

struct Port {
    // inUse holds the slot while anything refers to the port; alive lasts while its receive right
    // exists. A dead port stays inUse until its last send and send-once rights go.
    bool inUse;
    bool alive;
    // Index of the port set the port belongs to, or kNone.
    std::int16_t set;
    // Entry index of the receive name; messages received from the port report it as
    // msgh_local_port.
    std::int16_t receiveEntry;
    std::uint32_t sendRights;      // every send right: names, messages, exception tables
    std::uint32_t sendOnceRights;  // every send-once right: names, messages, notifications
    // Counts make-send operations. It is sent in the no-senders notification and compared with the
    // sync of a request.
    std::uint32_t makeSendCount;
    std::int16_t noSendersPort;  // where the no-senders notification goes, or kNone
    // Ring buffer of slot indexes: head is the oldest message and count how many are queued, at
    // most kQueueLimit.
    std::uint8_t head;
    std::uint8_t count;
    std::int16_t queue[kQueueLimit];
};

// A queued message as sent; the carried reply right is described beside it.
struct Slot {
    bool inUse;
    // Global send order, used to pick the oldest message across a port set's members.
    std::uint64_t sequence;
    std::int16_t replyPort;
    mach_msg_type_name_t replyType;  // MACH_MSG_TYPE_PORT_SEND(_ONCE) or 0
    // Type of the destination right the sender used, reported as the local bits on receive.
    mach_msg_type_name_t destType;
    mach_msg_size_t size;
    alignas(8) std::uint8_t bytes[kMaxMessageSize];
};

// Zero is an empty slot (the tables start zeroed).
struct ExceptionSlot {
    std::int16_t portPlusOne;  // the port's index + 1, 0 for none
    exception_behavior_t behavior;
    thread_state_flavor_t flavor;

    std::int16_t port() const { return static_cast<std::int16_t>(portPlusOne - 1); }
};
// Stores port + 1, so kNone becomes 0, the empty slot.
ExceptionSlot makeSlot(std::int16_t port, exception_behavior_t behavior,
                       thread_state_flavor_t flavor) {
    return ExceptionSlot{static_cast<std::int16_t>(port + 1), behavior, flavor};
}

// Exception ports of one thread. threadSlots claims these rows, and only
// mach_ports_reset_for_testing frees them.
struct ThreadExceptionPorts {
    thread_t thread;  // 0: free
    ExceptionSlot slots[EXC_TYPES_COUNT];
};

struct Tables {
    std::atomic_flag lock;
    std::atomic<std::uint32_t> wakeups;  // futex word: bumped whenever a message is queued
    // Starts at 0 and is pre-incremented, so the first message gets sequence 1.
    std::uint64_t nextSequence;
    Entry entries[kMaxEntries];
    Port ports[kMaxPorts];
    bool sets[kMaxSets];
    Slot slots[kMaxSlots];
    ExceptionSlot task[EXC_TYPES_COUNT];
    ThreadExceptionPorts threads[kMaxExceptionThreads];
};

// constinit zero-initializes the tables at load, so they are usable before any constructor runs:
// every port, entry and slot starts free and every exception slot empty.
constinit Tables g{};

// Spin lock guard over g. It is not recursive, so code holding it calls only the internal helpers,
// never a public function that locks.
class Locked {
public:
    Locked() {
        while (g.lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Locked() { g.lock.clear(std::memory_order_release); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

void copyBytes(void* to, const void* from, std::size_t n) { __builtin_memcpy(to, from, n); }

// Wakes every waiter, since each receiver rechecks its own name.
void futexWake() {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&g.wakeups), FUTEX_WAKE_PRIVATE, INT_MAX,
            nullptr, nullptr, 0);
}

// Waits until the futex word moves from seen or the deadline passes; false after the deadline.
bool futexWait(std::uint32_t seen, const timespec* deadline) {
    timespec remaining;
    const timespec* wait = nullptr;
    if (deadline) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The futex timeout is relative, so the absolute monotonic deadline is turned into the
        // time left; e.g. 2.5 s left gives {2, 500000000}.
        std::int64_t ns =
            (deadline->tv_sec - now.tv_sec) * 1000000000LL + (deadline->tv_nsec - now.tv_nsec);
        if (ns <= 0) return false;
        remaining = {static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
        wait = &remaining;
    }
    // Returns at once if the word no longer equals seen, so a message queued after the caller's
    // check under the lock is not missed.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&g.wakeups), FUTEX_WAIT_PRIVATE, seen, wait,
            nullptr, 0);
    // Also returns true when the wait itself timed out; the caller loops, and the next call finds
    // no time left and returns false.
    return true;
}

// Builds the name from the entry's current generation, so it must be called after newEntry has set
// that generation.
mach_port_name_t nameOf(std::uint32_t index) {
    return kNameBase | (index << 8) | g.entries[index].generation;
}

// Rejects names without the table tag, names out of range, names of free entries, and names of an
// earlier generation. E.g. once entry 3 is reused in generation 2, the old name 0x40000301 fails
// the generation test.
Entry* lookup(mach_port_name_t name) {
    if ((name & kNameTagMask) != kNameBase) return nullptr;
    std::uint32_t index = (name & ~kNameTagMask) >> 8;
    if (index >= kMaxEntries) return nullptr;
    Entry& e = g.entries[index];
    if (e.kind == EntryKind::Free || e.generation != (name & 0xff)) return nullptr;
    return &e;
}

std::uint32_t indexOf(const Entry* e) { return static_cast<std::uint32_t>(e - g.entries); }

// A new entry of kind, or null when the space is full.
Entry* newEntry(EntryKind kind, std::int16_t index) {
    for (std::uint32_t i = 0; i < kMaxEntries; ++i) {
        Entry& e = g.entries[i];
        if (e.kind != EntryKind::Free) continue;
        std::uint8_t generation = static_cast<std::uint8_t>(e.generation + 1);
        // Generation 0 is skipped when 255 wraps, so names always carry 1 to 255.
        if (generation == 0) generation = 1;
        e = Entry{kind, generation, index, 0, 0};
        return &e;
    }
    return nullptr;
}

// Only the kind is cleared; the generation stays so that the next use bumps it.
void freeEntry(Entry* e) { e->kind = EntryKind::Free; }

bool isTableName(mach_port_name_t name) { return (name & kNameTagMask) == kNameBase; }

void releasePortIfUnused(std::int16_t p);
void dropSendRight(std::int16_t p);

// Queues a message into port p (sender's bytes as given); the reply right is already counted.
mach_msg_return_t enqueue(std::int16_t p, const void* bytes, mach_msg_size_t size,
                          std::int16_t replyPort, mach_msg_type_name_t replyType,
                          mach_msg_type_name_t destType) {
    Port& port = g.ports[p];
    // Each port queues at most 8 messages and all ports share 32 slots. Either limit gives
    // MACH_SEND_NO_BUFFER with nothing changed, so the caller still owns the rights.
    if (port.count >= kQueueLimit) return MACH_SEND_NO_BUFFER;
    for (std::uint32_t s = 0; s < kMaxSlots; ++s) {
        Slot& slot = g.slots[s];
        if (slot.inUse) continue;
        slot.inUse = true;
        slot.sequence = ++g.nextSequence;
        slot.replyPort = replyPort;
        slot.replyType = replyType;
        slot.destType = destType;
        slot.size = size;
        copyBytes(slot.bytes, bytes, size);
        // The new message goes after the last one: with head 6 and count 3 it lands in position (6
        // + 3) % 8 = 1.
        port.queue[(port.head + port.count) % kQueueLimit] = static_cast<std::int16_t>(s);
        port.count++;
        // The counter is bumped under the lock and before the wake, so a receiver that loaded the
        // old value does not stay asleep.
        g.wakeups.fetch_add(1, std::memory_order_release);
        futexWake();
        return MACH_MSG_SUCCESS;
    }
    return MACH_SEND_NO_BUFFER;
}

// Drops a queued message and the reply right it carries.
void destroySlot(std::int16_t s) {
    Slot& slot = g.slots[s];
    slot.inUse = false;
    if (slot.replyPort == kNone) return;
    Port& reply = g.ports[slot.replyPort];
    // The slot owned the reply right. Send-once rights are dropped directly; send rights go
    // through dropSendRight, which may fire a no-senders notification.
    if (slot.replyType == MACH_MSG_TYPE_PORT_SEND_ONCE) {
        reply.sendOnceRights--;
        releasePortIfUnused(slot.replyPort);
    } else if (slot.replyType == MACH_MSG_TYPE_PORT_SEND) {
        dropSendRight(slot.replyPort);
    }
}

// Fires the port's pending no-senders request at most once, because the target is cleared first.
// The message is a header, an NDR record and the port's make-send count, queued on the target with
// a send-once destination type and no reply.
void sendNoSenders(std::int16_t p) {
    Port& port = g.ports[p];
    std::int16_t target = port.noSendersPort;
    if (target == kNone) return;
    port.noSendersPort = kNone;
    struct {
        mach_msg_header_t header;
        NDR_record_t ndr;
        std::uint32_t makeSendCount;
    } __attribute__((packed, aligned(4))) message{};
    message.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MOVE_SEND_ONCE, 0);
    message.header.msgh_size = sizeof message;
    message.header.msgh_id = MACH_NOTIFY_NO_SENDERS;
    message.ndr = NDR_record;
    message.makeSendCount = port.makeSendCount;
    Port& to = g.ports[target];
    if (!to.alive || enqueue(target, &message, sizeof message, kNone, 0,
                             MACH_MSG_TYPE_PORT_SEND_ONCE) != MACH_MSG_SUCCESS) {
        // Undeliverable: the send-once right goes away with the notification.
    }
    // The send-once right counted when the request was made is used up whether or not the message
    // was queued.
    to.sendOnceRights--;
    releasePortIfUnused(target);
}

// Drops one send right counted on port p; a count already at zero is left alone. The last send
// right of a live port fires any no-senders request, and a dead port may then be freed.
void dropSendRight(std::int16_t p) {
    Port& port = g.ports[p];
    if (port.sendRights == 0) return;
    if (--port.sendRights == 0) {
        if (port.alive) sendNoSenders(p);
        releasePortIfUnused(p);
    }
}

// A port slot is reused only when the port is dead and no send or send-once right remains
// anywhere, so every index held by a name, message or exception slot stays valid.
void releasePortIfUnused(std::int16_t p) {
    Port& port = g.ports[p];
    if (!port.alive && port.sendRights == 0 && port.sendOnceRights == 0) port.inUse = false;
}

// Ends a port's receive right: queued messages go, names of its rights become dead names.
void killPort(std::int16_t p) {
    Port& port = g.ports[p];
    // The port is marked dead first, so send rights dropped while its queue is destroyed cannot
    // fire a notification for it. The caller releases the port slot afterwards.
    port.alive = false;
    while (port.count > 0) {
        std::int16_t s = port.queue[port.head];
        port.head = (port.head + 1) % kQueueLimit;
        port.count--;
        destroySlot(s);
    }
    port.set = kNone;
    // A pending no-senders request is cancelled, and the send-once right it counted on the target
    // is released.
    if (port.noSendersPort != kNone) {
        std::int16_t target = port.noSendersPort;
        port.noSendersPort = kNone;
        g.ports[target].sendOnceRights--;
        releasePortIfUnused(target);
    }
    // Every send-once name for the port becomes a dead name with one reference, and its right
    // stops counting on the port.
    for (Entry& e : g.entries) {
        if (e.kind == EntryKind::SendOnce && e.index == p) {
            e.kind = EntryKind::DeadName;
            e.deadRefs = 1;
            port.sendOnceRights--;
        }
    }
    // Wakes receivers so they look their names up again instead of waiting on a port that is gone.
    g.wakeups.fetch_add(1, std::memory_order_release);
    futexWake();
}

// The receive entry's port, or kNone.
std::int16_t receivePort(mach_port_name_t name) {
    Entry* e = lookup(name);
    if (!e || e->kind != EntryKind::Port) return kNone;
    return e->index;
}

// A new send (or send-once) right for the receiving side: a name for port p.
mach_port_name_t insertReceived(std::int16_t p, mach_msg_type_name_t type) {
    Port& port = g.ports[p];
    // A send right joins the receive name's references, so a holder of both sees one name. The
    // port's sendRights already counts the right from the message.
    if (type == MACH_MSG_TYPE_PORT_SEND) {
        if (port.alive) {
            g.entries[port.receiveEntry].sendRefs++;
            return nameOf(port.receiveEntry);
        }
        // For a dead port, the right becomes a fresh dead name and the counted send right is
        // dropped; with no entry free, the caller gets MACH_PORT_DEAD.
        Entry* dead = newEntry(EntryKind::DeadName, kNone);
        dropSendRight(p);
        if (!dead) return MACH_PORT_DEAD;
        dead->deadRefs = 1;
        return nameOf(indexOf(dead));
    }
    // A send-once right gets its own name. On a dead port it becomes a dead name; with no entry
    // free it is dropped and MACH_PORT_DEAD is returned. In both of these cases the port's
    // send-once count falls by one.
    Entry* e = newEntry(port.alive ? EntryKind::SendOnce : EntryKind::DeadName, p);
    if (!port.alive || !e) {
        port.sendOnceRights--;
        releasePortIfUnused(p);
        if (!e) return MACH_PORT_DEAD;
        e->deadRefs = 1;
    }
    return nameOf(indexOf(e));
}

// Takes the right a header names for sending; *port the port, *carried the type of the right
// the message then holds (send, send-once, or 0 for a destination consumed at once).
mach_msg_return_t takeRight(mach_port_name_t name, mach_msg_type_name_t disposition,
                            std::int16_t* port, mach_msg_type_name_t* carried) {
    Entry* e = lookup(name);
    if (!e) return KERN_INVALID_NAME;
    switch (disposition) {
        case MACH_MSG_TYPE_COPY_SEND:
        case MACH_MSG_TYPE_MOVE_SEND:
            // A dead name gives KERN_INVALID_NAME. Any other wrong kind, or a name without send
            // references, gives KERN_INVALID_RIGHT.
            if (e->kind != EntryKind::Port || e->sendRefs == 0) {
                return e->kind == EntryKind::DeadName ? KERN_INVALID_NAME : KERN_INVALID_RIGHT;
            }
            *port = e->index;
            *carried = MACH_MSG_TYPE_PORT_SEND;
            // A move takes one reference from the name and the port's count is unchanged. A copy
            // makes a new right for the message, so the count rises and the name keeps its
            // references.
            if (disposition == MACH_MSG_TYPE_MOVE_SEND) {
                e->sendRefs--;
            } else {
                g.ports[e->index].sendRights++;
            }
            return MACH_MSG_SUCCESS;
        // Make-send needs the receive right and also advances makeSendCount.
        case MACH_MSG_TYPE_MAKE_SEND:
            if (e->kind != EntryKind::Port) return KERN_INVALID_RIGHT;
            *port = e->index;
            *carried = MACH_MSG_TYPE_PORT_SEND;
            g.ports[e->index].sendRights++;
            g.ports[e->index].makeSendCount++;
            return MACH_MSG_SUCCESS;
        // A moved send-once right leaves its name, which is freed; the port's count is unchanged
        // because the right now travels in the message.
        case MACH_MSG_TYPE_MOVE_SEND_ONCE:
            if (e->kind != EntryKind::SendOnce) {
                return e->kind == EntryKind::DeadName ? KERN_INVALID_NAME : KERN_INVALID_RIGHT;
            }
            *port = e->index;
            *carried = MACH_MSG_TYPE_PORT_SEND_ONCE;
            freeEntry(e);
            return MACH_MSG_SUCCESS;
        case MACH_MSG_TYPE_MAKE_SEND_ONCE:
            if (e->kind != EntryKind::Port) return KERN_INVALID_RIGHT;
            *port = e->index;
            *carried = MACH_MSG_TYPE_PORT_SEND_ONCE;
            g.ports[e->index].sendOnceRights++;
            return MACH_MSG_SUCCESS;
        default:
            return KERN_INVALID_VALUE;
    }
}

// Gives back a right takeRight took (the send failed).
void untakeRight(mach_port_name_t name, mach_msg_type_name_t disposition, std::int16_t p) {
    Port& port = g.ports[p];
    switch (disposition) {
        case MACH_MSG_TYPE_MOVE_SEND:
            // A moved send reference goes back to the sender's name.
            if (Entry* e = lookup(name)) e->sendRefs++;
            break;
        // Copies and makes had created rights, which are simply uncounted again; makeSendCount is
        // not wound back.
        case MACH_MSG_TYPE_COPY_SEND:
        case MACH_MSG_TYPE_MAKE_SEND:
            port.sendRights--;
            break;
        case MACH_MSG_TYPE_MOVE_SEND_ONCE:
            // The moved send-once name was freed, so the right comes back under a new name; with
            // no entry free, the right is dropped.
            if (Entry* e = newEntry(EntryKind::SendOnce, p)) {
                // Names change on a failed move; the phone keeps them, this table cannot.
                (void)e;
            } else {
                port.sendOnceRights--;
            }
            break;
        case MACH_MSG_TYPE_MAKE_SEND_ONCE:
            port.sendOnceRights--;
            break;
        default:
            break;
    }
}

// Takes the destination right, then the reply right, and gives back what it took if a later step
// fails. All of this happens under the lock, so no other caller sees half a send.
mach_msg_return_t send(mach_msg_header_t* msg, mach_msg_size_t size) {
    // Sizes must cover the header and be multiples of 4; e.g. a 26-byte message is rejected.
    if (size < sizeof(mach_msg_header_t) || size % 4 != 0) return MACH_SEND_INVALID_HEADER;
    if (size > kMaxMessageSize) return MACH_SEND_TOO_LARGE;
    mach_msg_type_name_t destDisposition = MACH_MSGH_BITS_REMOTE(msg->msgh_bits);
    mach_msg_type_name_t replyDisposition = MACH_MSGH_BITS_LOCAL(msg->msgh_bits);
    Locked lock;
    std::int16_t dest = kNone;
    mach_msg_type_name_t destType = 0;
    if (takeRight(msg->msgh_remote_port, destDisposition, &dest, &destType) != MACH_MSG_SUCCESS) {
        return MACH_SEND_INVALID_DEST;
    }
    std::int16_t reply = kNone;
    mach_msg_type_name_t replyType = 0;
    // A reply is carried only when the header names one and gives it a disposition.
    if (replyDisposition != 0 && msg->msgh_local_port != MACH_PORT_NULL) {
        if (takeRight(msg->msgh_local_port, replyDisposition, &reply, &replyType) !=
            MACH_MSG_SUCCESS) {
            untakeRight(msg->msgh_remote_port, destDisposition, dest);
            return MACH_SEND_INVALID_REPLY;
        }
    }
    // The destination right is used up by the delivery.
    auto consumeDest = [&] {
        if (destType == MACH_MSG_TYPE_PORT_SEND) {
            dropSendRight(dest);
        } else {
            g.ports[dest].sendOnceRights--;
            releasePortIfUnused(dest);
        }
    };
    // A dead destination still consumes the destination right; the reply right goes back to the
    // sender.
    if (!g.ports[dest].alive) {
        consumeDest();
        if (reply != kNone) untakeRight(msg->msgh_local_port, replyDisposition, reply);
        return MACH_SEND_INVALID_DEST;
    }
    // The stored size is the send size. Only header rights are translated; the body, port
    // descriptors included, is copied byte for byte.
    msg->msgh_size = size;
    mach_msg_return_t result = enqueue(dest, msg, size, reply, replyType, destType);
    if (result != MACH_MSG_SUCCESS) {
        if (reply != kNone) untakeRight(msg->msgh_local_port, replyDisposition, reply);
        // Moved rights go back to the sender's name. Rights made or copied for the message are
        // consumed, which after a make-send on a port with no other senders can fire no-senders.
        if (destDisposition == MACH_MSG_TYPE_MOVE_SEND ||
            destDisposition == MACH_MSG_TYPE_MOVE_SEND_ONCE) {
            untakeRight(msg->msgh_remote_port, destDisposition, dest);
        } else {
            consumeDest();
        }
        return result;
    }
    consumeDest();
    return MACH_MSG_SUCCESS;
}

// The member port (of a set, or the port itself) whose oldest message came first, or kNone.
std::int16_t readyPort(const Entry* e) {
    // A port received by its own name is read even when it belongs to a set.
    if (e->kind == EntryKind::Port) return g.ports[e->index].count > 0 ? e->index : kNone;
    std::int16_t best = kNone;
    std::uint64_t bestSequence = 0;
    // For a set, the live member whose head message has the smallest sequence wins: heads 7 on
    // port A and 5 on port B pick B.
    for (std::uint32_t p = 0; p < kMaxPorts; ++p) {
        const Port& port = g.ports[p];
        if (!port.inUse || !port.alive || port.set != e->index || port.count == 0) continue;
        std::uint64_t sequence = g.slots[port.queue[port.head]].sequence;
        if (best == kNone || sequence < bestSequence) {
            best = static_cast<std::int16_t>(p);
            bestSequence = sequence;
        }
    }
    return best;
}

mach_msg_return_t receive(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t rcvSize,
                          mach_port_name_t name, mach_msg_timeout_t timeout) {
    timespec deadline;
    const timespec* until = nullptr;
    // The timeout is in milliseconds and becomes an absolute monotonic deadline: 1500 adds 1 s and
    // 500000000 ns, carried into seconds past 1e9. Without MACH_RCV_TIMEOUT the wait has no end,
    // and a timeout of 0 polls once.
    if (option & MACH_RCV_TIMEOUT) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeout / 1000;
        deadline.tv_nsec += static_cast<long>(timeout % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000L;
        }
        until = &deadline;
    }
    for (;;) {
        std::uint32_t seen;
        {
            Locked lock;
            // The wake counter is read under the lock before the queues are checked, so any
            // message queued after this check changes it and futexWait returns at once.
            seen = g.wakeups.load(std::memory_order_acquire);
            Entry* e = lookup(name);
            // A name that became dead gives MACH_RCV_PORT_DIED; a stale or non-receive name gives
            // MACH_RCV_INVALID_NAME.
            if (!e || (e->kind != EntryKind::Port && e->kind != EntryKind::PortSet)) {
                return e && e->kind == EntryKind::DeadName ? MACH_RCV_PORT_DIED
                                                           : MACH_RCV_INVALID_NAME;
            }
            std::int16_t p = readyPort(e);
            if (p != kNone) {
                Port& port = g.ports[p];
                std::int16_t s = port.queue[port.head];
                Slot& slot = g.slots[s];
                auto dequeue = [&] {
                    port.head = (port.head + 1) % kQueueLimit;
                    port.count--;
                };
                // A message too large for the buffer puts the needed size in msgh_size when the
                // buffer holds a header. With MACH_RCV_LARGE the message stays queued for a retry
                // with a larger buffer; without it, the message and its reply right are destroyed.
                if (slot.size > rcvSize) {
                    if (rcvSize >= sizeof(mach_msg_header_t)) msg->msgh_size = slot.size;
                    if (!(option & MACH_RCV_LARGE)) {
                        dequeue();
                        destroySlot(s);
                    }
                    return MACH_RCV_TOO_LARGE;
                }
                dequeue();
                copyBytes(msg, slot.bytes, slot.size);
                mach_port_name_t remote = MACH_PORT_NULL;
                // The carried reply right becomes a name in this space and is reported as the
                // remote port.
                if (slot.replyPort != kNone)
                    remote = insertReceived(slot.replyPort, slot.replyType);
                msg->msgh_remote_port = remote;
                msg->msgh_local_port = nameOf(port.receiveEntry);
                // The bits are rebuilt: the sender's complex bit is kept, the remote bits get the
                // reply right's type and the local bits the destination type.
                msg->msgh_bits =
                    (msg->msgh_bits & MACH_MSGH_BITS_COMPLEX) |
                    MACH_MSGH_BITS(slot.replyPort != kNone ? slot.replyType : 0, slot.destType);
                msg->msgh_size = slot.size;
                // Freed without destroySlot, because the reply right now belongs to the receiver's
                // name.
                slot.inUse = false;
                return MACH_MSG_SUCCESS;
            }
        }
        // The lock is released before sleeping; the loop then looks the name up again.
        if (!futexWait(seen, until)) return MACH_RCV_TIMED_OUT;
    }
}

// Each exception slot holds its own send right, counted on the port.
void insertExceptionRight(std::int16_t p) {
    if (p != kNone) g.ports[p].sendRights++;
}

// Writes the slots of mask as get_exception_ports answers; each port comes with a send
// reference (moved from the slots when moving, else new).
kern_return_t collectExceptionPorts(const ExceptionSlot* slots, exception_mask_t mask,
                                    exception_mask_t* masks, std::uint32_t* count,
                                    mach_port_t* ports, exception_behavior_t* behaviors,
                                    thread_state_flavor_t* flavors, bool moving) {
    // *count is in/out: the capacity of the output arrays on entry, the number of entries written
    // on return.
    std::uint32_t capacity = *count;
    std::uint32_t n = 0;
    std::int16_t portOf[EXC_TYPES_COUNT];
    // Types start at 1; bit 0 of the mask is not a type.
    for (std::uint32_t type = 1; type < EXC_TYPES_COUNT; ++type) {
        if (!(mask & (1u << type))) continue;
        const ExceptionSlot& slot = slots[type];
        std::uint32_t j = 0;
        // Types with the same port, behavior and flavor share one output entry whose mask gathers
        // them: types 1 and 3 on one port give one entry with mask 0xa.
        for (; j < n; ++j) {
            if (portOf[j] == slot.port() && behaviors[j] == slot.behavior &&
                flavors[j] == slot.flavor) {
                masks[j] |= 1u << type;
                break;
            }
        }
        if (j < n) {
            // When moving, each slot held its own right but only one is returned per entry, so the
            // right of every further slot in the group is dropped.
            if (moving && slot.port() != kNone) dropSendRight(slot.port());
            continue;
        }
        // Once the arrays are full, the remaining types are left out.
        if (n == capacity) break;
        portOf[n] = slot.port();
        masks[n] = 1u << type;
        behaviors[n] = slot.behavior;
        flavors[n] = slot.flavor;
        if (slot.port() == kNone) {
            ports[n] = MACH_PORT_NULL;
        } else {
            Port& port = g.ports[slot.port()];
            if (!port.alive) {
                // A dead port comes back as MACH_PORT_DEAD, as the phone's kernel answers.
                if (moving) dropSendRight(slot.port());
                ports[n] = MACH_PORT_DEAD;
            } else {
                // When not moving, a new right is made for the caller; when moving, the slot's
                // right is handed over. Either way, insertReceived adds it to the receive name's
                // references.
                if (!moving) port.sendRights++;
                ports[n] = insertReceived(slot.port(), MACH_MSG_TYPE_PORT_SEND);
            }
        }
        n++;
    }
    *count = n;
    return KERN_SUCCESS;
}

kern_return_t setExceptionPorts(ExceptionSlot* slots, exception_mask_t mask, mach_port_t name,
                                exception_behavior_t behavior, thread_state_flavor_t flavor,
                                exception_mask_t* masks, std::uint32_t* count, mach_port_t* ports,
                                exception_behavior_t* behaviors, thread_state_flavor_t* flavors) {
    // Rejects mask bits at or above EXC_TYPES_COUNT, and bit 0.
    if (mask & ~((1u << EXC_TYPES_COUNT) - 1) || (mask & 1u)) return KERN_INVALID_ARGUMENT;
    std::int16_t p = kNone;
    if (name != MACH_PORT_NULL) {
        Entry* e = lookup(name);
        // The caller must hold a send right under the name. The slots take rights of their own, so
        // the caller's references are unchanged. MACH_PORT_NULL stores no port but still records
        // behavior and flavor.
        if (!e || e->kind != EntryKind::Port || e->sendRefs == 0) return KERN_INVALID_CAPABILITY;
        p = e->index;
    }
    // A swap hands the old rights to the caller before they are replaced; a plain set drops them,
    // which may fire no-senders.
    if (masks) {
        kern_return_t kr =
            collectExceptionPorts(slots, mask, masks, count, ports, behaviors, flavors, true);
        if (kr != KERN_SUCCESS) return kr;
    } else {
        for (std::uint32_t type = 1; type < EXC_TYPES_COUNT; ++type) {
            if ((mask & (1u << type)) && slots[type].port() != kNone)
                dropSendRight(slots[type].port());
        }
    }
    // Each masked type takes one new send right: three types on one port raise its count by 3.
    for (std::uint32_t type = 1; type < EXC_TYPES_COUNT; ++type) {
        if (!(mask & (1u << type))) continue;
        slots[type] = makeSlot(p, behavior, flavor);
        insertExceptionRight(p);
    }
    return KERN_SUCCESS;
}

// Finds the thread's row, or with create claims the first free one. When all 8 rows are taken it
// returns null, and the setters report KERN_RESOURCE_SHORTAGE.
ExceptionSlot* threadSlots(thread_t thread, bool create) {
    for (auto& t : g.threads) {
        if (t.thread == thread) return t.slots;
    }
    if (!create) return nullptr;
    for (auto& t : g.threads) {
        if (t.thread != 0) continue;
        t.thread = thread;
        for (auto& slot : t.slots) slot = ExceptionSlot{};
        return t.slots;
    }
    return nullptr;
}

// Any other task, test tasks included, gets KERN_INVALID_TASK from the callers.
bool ownTask(task_t task) { return task == mach_task_self(); }

}  // namespace

kern_return_t mach_port_allocate(task_t task, mach_port_right_t right, mach_port_name_t* name) {
    if (!ownTask(task)) return KERN_INVALID_TASK;
    Locked lock;
    // Running out of entries gives KERN_NO_SPACE; running out of sets or ports gives
    // KERN_RESOURCE_SHORTAGE.
    if (right == MACH_PORT_RIGHT_PORT_SET) {
        for (std::uint32_t s = 0; s < kMaxSets; ++s) {
            if (g.sets[s]) continue;
            Entry* e = newEntry(EntryKind::PortSet, static_cast<std::int16_t>(s));
            if (!e) return KERN_NO_SPACE;
            g.sets[s] = true;
            *name = nameOf(indexOf(e));
            return KERN_SUCCESS;
        }
        return KERN_RESOURCE_SHORTAGE;
    }
    if (right == MACH_PORT_RIGHT_DEAD_NAME) {
        Entry* e = newEntry(EntryKind::DeadName, kNone);
        if (!e) return KERN_NO_SPACE;
        e->deadRefs = 1;
        *name = nameOf(indexOf(e));
        return KERN_SUCCESS;
    }
    if (right != MACH_PORT_RIGHT_RECEIVE) return KERN_INVALID_VALUE;
    // A dead port still held by rights stays inUse, so its slot is skipped.
    for (std::uint32_t p = 0; p < kMaxPorts; ++p) {
        Port& port = g.ports[p];
        if (port.inUse) continue;
        Entry* e = newEntry(EntryKind::Port, static_cast<std::int16_t>(p));
        if (!e) return KERN_NO_SPACE;
        // The slot is reset whole, so a new port starts with no rights, no queue and no
        // notification request, and its receive name carries no send references.
        port = Port{};
        port.inUse = true;
        port.alive = true;
        port.set = kNone;
        port.receiveEntry = static_cast<std::int16_t>(indexOf(e));
        port.noSendersPort = kNone;
        *name = nameOf(indexOf(e));
        return KERN_SUCCESS;
    }
    return KERN_RESOURCE_SHORTAGE;
}

// Supports only adding a send right under the receive right's own name, either by making one or by
// copying one already held. Each adds a reference to the name and a right to the port's count.
kern_return_t mach_port_insert_right(task_t task, mach_port_name_t name, mach_port_t poly,
                                     mach_msg_type_name_t polyPoly) {
    if (!ownTask(task)) return KERN_INVALID_TASK;
    Locked lock;
    Entry* e = lookup(name);
    if (!e) return KERN_INVALID_NAME;
    if (poly != name || e->kind != EntryKind::Port) return KERN_INVALID_RIGHT;
    Port& port = g.ports[e->index];
    switch (polyPoly) {
        case MACH_MSG_TYPE_MAKE_SEND:
            port.makeSendCount++;
            break;
        case MACH_MSG_TYPE_COPY_SEND:
            if (e->sendRefs == 0) return KERN_INVALID_CAPABILITY;
            break;
        default:
            return KERN_INVALID_VALUE;
    }
    if (e->sendRefs == UINT32_MAX) return KERN_UREFS_OVERFLOW;
    e->sendRefs++;
    port.sendRights++;
    return KERN_SUCCESS;
}

kern_return_t mach_port_mod_refs(task_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_delta_t delta) {
    if (!ownTask(task)) return KERN_INVALID_TASK;
    Locked lock;
    Entry* e = lookup(name);
    if (!e) return KERN_INVALID_NAME;
    switch (right) {
        case MACH_PORT_RIGHT_SEND: {
            if (e->kind == EntryKind::DeadName) return KERN_INVALID_RIGHT;
            if (e->kind != EntryKind::Port) return KERN_INVALID_RIGHT;
            // The new count is computed in 64 bits so that going below zero is caught: 2
            // references and delta -3 give -1, KERN_INVALID_VALUE.
            std::int64_t refs = static_cast<std::int64_t>(e->sendRefs) + delta;
            if (refs < 0) return KERN_INVALID_VALUE;
            if (delta > 0) {
                // References can be added only to a name that already holds some.
                if (e->sendRefs == 0) return KERN_INVALID_RIGHT;
                e->sendRefs = static_cast<std::uint32_t>(refs);
                g.ports[e->index].sendRights += static_cast<std::uint32_t>(delta);
                return KERN_SUCCESS;
            }
            std::int16_t p = e->index;
            // The name's count is set first, and each dropped right then goes through
            // dropSendRight, so the last one can fire no-senders. A delta of 0 changes nothing.
            e->sendRefs = static_cast<std::uint32_t>(refs);
            for (mach_port_delta_t i = 0; i < -delta; ++i) dropSendRight(p);
            return KERN_SUCCESS;
        }
        case MACH_PORT_RIGHT_RECEIVE: {
            if (e->kind != EntryKind::Port) return KERN_INVALID_RIGHT;
            if (delta == 0) return KERN_SUCCESS;
            if (delta != -1) return KERN_INVALID_VALUE;
            std::int16_t p = e->index;
            // Send references under the receive name survive as a dead name with as many
            // references; with none, the name is freed.
            std::uint32_t sendRefs = e->sendRefs;
            if (sendRefs > 0) {
                e->kind = EntryKind::DeadName;
                e->deadRefs = sendRefs;
                e->sendRefs = 0;
            } else {
                freeEntry(e);
            }
            // killPort marks the port dead first, so dropping those send rights afterwards fires
            // no notification. releasePortIfUnused then frees the slot unless messages or
            // exception slots still hold rights to it.
            killPort(p);
            for (std::uint32_t i = 0; i < sendRefs; ++i) dropSendRight(p);
            releasePortIfUnused(p);
            return KERN_SUCCESS;
        }
        case MACH_PORT_RIGHT_SEND_ONCE: {
            if (e->kind != EntryKind::SendOnce) return KERN_INVALID_RIGHT;
            if (delta == 0) return KERN_SUCCESS;
            if (delta != -1) return KERN_INVALID_VALUE;
            std::int16_t p = e->index;
            freeEntry(e);
            g.ports[p].sendOnceRights--;
            releasePortIfUnused(p);
            return KERN_SUCCESS;
        }
        case MACH_PORT_RIGHT_DEAD_NAME: {
            if (e->kind != EntryKind::DeadName) return KERN_INVALID_RIGHT;
            // Dead-name references may also be added; reaching zero frees the name.
            std::int64_t refs = static_cast<std::int64_t>(e->deadRefs) + delta;
            if (refs < 0) return KERN_INVALID_VALUE;
            e->deadRefs = static_cast<std::uint32_t>(refs);
            if (refs == 0) freeEntry(e);
            return KERN_SUCCESS;
        }
        case MACH_PORT_RIGHT_PORT_SET: {
            if (e->kind != EntryKind::PortSet) return KERN_INVALID_RIGHT;
            if (delta == 0) return KERN_SUCCESS;
            if (delta != -1) return KERN_INVALID_VALUE;
            std::int16_t s = e->index;
            // Destroying a set only detaches its members; their queued messages stay.
            for (Port& port : g.ports) {
                if (port.inUse && port.set == s) port.set = kNone;
            }
            g.sets[s] = false;
            freeEntry(e);
            return KERN_SUCCESS;
        }
        default:
            return KERN_INVALID_VALUE;
    }
}

kern_return_t mach_port_deallocate(task_t task, mach_port_name_t name) {
    if (!ownTask(task)) return KERN_INVALID_TASK;
    if (!isTableName(name)) return KERN_SUCCESS;  // a thread or the task: not counted
    mach_port_type_t type = 0;
    // mach_port_type and mach_port_mod_refs each take the lock themselves, so this function holds
    // none.
    kern_return_t kr = mach_port_type(task, name, &type);
    if (kr != KERN_SUCCESS) return kr;
    // Send-once is checked before dead name and send. A name holding only a receive right gives
    // KERN_INVALID_RIGHT and is left alone.
    if (type & MACH_PORT_TYPE_SEND_ONCE)
        return mach_port_mod_refs(task, name, MACH_PORT_RIGHT_SEND_ONCE, -1);
    if (type & MACH_PORT_TYPE_DEAD_NAME)
        return mach_port_mod_refs(task, name, MACH_PORT_RIGHT_DEAD_NAME, -1);
    if (type & MACH_PORT_TYPE_SEND) return mach_port_mod_refs(task, name, MACH_PORT_RIGHT_SEND, -1);
    return KERN_INVALID_RIGHT;
}

// Removes every right under the name: a set, a send-once right, all dead-name references, or all
// send references followed by the receive right.
kern_return_t mach_port_destroy(task_t task, mach_port_name_t name) {
    if (!ownTask(task)) return KERN_INVALID_TASK;
    mach_port_type_t type = 0;
    kern_return_t kr = mach_port_type(task, name, &type);
    if (kr != KERN_SUCCESS) return kr;
    if (type & MACH_PORT_TYPE_PORT_SET)
        return mach_port_mod_refs(task, name, MACH_PORT_RIGHT_PORT_SET, -1);
    if (type & MACH_PORT_TYPE_SEND_ONCE)
        return mach_port_mod_refs(task, name, MACH_PORT_RIGHT_SEND_ONCE, -1);
    if (type & MACH_PORT_TYPE_DEAD_NAME) {
        mach_port_urefs_t refs = 0;
        mach_port_get_refs(task, name, MACH_PORT_RIGHT_DEAD_NAME, &refs);
        return mach_port_mod_refs(task, name, MACH_PORT_RIGHT_DEAD_NAME,
                                  -static_cast<mach_port_delta_t>(refs));
    }
    if (type & MACH_PORT_TYPE_SEND) {
        mach_port_urefs_t refs = 0;
        mach_port_get_refs(task, name, MACH_PORT_RIGHT_SEND, &refs);
        kr = mach_port_mod_refs(task, name, MACH_PORT_RIGHT_SEND,
                                -static_cast<mach_port_delta_t>(refs));
        if (kr != KERN_SUCCESS) return kr;
    }
    if (type & MACH_PORT_TYPE_RECEIVE)
        return mach_port_mod_refs(task, name, MACH_PORT_RIGHT_RECEIVE, -1);
    return KERN_SUCCESS;
}

// A right the entry does not hold reports 0 references rather than an error.
kern_return_t mach_port_get_refs(task_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_urefs_t* refs) {
    if (!ownTask(task)) return KERN_INVALID_TASK;
    Locked lock;
    Entry* e = lookup(name);
    if (!e) return KERN_INVALID_NAME;
    switch (right) {
        case MACH_PORT_RIGHT_SEND:
            *refs = e->kind == EntryKind::Port ? e->sendRefs : 0;
            break;
        case MACH_PORT_RIGHT_RECEIVE:
            *refs = e->kind == EntryKind::Port ? 1 : 0;
            break;
        case MACH_PORT_RIGHT_SEND_ONCE:
            *refs = e->kind == EntryKind::SendOnce ? 1 : 0;
            break;
        case MACH_PORT_RIGHT_PORT_SET:
            *refs = e->kind == EntryKind::PortSet ? 1 : 0;
            break;
        case MACH_PORT_RIGHT_DEAD_NAME:
            *refs = e->kind == EntryKind::DeadName ? e->deadRefs : 0;
            break;
        default:
            return KERN_INVALID_VALUE;
    }
    return KERN_SUCCESS;
}

kern_return_t mach_port_type(task_t task, mach_port_name_t name, mach_port_type_t* type) {
    if (!ownTask(task)) return KERN_INVALID_TASK;
    Locked lock;
    Entry* e = lookup(name);
    if (!e) return KERN_INVALID_NAME;
    switch (e->kind) {
        // A Port entry always holds the receive right; send is added while it has send references.
        case EntryKind::Port:
            *type = MACH_PORT_TYPE_RECEIVE | (e->sendRefs ? MACH_PORT_TYPE_SEND : 0);
            break;
        case EntryKind::SendOnce:
            *type = MACH_PORT_TYPE_SEND_ONCE;
            break;
        case EntryKind::DeadName:
            *type = MACH_PORT_TYPE_DEAD_NAME;
            break;
        case EntryKind::PortSet:
            *type = MACH_PORT_TYPE_PORT_SET;
            break;
        default:
            return KERN_INVALID_NAME;
    }
    return KERN_SUCCESS;
}

kern_return_t mach_port_move_member(task_t task, mach_port_name_t member, mach_port_name_t after) {
    if (!ownTask(task)) return KERN_INVALID_TASK;
    Locked lock;
    Entry* e = lookup(member);
    if (!e) return KERN_INVALID_NAME;
    if (e->kind != EntryKind::Port) return KERN_INVALID_RIGHT;
    Port& port = g.ports[e->index];
    // MACH_PORT_NULL removes the port from its set; a port in no set gives KERN_NOT_IN_SET.
    if (after == MACH_PORT_NULL) {
        if (port.set == kNone) return KERN_NOT_IN_SET;
        port.set = kNone;
        return KERN_SUCCESS;
    }
    Entry* set = lookup(after);
    if (!set) return KERN_INVALID_NAME;
    if (set->kind != EntryKind::PortSet) return KERN_INVALID_RIGHT;
    // Joining moves the port out of any earlier set. Waiters are woken because a receiver on the
    // set may now find a message.
    port.set = set->index;
    g.wakeups.fetch_add(1, std::memory_order_release);
    futexWake();
    return KERN_SUCCESS;
}

kern_return_t mach_port_request_notification(task_t task, mach_port_name_t name,
                                             mach_msg_id_t msgid, std::uint32_t sync,
                                             mach_port_t notify, mach_msg_type_name_t notifyPoly,
                                             mach_port_t* previous) {
    if (!ownTask(task)) return KERN_INVALID_TASK;
    // Only no-senders requests with a make-send-once right are supported, and both names must be
    // receive rights in this space.
    if (msgid != MACH_NOTIFY_NO_SENDERS || notifyPoly != MACH_MSG_TYPE_MAKE_SEND_ONCE) {
        return KERN_INVALID_VALUE;
    }
    Locked lock;
    std::int16_t p = receivePort(name);
    std::int16_t n = receivePort(notify);
    if (p == kNone || n == kNone) return KERN_INVALID_RIGHT;
    Port& port = g.ports[p];
    if (previous) *previous = MACH_PORT_NULL;
    // The earlier request's send-once right comes back as a name in *previous; when no entry is
    // free it is released and the name is MACH_PORT_DEAD.
    if (port.noSendersPort != kNone) {
        // The earlier request's send-once right is given back as a name.
        mach_port_name_t old = insertReceived(port.noSendersPort, MACH_MSG_TYPE_PORT_SEND_ONCE);
        if (previous) *previous = old;
    }
    // The new request counts a send-once right on the notification port until the notification
    // fires or is cancelled.
    g.ports[n].sendOnceRights++;
    port.noSendersPort = n;
    // Fires at once when no send rights exist and sync is at most the make-send count: sync 0 on a
    // fresh port with no rights ever made fires immediately.
    if (port.sendRights == 0 && sync <= port.makeSendCount) sendNoSenders(p);
    return KERN_SUCCESS;
}

// Sends, then receives into the same buffer; a failed send skips the receive.
mach_msg_return_t mach_msg(mach_msg_header_t* msg, mach_msg_option_t option,
                           mach_msg_size_t sendSize, mach_msg_size_t rcvSize,
                           mach_port_name_t rcvName, mach_msg_timeout_t timeout, mach_port_name_t) {
    if (option & MACH_SEND_MSG) {
        mach_msg_return_t result = send(msg, sendSize);
        if (result != MACH_MSG_SUCCESS) return result;
    }
    if (option & MACH_RCV_MSG) return receive(msg, option, rcvSize, rcvName, timeout);
    return MACH_MSG_SUCCESS;
}

kern_return_t task_get_exception_ports(task_t task, exception_mask_t mask, exception_mask_t* masks,
                                       std::uint32_t* count, mach_port_t* ports,
                                       exception_behavior_t* behaviors,
                                       thread_state_flavor_t* flavors) {
    if (!ownTask(task)) return KERN_INVALID_TASK;
    Locked lock;
    // Reports without moving: each returned port comes with a new send reference under its receive
    // name.
    return collectExceptionPorts(g.task, mask, masks, count, ports, behaviors, flavors, false);
}

kern_return_t task_set_exception_ports(task_t task, exception_mask_t mask, mach_port_t port,
                                       exception_behavior_t behavior,
                                       thread_state_flavor_t flavor) {
    if (!ownTask(task)) return KERN_INVALID_TASK;
    Locked lock;
    return setExceptionPorts(g.task, mask, port, behavior, flavor, nullptr, nullptr, nullptr,
                             nullptr, nullptr);
}

kern_return_t task_swap_exception_ports(task_t task, exception_mask_t mask, mach_port_t port,
                                        exception_behavior_t behavior, thread_state_flavor_t flavor,
                                        exception_mask_t* masks, std::uint32_t* count,
                                        mach_port_t* ports, exception_behavior_t* behaviors,
                                        thread_state_flavor_t* flavors) {
    if (!ownTask(task)) return KERN_INVALID_TASK;
    Locked lock;
    return setExceptionPorts(g.task, mask, port, behavior, flavor, masks, count, ports, behaviors,
                             flavors);
}

// Threads need no task check. A thread without a row reports empty slots, so all requested types
// fall into one entry with MACH_PORT_NULL.
kern_return_t thread_get_exception_ports(thread_t thread, exception_mask_t mask,
                                         exception_mask_t* masks, std::uint32_t* count,
                                         mach_port_t* ports, exception_behavior_t* behaviors,
                                         thread_state_flavor_t* flavors) {
    Locked lock;
    const ExceptionSlot empty[EXC_TYPES_COUNT] = {};
    const ExceptionSlot* slots = threadSlots(thread, false);
    return collectExceptionPorts(slots ? slots : empty, mask, masks, count, ports, behaviors,
                                 flavors, false);
}

kern_return_t thread_set_exception_ports(thread_t thread, exception_mask_t mask, mach_port_t port,
                                         exception_behavior_t behavior,
                                         thread_state_flavor_t flavor) {
    Locked lock;
    // Setting claims a row for the thread, failing with KERN_RESOURCE_SHORTAGE once all 8 rows are
    // taken.
    ExceptionSlot* slots = threadSlots(thread, true);
    if (!slots) return KERN_RESOURCE_SHORTAGE;
    return setExceptionPorts(slots, mask, port, behavior, flavor, nullptr, nullptr, nullptr,
                             nullptr, nullptr);
}

kern_return_t thread_swap_exception_ports(thread_t thread, exception_mask_t mask, mach_port_t port,
                                          exception_behavior_t behavior,
                                          thread_state_flavor_t flavor, exception_mask_t* masks,
                                          std::uint32_t* count, mach_port_t* ports,
                                          exception_behavior_t* behaviors,
                                          thread_state_flavor_t* flavors) {
    Locked lock;
    ExceptionSlot* slots = threadSlots(thread, true);
    if (!slots) return KERN_RESOURCE_SHORTAGE;
    return setExceptionPorts(slots, mask, port, behavior, flavor, masks, count, ports, behaviors,
                             flavors);
}

// Looks in the thread's slots, then the task's, and returns the first set port for the type. No
// right is added: the receive name is returned, or MACH_PORT_DEAD for a dead port.
bool exception_port_for(thread_t thread, exception_type_t type, mach_port_t* port,
                        exception_behavior_t* behavior, thread_state_flavor_t* flavor) {
    if (type <= 0 || static_cast<std::uint32_t>(type) >= EXC_TYPES_COUNT) return false;
    Locked lock;
    const ExceptionSlot* candidates[2] = {threadSlots(thread, false), g.task};
    for (const ExceptionSlot* slots : candidates) {
        if (!slots) continue;
        const ExceptionSlot& slot = slots[type];
        if (slot.port() == kNone) continue;
        const Port& p = g.ports[slot.port()];
        *port = p.alive ? nameOf(p.receiveEntry) : MACH_PORT_DEAD;
        *behavior = slot.behavior;
        *flavor = slot.flavor;
        return true;
    }
    return false;
}

namespace {

// A complex message's port descriptor, 12 bytes: the name, padding, the disposition and the type.
struct PortDescriptor {
    std::uint32_t name;
    std::uint32_t pad1;
    std::uint16_t pad2;
    std::uint8_t disposition;
    std::uint8_t type;  // 0: a port descriptor
};
static_assert(sizeof(PortDescriptor) == 12);

// Appends raw values to a fixed buffer. size() reports 0 once any put did not fit, even if later
// smaller puts did, so callers see one failure for the whole message.
class Writer {
public:
    Writer(std::uint8_t* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}
    template <class T>
    void put(const T& value) {
        if (size_ + sizeof value > capacity_) {
            overflow_ = true;
            return;
        }
        copyBytes(buffer_ + size_, &value, sizeof value);
        size_ += sizeof value;
    }
    std::size_t size() const { return overflow_ ? 0 : size_; }

private:
    std::uint8_t* buffer_;
    std::size_t capacity_;
    std::size_t size_ = 0;
    bool overflow_ = false;
};

// Sends an exception request and waits for its reply on a port of its own.
kern_return_t raiseRequest(mach_port_t port, exception_behavior_t behavior, thread_t thread,
                           mach_port_t task, exception_type_t exception, const std::int64_t* codes,
                           std::uint32_t codeCount, thread_state_flavor_t* flavor,
                           const std::uint32_t* oldState, std::uint32_t oldStateCount,
                           std::uint32_t* newState, std::uint32_t* newStateCount) {
    if (codeCount > kExceptionMaxCodes || oldStateCount > kThreadStateMaxWords) {
        return MIG_ARRAY_TOO_LARGE;
    }
    // The reply port is private to this call and is destroyed after it, whatever the outcome.
    mach_port_name_t reply = MACH_PORT_NULL;
    kern_return_t kr = mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &reply);
    if (kr != KERN_SUCCESS) return kr;
    alignas(8) std::uint8_t buffer[1024];
    // A build failure gives size 0, which send rejects as an invalid header.
    mach_msg_size_t size = exception_request_build(buffer, sizeof buffer, port, reply, behavior,
                                                   thread, task, exception, codes, codeCount,
                                                   flavor ? *flavor : 0, oldState, oldStateCount);
    auto* header = reinterpret_cast<mach_msg_header_t*>(buffer);
    mach_msg_id_t id = header->msgh_id;
    // One call sends with a make-send-once reply right and waits on the reply port with no
    // timeout.
    kr = mach_msg(header, MACH_SEND_MSG | MACH_RCV_MSG, size, sizeof buffer, reply,
                  MACH_MSG_TIMEOUT_NONE, MACH_PORT_NULL);
    // Destroying the receive right also discards any other messages queued on it.
    mach_port_mod_refs(mach_task_self(), reply, MACH_PORT_RIGHT_RECEIVE, -1);
    if (kr != MACH_MSG_SUCCESS) return kr;
    // A reply must carry the request id + 100 and hold at least a header (24 bytes), an NDR record
    // (8) and a return code (4), 36 bytes in all; the return code sits at offset 32.
    if (header->msgh_id != id + 100 || header->msgh_size < 36) return MIG_REPLY_MISMATCH;
    std::int32_t retCode;
    copyBytes(&retCode, buffer + 32, 4);
    // State behaviors that succeeded also return a flavor at 36, a word count at 40 and the words
    // from 44. A reply of 36 to 43 bytes leaves count 0 and fails the 44 + count * 4 size test.
    if ((behavior & ~MACH_EXCEPTION_CODES) != EXCEPTION_DEFAULT && retCode == KERN_SUCCESS) {
        std::uint32_t count = 0;
        if (header->msgh_size >= 44) {
            copyBytes(flavor, buffer + 36, 4);
            copyBytes(&count, buffer + 40, 4);
        }
        // The count must fit kThreadStateMaxWords, the message, and the caller's capacity given in
        // *newStateCount.
        if (count > kThreadStateMaxWords || 44 + count * 4 > header->msgh_size ||
            (newStateCount && count > *newStateCount)) {
            return MIG_REPLY_MISMATCH;
        }
        if (newState) copyBytes(newState, buffer + 44, count * 4);
        if (newStateCount) *newStateCount = count;
    }
    // Returns the handler's return code, which need not be KERN_SUCCESS.
    return retCode;
}

// Sign-extends 32-bit codes into the 64-bit array, at most kExceptionMaxCodes of them.
void widen(const std::int32_t* codes, std::uint32_t count, std::int64_t* wide) {
    for (std::uint32_t i = 0; i < count && i < kExceptionMaxCodes; ++i) wide[i] = codes[i];
}

}  // namespace

mach_msg_size_t exception_request_build(void* buffer, mach_msg_size_t capacity, mach_port_t remote,
                                        mach_port_t reply, exception_behavior_t behavior,
                                        thread_t thread, mach_port_t task,
                                        exception_type_t exception, const std::int64_t* codes,
                                        std::uint32_t codeCount, thread_state_flavor_t flavor,
                                        const std::uint32_t* state, std::uint32_t stateCount) {
    // MACH_EXCEPTION_CODES selects 64-bit codes and the mach_ id base; the rest of behavior is the
    // kind.
    const bool wide = (behavior & MACH_EXCEPTION_CODES) != 0;
    const exception_behavior_t kind = behavior & ~MACH_EXCEPTION_CODES;
    // Kinds out of range and oversized arrays give 0.
    if (kind < EXCEPTION_DEFAULT || kind > EXCEPTION_STATE_IDENTITY) return 0;
    if (codeCount > kExceptionMaxCodes || stateCount > kThreadStateMaxWords) return 0;
    // Default and state-identity requests carry the thread and the task, so they are complex
    // messages.
    const bool identity = kind != EXCEPTION_STATE;
    Writer out(static_cast<std::uint8_t*>(buffer), capacity);
    mach_msg_header_t header{};
    // The remote right is copied and the reply right made send-once.
    header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE) |
                       (identity ? MACH_MSGH_BITS_COMPLEX : 0);
    header.msgh_remote_port = remote;
    header.msgh_local_port = reply;
    // The id counts up from the base by kind: default is base + 0, state base + 1, state-identity
    // base + 2.
    header.msgh_id = (wide ? kMachExceptionRaiseId : kExceptionRaiseId) + (kind - 1);
    out.put(header);
    if (identity) {
        // Body count 2: the thread descriptor first, then the task.
        out.put(std::uint32_t{2});
        out.put(PortDescriptor{thread, 0, 0, MACH_MSG_TYPE_COPY_SEND, 0});
        out.put(PortDescriptor{task, 0, 0, MACH_MSG_TYPE_COPY_SEND, 0});
    }
    out.put(NDR_record);
    out.put(exception);
    out.put(codeCount);
    for (std::uint32_t i = 0; i < codeCount; ++i) {
        if (wide) {
            // Narrow codes are truncated to 32 bits.
            out.put(codes[i]);
        } else {
            out.put(static_cast<std::int32_t>(codes[i]));
        }
    }
    // State kinds append the flavor, the word count and the state words.
    if (kind != EXCEPTION_DEFAULT) {
        out.put(flavor);
        out.put(stateCount);
        for (std::uint32_t i = 0; i < stateCount; ++i) out.put(state[i]);
    }
    mach_msg_size_t size = static_cast<mach_msg_size_t>(out.size());
    // msgh_size is patched into the written header only on success.
    if (size != 0) static_cast<mach_msg_header_t*>(buffer)->msgh_size = size;
    return size;
}

kern_return_t exception_raise_with_behavior(mach_port_t port, exception_behavior_t behavior,
                                            thread_t thread, mach_port_t task,
                                            exception_type_t exception, const std::int64_t* codes,
                                            std::uint32_t codeCount, thread_state_flavor_t* flavor,
                                            const std::uint32_t* oldState,
                                            std::uint32_t oldStateCount, std::uint32_t* newState,
                                            std::uint32_t* newStateCount) {
    return raiseRequest(port, behavior, thread, task, exception, codes, codeCount, flavor, oldState,
                        oldStateCount, newState, newStateCount);
}

kern_return_t exception_raise(mach_port_t port, thread_t thread, mach_port_t task,
                              exception_type_t exception, const std::int32_t* codes,
                              std::uint32_t codeCount) {
    // Raises with the default behavior: 32-bit codes are widened, and no state is sent.
    if (codeCount > kExceptionMaxCodes) return MIG_ARRAY_TOO_LARGE;
    std::int64_t wide[kExceptionMaxCodes] = {};
    widen(codes, codeCount, wide);
    return raiseRequest(port, EXCEPTION_DEFAULT, thread, task, exception, wide, codeCount, nullptr,
                        nullptr, 0, nullptr, nullptr);
}

kern_return_t exception_raise_state(mach_port_t port, exception_type_t exception,
                                    const std::int32_t* codes, std::uint32_t codeCount,
                                    thread_state_flavor_t* flavor, const std::uint32_t* oldState,
                                    std::uint32_t oldStateCount, std::uint32_t* newState,
                                    std::uint32_t* newStateCount) {
    if (codeCount > kExceptionMaxCodes) return MIG_ARRAY_TOO_LARGE;
    std::int64_t wide[kExceptionMaxCodes] = {};
    widen(codes, codeCount, wide);
    // Plain state requests carry no thread or task.
    return raiseRequest(port, EXCEPTION_STATE, 0, MACH_PORT_NULL, exception, wide, codeCount,
                        flavor, oldState, oldStateCount, newState, newStateCount);
}

kern_return_t exception_raise_state_identity(mach_port_t port, thread_t thread, mach_port_t task,
                                             exception_type_t exception, const std::int32_t* codes,
                                             std::uint32_t codeCount, thread_state_flavor_t* flavor,
                                             const std::uint32_t* oldState,
                                             std::uint32_t oldStateCount, std::uint32_t* newState,
                                             std::uint32_t* newStateCount) {
    if (codeCount > kExceptionMaxCodes) return MIG_ARRAY_TOO_LARGE;
    std::int64_t wide[kExceptionMaxCodes] = {};
    widen(codes, codeCount, wide);
    return raiseRequest(port, EXCEPTION_STATE_IDENTITY, thread, task, exception, wide, codeCount,
                        flavor, oldState, oldStateCount, newState, newStateCount);
}

// Frees every table entry but keeps the generations, so names from before the reset do not match
// reused entries. The sequence and wake counters keep running.
void mach_ports_reset_for_testing() {
    Locked lock;
    for (auto& e : g.entries) e.kind = EntryKind::Free;
    for (auto& p : g.ports) p.inUse = false;
    for (auto& s : g.sets) s = false;
    for (auto& s : g.slots) s.inUse = false;
    for (auto& slot : g.task) slot = ExceptionSlot{};
    for (auto& t : g.threads) t.thread = 0;
}

}  // namespace pf::darwin
