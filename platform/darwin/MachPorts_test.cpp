/*
 * Exercises the Mach port emulation through its public calls: counting of send rights and dead
 * names, port-set receive order and oversized messages, send-once replies and no-senders
 * notifications, exception-port tables, and the exception_raise RPC. The fixture resets the
 * emulated port state before and after every test, so port names and queued messages from one test
 * do not reach the next. The helper sendPlain builds a header-only message with a small body, and
 * the tests use it wherever they need a plain request.
 */
#include "platform/darwin/MachPorts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace pf::darwin {
namespace {

// Fixture with thin wrappers around allocation, reference counting and type queries on the own
// task, so each test reads as a sequence of expectations.
class MachPortsTest : public ::testing::Test {
protected:
    void SetUp() override { mach_ports_reset_for_testing(); }
    void TearDown() override { mach_ports_reset_for_testing(); }

    // Allocates a fresh receive right; a failure is recorded as a test failure and MACH_PORT_NULL
    // comes back.
    mach_port_name_t receivePort() {
        mach_port_name_t name = MACH_PORT_NULL;
        EXPECT_EQ(KERN_SUCCESS,
                  mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &name));
        return name;
    }
    mach_port_urefs_t refs(mach_port_name_t name, mach_port_right_t right) {
        mach_port_urefs_t n = 0;
        EXPECT_EQ(KERN_SUCCESS, mach_port_get_refs(mach_task_self(), name, right, &n));
        return n;
    }
    // The return code is ignored, so a name that no longer exists yields 0 rather than a failure.
    mach_port_type_t type(mach_port_name_t name) {
        mach_port_type_t t = 0;
        mach_port_type(mach_task_self(), name, &t);
        return t;
    }
};

// The body makes the whole message 24 + 2046 * 4 = 8208 bytes, so receiving with sizeof m takes
// the 6000-byte messages that a 4096-byte limit refuses.
struct alignas(8) Message {
    mach_msg_header_t header;
    std::uint32_t body[2046];
};

// The default size of 32 is the 24-byte header plus body[0] and body[1]. With a reply name, a
// send-once right to it is made and carried as the local port. body[0] holds id * 3, so id 7
// arrives as 21.
mach_msg_return_t sendPlain(mach_port_name_t to, mach_msg_id_t id, mach_msg_size_t size = 32,
                            mach_port_name_t reply = MACH_PORT_NULL) {
    Message m{};
    m.header.msgh_bits =
        MACH_MSGH_BITS(MACH_MSG_TYPE_MAKE_SEND, reply ? MACH_MSG_TYPE_MAKE_SEND_ONCE : 0);
    m.header.msgh_remote_port = to;
    m.header.msgh_local_port = reply;
    m.header.msgh_id = id;
    m.body[0] = static_cast<std::uint32_t>(id) * 3;
    return mach_msg(&m.header, MACH_SEND_MSG, size, 0, MACH_PORT_NULL, 0, MACH_PORT_NULL);
}

TEST_F(MachPortsTest, SendRightsAreCountedAndDieWithTheReceiveRight) {
    mach_port_name_t port = receivePort();
    EXPECT_EQ(MACH_PORT_TYPE_RECEIVE, type(port));
    // MAKE_SEND from the receive right creates the first send reference; the +2 below brings it to
    // 3.
    EXPECT_EQ(KERN_SUCCESS,
              mach_port_insert_right(mach_task_self(), port, port, MACH_MSG_TYPE_MAKE_SEND));
    EXPECT_EQ(KERN_SUCCESS, mach_port_mod_refs(mach_task_self(), port, MACH_PORT_RIGHT_SEND, 2));
    EXPECT_EQ(3u, refs(port, MACH_PORT_RIGHT_SEND));
    EXPECT_EQ(MACH_PORT_TYPE_RECEIVE | MACH_PORT_TYPE_SEND, type(port));
    // Deallocate drops a single send reference, from 3 to 2.
    EXPECT_EQ(KERN_SUCCESS, mach_port_deallocate(mach_task_self(), port));
    EXPECT_EQ(2u, refs(port, MACH_PORT_RIGHT_SEND));
    // Removing 3 when only 2 are held is refused and leaves the count at 2.
    EXPECT_EQ(KERN_INVALID_VALUE,
              mach_port_mod_refs(mach_task_self(), port, MACH_PORT_RIGHT_SEND, -3));
    // Destroying the receive right leaves a dead name holding the send references.
    EXPECT_EQ(KERN_SUCCESS,
              mach_port_mod_refs(mach_task_self(), port, MACH_PORT_RIGHT_RECEIVE, -1));
    EXPECT_EQ(MACH_PORT_TYPE_DEAD_NAME, type(port));
    EXPECT_EQ(2u, refs(port, MACH_PORT_RIGHT_DEAD_NAME));
    EXPECT_EQ(MACH_SEND_INVALID_DEST, sendPlain(port, 1));
    // Dropping both dead-name references removes the name entirely, so the type query afterwards
    // reports an invalid name.
    EXPECT_EQ(KERN_SUCCESS,
              mach_port_mod_refs(mach_task_self(), port, MACH_PORT_RIGHT_DEAD_NAME, -2));
    EXPECT_EQ(KERN_INVALID_NAME, mach_port_type(mach_task_self(), port, nullptr));
    // Thread and task names are kernel objects: not counted.
    EXPECT_EQ(KERN_SUCCESS, mach_port_deallocate(mach_task_self(), kTaskSelfName));
}

TEST_F(MachPortsTest, PortSetsDeliverInArrivalOrderAndLargeMessagesWait) {
    mach_port_name_t a = receivePort(), b = receivePort(), set = MACH_PORT_NULL;
    ASSERT_EQ(KERN_SUCCESS, mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_PORT_SET, &set));
    ASSERT_EQ(KERN_SUCCESS, mach_port_move_member(mach_task_self(), a, set));
    ASSERT_EQ(KERN_SUCCESS, mach_port_move_member(mach_task_self(), b, set));
    // b is sent first, so the set must hand out b's message first even though a was added to the
    // set first.
    ASSERT_EQ(MACH_MSG_SUCCESS, sendPlain(b, 7));
    ASSERT_EQ(MACH_MSG_SUCCESS, sendPlain(a, 8, 6000));
    Message m{};
    ASSERT_EQ(MACH_MSG_SUCCESS, mach_msg(&m.header, MACH_RCV_MSG, 0, 4096, set, 0, 0));
    EXPECT_EQ(7, m.header.msgh_id);
    // For a message taken through a set, msgh_local_port names the member port it arrived on.
    EXPECT_EQ(b, m.header.msgh_local_port);
    EXPECT_EQ(21u, m.body[0]);
    // Too large: it stays queued with MACH_RCV_LARGE, its size reported.
    EXPECT_EQ(MACH_RCV_TOO_LARGE,
              mach_msg(&m.header, MACH_RCV_MSG | MACH_RCV_LARGE, 0, 4096, set, 0, 0));
    EXPECT_EQ(6000u, m.header.msgh_size);
    // The same message is still queued and now fits the full 8208-byte buffer.
    ASSERT_EQ(MACH_MSG_SUCCESS, mach_msg(&m.header, MACH_RCV_MSG, 0, sizeof m, set, 0, 0));
    EXPECT_EQ(8, m.header.msgh_id);
    EXPECT_EQ(6000u, m.header.msgh_size);
    // Without MACH_RCV_LARGE a message that does not fit is destroyed.
    ASSERT_EQ(MACH_MSG_SUCCESS, sendPlain(a, 9, 6000));
    EXPECT_EQ(MACH_RCV_TOO_LARGE, mach_msg(&m.header, MACH_RCV_MSG, 0, 4096, set, 0, 0));
    // The short timeout proves the destroyed message is no longer queued.
    EXPECT_EQ(MACH_RCV_TIMED_OUT,
              mach_msg(&m.header, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof m, set, 10, 0));
}

TEST_F(MachPortsTest, ReplyRightsAndTheNoSendersNotification) {
    mach_port_name_t server = receivePort(), notify = receivePort(), client = receivePort();
    mach_port_t previous = MACH_PORT_NULL;
    // No senders yet: the notification comes at once.
    ASSERT_EQ(KERN_SUCCESS,
              mach_port_request_notification(mach_task_self(), server, MACH_NOTIFY_NO_SENDERS, 0,
                                             notify, MACH_MSG_TYPE_MAKE_SEND_ONCE, &previous));
    Message m{};
    ASSERT_EQ(MACH_MSG_SUCCESS,
              mach_msg(&m.header, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof m, notify, 100, 0));
    EXPECT_EQ(MACH_NOTIFY_NO_SENDERS, m.header.msgh_id);
    // A request with a send-once reply right: the receiver gets a name for it and answers.
    ASSERT_EQ(MACH_MSG_SUCCESS, sendPlain(server, 5, 32, client));
    ASSERT_EQ(MACH_MSG_SUCCESS, mach_msg(&m.header, MACH_RCV_MSG, 0, sizeof m, server, 0, 0));
    EXPECT_EQ(MACH_MSG_TYPE_PORT_SEND_ONCE, MACH_MSGH_BITS_REMOTE(m.header.msgh_bits));
    mach_port_name_t reply = m.header.msgh_remote_port;
    EXPECT_EQ(MACH_PORT_TYPE_SEND_ONCE, type(reply));
    Message answer{};
    answer.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MOVE_SEND_ONCE, 0);
    answer.header.msgh_remote_port = reply;
    answer.header.msgh_id = 105;
    // 36 bytes is the 24-byte header plus 12 zeroed body bytes; the size must come through
    // unchanged on the client side.
    ASSERT_EQ(MACH_MSG_SUCCESS, mach_msg(&answer.header, MACH_SEND_MSG, 36, 0, 0, 0, 0));
    EXPECT_EQ(KERN_INVALID_NAME, mach_port_type(mach_task_self(), reply, nullptr));  // used up
    ASSERT_EQ(MACH_MSG_SUCCESS, mach_msg(&m.header, MACH_RCV_MSG, 0, sizeof m, client, 0, 0));
    EXPECT_EQ(105, m.header.msgh_id);
    EXPECT_EQ(36u, m.header.msgh_size);
    // A send right given away and dropped again sends no-senders once more when asked.
    ASSERT_EQ(KERN_SUCCESS,
              mach_port_insert_right(mach_task_self(), server, server, MACH_MSG_TYPE_MAKE_SEND));
    ASSERT_EQ(KERN_SUCCESS,
              mach_port_request_notification(mach_task_self(), server, MACH_NOTIFY_NO_SENDERS, 0,
                                             notify, MACH_MSG_TYPE_MAKE_SEND_ONCE, &previous));
    // The fresh send right keeps the port from having no senders, so nothing may arrive within the
    // 10 ms timeout.
    EXPECT_EQ(MACH_RCV_TIMED_OUT,
              mach_msg(&m.header, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof m, notify, 10, 0));
    // Dropping that only send right is what fires the armed notification.
    ASSERT_EQ(KERN_SUCCESS, mach_port_deallocate(mach_task_self(), server));
    ASSERT_EQ(MACH_MSG_SUCCESS,
              mach_msg(&m.header, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof m, notify, 100, 0));
    EXPECT_EQ(MACH_NOTIFY_NO_SENDERS, m.header.msgh_id);
}

TEST_F(MachPortsTest, ExceptionPortsAreSwappedAndMerged) {
    mach_port_name_t first = receivePort(), second = receivePort();
    ASSERT_EQ(KERN_SUCCESS,
              mach_port_insert_right(mach_task_self(), first, first, MACH_MSG_TYPE_MAKE_SEND));
    ASSERT_EQ(KERN_SUCCESS,
              mach_port_insert_right(mach_task_self(), second, second, MACH_MSG_TYPE_MAKE_SEND));
    // Mask 0x6 covers exception types 1 and 2.
    ASSERT_EQ(KERN_SUCCESS,
              task_set_exception_ports(mach_task_self(), 0x6, first, EXCEPTION_DEFAULT, 4));
    exception_mask_t masks[EXC_TYPES_COUNT];
    mach_port_t ports[EXC_TYPES_COUNT];
    exception_behavior_t behaviors[EXC_TYPES_COUNT];
    thread_state_flavor_t flavors[EXC_TYPES_COUNT];
    std::uint32_t count = EXC_TYPES_COUNT;
    // 0x6E covers types 1, 2, 3, 5 and 6. The old handlers come back grouped by identical port and
    // behavior, so types 1 and 2 give mask 0x6 and the empty types 3, 5 and 6 give 0x68.
    ASSERT_EQ(KERN_SUCCESS, task_swap_exception_ports(mach_task_self(), 0x6E, second,
                                                      EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES, 1,
                                                      masks, &count, ports, behaviors, flavors));
    // Types 1 and 2 had the first port, 3, 5 and 6 none.
    ASSERT_EQ(2u, count);
    EXPECT_EQ(0x6u, masks[0]);
    EXPECT_EQ(first, ports[0]);
    EXPECT_EQ(EXCEPTION_DEFAULT, behaviors[0]);
    EXPECT_EQ(0x68u, masks[1]);
    EXPECT_EQ(MACH_PORT_NULL, ports[1]);
    mach_port_t port;
    exception_behavior_t behavior;
    thread_state_flavor_t flavor;
    ASSERT_TRUE(exception_port_for(mach_thread_self(), EXC_BAD_ACCESS, &port, &behavior, &flavor));
    EXPECT_EQ(second, port);
    EXPECT_EQ(EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES, behavior);
    // EXC_EMULATION is type 4, whose bit is clear in 0x6E, so no port is found for it at either
    // level.
    EXPECT_FALSE(exception_port_for(mach_thread_self(), EXC_EMULATION, &port, &behavior, &flavor));
    // A thread's own port comes before the task's.
    ASSERT_EQ(KERN_SUCCESS,
              thread_set_exception_ports(mach_thread_self(), 0x2, first, EXCEPTION_STATE, 4));
    ASSERT_TRUE(exception_port_for(mach_thread_self(), EXC_BAD_ACCESS, &port, &behavior, &flavor));
    EXPECT_EQ(first, port);
    // The send references: one per table slot, plus the names'.
    EXPECT_EQ(2u, refs(first, MACH_PORT_RIGHT_SEND));  // own + the swapped-out one returned
}

// The exception RPC through a serving thread: the request's layout and the answer's code.
TEST_F(MachPortsTest, ExceptionRaiseIsAnsweredByItsServer) {
    mach_port_name_t server = receivePort();
    ASSERT_EQ(KERN_SUCCESS,
              mach_port_insert_right(mach_task_self(), server, server, MACH_MSG_TYPE_MAKE_SEND));
    std::vector<std::uint8_t> request;
    // Serves exactly one request: it copies the raw request bytes, then replies through the
    // request's send-once right with id + 100 and a return code placed after the 8-byte NDR
    // record. The 36-byte reply is the 24-byte header, the NDR record and the code. An ASSERT
    // failure here only ends the lambda.
    std::thread serving([&] {
        Message m{};
        ASSERT_EQ(MACH_MSG_SUCCESS, mach_msg(&m.header, MACH_RCV_MSG, 0, sizeof m, server, 0, 0));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&m);
        request.assign(bytes, bytes + m.header.msgh_size);
        Message answer{};
        answer.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MOVE_SEND_ONCE, 0);
        answer.header.msgh_remote_port = m.header.msgh_remote_port;
        answer.header.msgh_id = m.header.msgh_id + 100;
        std::memcpy(answer.body, &NDR_record, 8);
        answer.body[2] = 5;  // KERN_FAILURE
        mach_msg(&answer.header, MACH_SEND_MSG, 36, 0, 0, 0, 0);
    });
    const std::int32_t codes[] = {1, 0x1234};
    // The server's KERN_FAILURE is handed back as exception_raise's own result.
    EXPECT_EQ(KERN_FAILURE, exception_raise(server, 77, kTaskSelfName, EXC_BAD_ACCESS, codes, 2));
    // request is read only after join, so the serving thread's writes are complete.
    serving.join();
    // header, body count 2, thread and task descriptors, NDR, type, count, two 32-bit codes.
    ASSERT_EQ(68u + 8u, request.size());
    std::uint32_t word;
    auto at = [&](std::size_t offset) {
        std::memcpy(&word, request.data() + offset, 4);
        return word;
    };
    // Offset 20 is msgh_id inside the 24-byte header. After it come the descriptor count at 24,
    // the thread and task names at 28 and 40 (12-byte descriptors), the exception type at 60, the
    // code count at 64, and the second code at 72.
    EXPECT_EQ(2401u, at(20));
    EXPECT_EQ(2u, at(24));
    EXPECT_EQ(77u, at(28));
    EXPECT_EQ(kTaskSelfName, at(40));
    EXPECT_EQ(1u, at(60));
    EXPECT_EQ(2u, at(64));
    EXPECT_EQ(0x1234u, at(72));
    // Three codes exceed the two-code limit of the request and are refused.
    EXPECT_EQ(MIG_ARRAY_TOO_LARGE, exception_raise(server, 77, kTaskSelfName, 1, codes, 3));
}

}  // namespace
}  // namespace pf::darwin
