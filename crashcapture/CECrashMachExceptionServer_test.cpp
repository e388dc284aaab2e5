/*
 * Tests the exception server end to end. Each fixture builds a server whose callback records into
 * Seen, sends hand-built exception requests through exchange, and checks the 36-byte answers and
 * what the callback saw. Further cases cover malformed and oversized requests, the stop handshake
 * leaving the server port a dead name, the size limit of exception port sets, registration with
 * the task, forwarding to a previous port by behaviour, and the mapping of exception types and
 * codes to signal numbers.
 */
#include "crashcapture/CECrashMachExceptionServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "crashcapture/crashtime/MachException.h"
#include "platform/darwin/MachPorts.h"
#include "platform/darwin/ThreadStop.h"

namespace cecrash {
namespace {

namespace pd = pf::darwin;
using Server = RPTCECrashMachExceptionServer;
using PortSet = RPTCECrashMachExceptionPortSet;

// Written by the callback on the server thread and read by the test thread, so both take mutex.
// answer is what the callback returns: KERN_FAILURE unless a test changes it.
struct Seen {
    std::mutex mutex;
    int calls = 0;
    mach_port_t task = 0;
    pd::thread_t thread = 0;
    exception_type_t type = 0;
    std::vector<std::int64_t> codes;
    pd::kern_return_t answer = pd::KERN_FAILURE;
};

// The callback given to the server; context is the fixture's Seen.
pd::kern_return_t record(mach_port_t task, pd::thread_t thread, exception_type_t type,
                         const std::int64_t* codes, std::uint32_t count, void* context) {
    auto* seen = static_cast<Seen*>(context);
    std::lock_guard lock(seen->mutex);
    seen->calls++;
    seen->task = task;
    seen->thread = thread;
    seen->type = type;
    // Copies the codes, because the pointer refers to the server loop's local array, which the
    // next request overwrites.
    seen->codes.assign(codes, codes + count);
    return seen->answer;
}

// Used both to send a request and to receive the answer in place; the 8192-byte body also takes
// the 6000-byte padded request.
struct alignas(8) Buffer {
    pd::mach_msg_header_t header;
    std::uint8_t body[8192];
};

class MachExceptionServerTest : public ::testing::Test {
protected:
    // Each test gets a fresh server, a send right to its port, and a receive port for answers.
    void SetUp() override {
        pd::mach_ports_reset_for_testing();
        server_ = Server::initWithCallBack(record, &seen_, &error_);
        ASSERT_NE(nullptr, server_) << (error_ ? error_->description() : "");
        serverPort_ = server_->copySendRightForServerAndReturningError(&error_);
        ASSERT_TRUE(pd::MACH_PORT_VALID(serverPort_));
        ASSERT_EQ(pd::KERN_SUCCESS, pd::mach_port_allocate(pd::mach_task_self(),
                                                           pd::MACH_PORT_RIGHT_RECEIVE, &reply_));
    }
    void TearDown() override {
        // Resetting the server runs the stop handshake before the ports are reset.
        server_.reset();
        pd::mach_ports_reset_for_testing();
    }

    // Sends size bytes of request (its header filled in here) and returns the answer.
    std::vector<std::uint8_t> exchange(Buffer* request, pd::mach_msg_size_t size) {
        // The reply port goes as a send-once right; the server answers on it, and the right is
        // used up by the answer.
        request->header.msgh_bits =
            pd::MACH_MSGH_BITS(pd::MACH_MSG_TYPE_COPY_SEND, pd::MACH_MSG_TYPE_MAKE_SEND_ONCE);
        request->header.msgh_remote_port = serverPort_;
        request->header.msgh_local_port = reply_;
        // Sends and receives in one call, so the answer overwrites request in place. A timeout of
        // 0 without a timeout option blocks.
        EXPECT_EQ(pd::MACH_MSG_SUCCESS,
                  pd::mach_msg(&request->header, pd::MACH_SEND_MSG | pd::MACH_RCV_MSG, size,
                               sizeof(Buffer), reply_, 0, pd::MACH_PORT_NULL));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(request);
        // Returns as many bytes as the received message's size, which is 36 for a server answer.
        return std::vector<std::uint8_t>(bytes, bytes + request->header.msgh_size);
    }

    // The return code sits after the 24-byte header and 8-byte NDR, at offset 32. -1 marks an
    // answer too short to hold it.
    static std::int32_t retCode(const std::vector<std::uint8_t>& answer) {
        std::int32_t code = -1;
        if (answer.size() >= 36) std::memcpy(&code, answer.data() + 32, 4);
        return code;
    }

    Seen seen_;
    pf::ErrorPtr error_;
    std::shared_ptr<Server> server_;
    mach_port_t serverPort_ = pd::MACH_PORT_NULL;
    mach_port_t reply_ = pd::MACH_PORT_NULL;
};

TEST_F(MachExceptionServerTest, AnswersEachRequestWithTheCallbacksResult) {
    // 7 must come back unchanged as the reply's code.
    seen_.answer = 7;
    Buffer request{};
    const std::int64_t codes[] = {1, 0x1234};
    // Builds an 84-byte request: 68 bytes up to the codes plus two 8-byte codes. The thread name
    // 77 is passed through as a plain number.
    pd::mach_msg_size_t size =
        pd::exception_request_build(&request, sizeof request, serverPort_, reply_,
                                    pd::EXCEPTION_DEFAULT | pd::MACH_EXCEPTION_CODES, 77,
                                    pd::kTaskSelfName, pd::EXC_BAD_ACCESS, codes, 2, 0, nullptr, 0);
    ASSERT_EQ(84u, size);
    auto answer = exchange(&request, size);
    ASSERT_EQ(36u, answer.size());
    // exchange received into request, so its header now holds the answer's id, 2405 + 100.
    EXPECT_EQ(2405 + 100, request.header.msgh_id);
    EXPECT_EQ(7, retCode(answer));
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(1, seen_.calls);
    EXPECT_EQ(pd::kTaskSelfName, seen_.task);
    EXPECT_EQ(77u, seen_.thread);
    EXPECT_EQ(pd::EXC_BAD_ACCESS, seen_.type);
    EXPECT_EQ((std::vector<std::int64_t>{1, 0x1234}), seen_.codes);
    EXPECT_NE(0u, server_->serverThread());
}

TEST_F(MachExceptionServerTest, BadRequestsAreAnsweredWithFailure) {
    // Even though the callback would answer success, malformed requests must return KERN_FAILURE
    // (5) without any call.
    seen_.answer = pd::KERN_SUCCESS;
    // Shorter than a request with one code.
    Buffer shortRequest{};
    shortRequest.header.msgh_id = 2405;
    // 40 bytes is below the 76 needed for one code.
    EXPECT_EQ(5, retCode(exchange(&shortRequest, 40)));
    // A code count the message does not hold.
    Buffer lying{};
    const std::int64_t codes[] = {1, 2};
    pd::mach_msg_size_t size = pd::exception_request_build(
        &lying, sizeof lying, serverPort_, reply_, pd::EXCEPTION_DEFAULT | pd::MACH_EXCEPTION_CODES,
        1, pd::kTaskSelfName, 1, codes, 2, 0, nullptr, 0);
    std::uint32_t count = 100;
    // Offset 64 holds the code count: 100 codes need 800 bytes, but only 16 follow offset 68.
    std::memcpy(reinterpret_cast<std::uint8_t*>(&lying) + 64, &count, 4);
    EXPECT_EQ(5, retCode(exchange(&lying, size)));
    // The server widens the count to 64 bits, so 0xffffffff times 8 stays far above 16 and is
    // rejected.
    count = 0xffffffff;  // count * 8 overflows 32 bits
    std::memcpy(reinterpret_cast<std::uint8_t*>(&lying) + 64, &count, 4);
    EXPECT_EQ(5, retCode(exchange(&lying, size)));
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(0, seen_.calls);
}

TEST_F(MachExceptionServerTest, LargeRequestsAreReceivedIntoALargerBuffer) {
    Buffer request{};
    const std::int64_t codes[] = {2, 0x40};
    pd::exception_request_build(&request, sizeof request, serverPort_, reply_,
                                pd::EXCEPTION_DEFAULT | pd::MACH_EXCEPTION_CODES, 1,
                                pd::kTaskSelfName, pd::EXC_BAD_ACCESS, codes, 2, 0, nullptr, 0);
    // The count field still says 2, so only those codes reach the callback. With 4096-byte pages
    // the server first gets MACH_RCV_TOO_LARGE and remaps to 8192.
    auto answer = exchange(&request, 6000);  // padded past the first page-sized buffer
    // Seen's default answer, KERN_FAILURE (5), shows the callback ran and its result was sent
    // back.
    EXPECT_EQ(5, retCode(answer));
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(1, seen_.calls);
    EXPECT_EQ((std::vector<std::int64_t>{2, 0x40}), seen_.codes);
}

TEST_F(MachExceptionServerTest, StopsWithAHandshakeAndReleasesItsPorts) {
    // 0x6E is a mask value carried through unchanged to the port.
    auto port = server_->exceptionPortWithMask(0x6E, &error_);
    ASSERT_NE(nullptr, port);
    EXPECT_EQ(0x6Eu, port->mask());
    EXPECT_EQ(pd::EXCEPTION_DEFAULT | pd::MACH_EXCEPTION_CODES, port->behavior());
    EXPECT_EQ(1, port->flavor());
    server_.reset();  // returns only once the thread has stopped
    pd::mach_port_type_t type = 0;
    // serverPort_ still names the send right the fixture holds; once the receive right is gone,
    // that name is a dead name.
    ASSERT_EQ(pd::KERN_SUCCESS, pd::mach_port_type(pd::mach_task_self(), serverPort_, &type));
    EXPECT_EQ(pd::MACH_PORT_TYPE_DEAD_NAME, type);
}

TEST_F(MachExceptionServerTest, PortSetsHoldAtMostOnePortPerExceptionType) {
    PortSet::Ports ports;
    // Fourteen ports exceed the limit these checks show, which is 13.
    for (int i = 0; i < 14; ++i) {
        ports.push_back(
            std::make_shared<const RPTCECrashMachExceptionPort>(serverPort_, 1u << 1, 1, 4));
    }
    EXPECT_EQ(nullptr, PortSet::initWithSet(ports));
    ports.pop_back();
    auto set = PortSet::initWithSet(ports);
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(13u, set->asyncSafeRepresentation().count);
    EXPECT_EQ(serverPort_, set->asyncSafeRepresentation().ports[12]);
    // The raw representation is checked against the same limit of 13.
    MachExceptionPortSet tooMany{};
    tooMany.count = 14;
    EXPECT_EQ(nullptr, PortSet::initWithAsyncSafeRepresentation(tooMany));
}

TEST_F(MachExceptionServerTest, RegistrationSwapsTheTaskPortsAndReturnsThePrevious) {
    auto mine = server_->exceptionPortWithMask(0x6E, &error_);
    ASSERT_NE(nullptr, mine);
    std::shared_ptr<PortSet> previous;
    // previous receives the task's ports as they were before this registration.
    ASSERT_TRUE(mine->registerForTask(pd::mach_task_self(), &previous, &error_));
    ASSERT_NE(nullptr, previous);
    ASSERT_EQ(1u, previous->asyncSafeRepresentation().count);  // nothing was registered
    EXPECT_EQ(pd::MACH_PORT_NULL, previous->asyncSafeRepresentation().ports[0]);
    // Reading back the task's ports for the same mask finds the server's port and mask.
    auto current =
        RPTCECrashMachExceptionPort::exceptionPortsForTask(pd::mach_task_self(), 0x6E, &error_);
    ASSERT_NE(nullptr, current);
    ASSERT_EQ(1u, current->set().size());
    EXPECT_EQ(serverPort_, current->set()[0]->server_port());
    EXPECT_EQ(0x6Eu, current->set()[0]->mask());
}

// Forwarding to a previous port by its behaviour: what arrives, and what the port answers.
TEST_F(MachExceptionServerTest, ForwardsByBehaviour) {
    seen_.answer = pd::KERN_SUCCESS;
    // A thread that stays suspended while its state is read.
    std::atomic<bool> stop{false};
    std::atomic<pd::thread_t> victim{0};
    // Publishes its id so the main thread can suspend it, then spins until stop.
    std::thread sleeper([&] {
        victim = pd::mach_thread_self();
        while (!stop) std::this_thread::yield();
    });
    while (victim == 0) std::this_thread::yield();
    ASSERT_EQ(pd::KERN_SUCCESS, pd::thread_suspend(pd::mach_task_self(), victim));

    // Each case gives the previous port's behaviour, the exception type, the result forwarding
    // should return, and how many messages should reach the port. The first three cases forward;
    // the 64-bit-code default and a type outside the mask do not.
    struct Case {
        exception_behavior_t behavior;
        exception_type_t type;
        pd::kern_return_t result;
        int calls;
    } cases[] = {
        {pd::EXCEPTION_DEFAULT, pd::EXC_BAD_ACCESS, pd::KERN_SUCCESS, 1},
        {pd::EXCEPTION_STATE, pd::EXC_BAD_ACCESS, pd::KERN_SUCCESS, 1},
        {pd::EXCEPTION_STATE_IDENTITY, pd::EXC_BAD_ACCESS, pd::KERN_SUCCESS, 1},
        {pd::EXCEPTION_DEFAULT | pd::MACH_EXCEPTION_CODES, pd::EXC_BAD_ACCESS, pd::KERN_FAILURE, 0},
        {pd::EXCEPTION_DEFAULT, pd::EXC_ARITHMETIC, pd::KERN_FAILURE, 0},  // not in the mask
    };
    // A forwarded request arrives at a plain port; a thread answers with the code it gets.
    mach_port_t previous = pd::MACH_PORT_NULL;
    // A receive right with a send right under the same name, which the set entry below refers to.
    ASSERT_EQ(pd::KERN_SUCCESS,
              pd::mach_port_allocate(pd::mach_task_self(), pd::MACH_PORT_RIGHT_RECEIVE, &previous));
    ASSERT_EQ(pd::KERN_SUCCESS, pd::mach_port_insert_right(pd::mach_task_self(), previous, previous,
                                                           pd::MACH_MSG_TYPE_MAKE_SEND));
    std::atomic<int> lastId{0};
    std::atomic<int> received{0};
    std::atomic<std::uint32_t> stateWords{0};
    // Answers each forwarded request the way a handler would; message id 1 from the test ends it.
    std::thread answering([&] {
        for (;;) {
            Buffer m{};
            if (pd::mach_msg(&m.header, pd::MACH_RCV_MSG, 0, sizeof m, previous, 0, 0) != 0) return;
            if (m.header.msgh_id == 1) return;  // the test is over
            lastId = m.header.msgh_id;
            received++;
            // The state follows codes: flavor and count after NDR, type, count and two codes.
            std::uint32_t offset = m.header.msgh_id == 2402 ? 24 + 8 + 8 + 8 : 24 + 28 + 8 + 8 + 8;
            std::uint32_t words = 0;
            // 2401 carries no state, so stateWords becomes 0.
            if (m.header.msgh_id != 2401)
                std::memcpy(&words, reinterpret_cast<std::uint8_t*>(&m) + offset + 4, 4);
            stateWords = words;
            struct {
                pd::mach_msg_header_t header;
                pd::NDR_record_t ndr;
                std::int32_t retCode;
                std::int32_t flavor;
                std::uint32_t count;
            } __attribute__((packed, aligned(4))) answer{};
            // Replies by moving the send-once right the request brought.
            answer.header.msgh_bits = pd::MACH_MSGH_BITS(pd::MACH_MSG_TYPE_MOVE_SEND_ONCE, 0);
            answer.header.msgh_remote_port = m.header.msgh_remote_port;
            answer.header.msgh_id = m.header.msgh_id + 100;
            answer.retCode = pd::KERN_SUCCESS;
            answer.flavor = 4;
            // 2401 gets the 36-byte plain reply; state replies add flavor 4 and a count of 0, for
            // 44 bytes.
            pd::mach_msg(&answer.header, pd::MACH_SEND_MSG,
                         m.header.msgh_id == 2401 ? 36 : sizeof answer, 0, 0, 0, 0);
        }
    });
    const std::int64_t codes[] = {1, 0x10};
    // Expected request ids by case index for cases that reach the port; cases with no forwarding
    // hold 0.
    const int ids[] = {2401, 2402, 2403, 0, 0};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behavior);
        MachExceptionPortSet set{};
        set.count = 2;
        set.masks[0] = 1u << pd::EXC_BAD_ACCESS;
        set.ports[0] = pd::MACH_PORT_DEAD;  // skipped
        set.masks[1] = 1u << pd::EXC_BAD_ACCESS;
        set.ports[1] = previous;
        set.behaviors[1] = c.behavior;
        // The flavor the state behaviours ask for; the answering thread's count must then equal
        // x86_THREAD_STATE64_COUNT.
        set.flavors[1] = pd::x86_THREAD_STATE64;
        int before = received;
        EXPECT_EQ(c.result, RPTCECrashMachExceptionForward(pd::kTaskSelfName, victim, c.type, codes,
                                                           2, &set));
        // The number of messages that reached the port rises by exactly the case's calls.
        EXPECT_EQ(before + c.calls, received.load());
        if (c.calls) {
            EXPECT_EQ(ids[index], lastId.load());
            if (ids[index] != 2401) {
                EXPECT_EQ(pd::x86_THREAD_STATE64_COUNT, stateWords.load());
            }
        }
        ++index;
    }
    // Resuming lets the sleeper see stop and exit. The id 1 message then ends the answering
    // thread, so both threads can be joined.
    pd::thread_resume(pd::mach_task_self(), victim);
    stop = true;
    sleeper.join();
    pd::mach_msg_header_t end{};
    end.msgh_bits = pd::MACH_MSGH_BITS(pd::MACH_MSG_TYPE_COPY_SEND, 0);
    end.msgh_remote_port = previous;
    end.msgh_id = 1;
    pd::mach_msg(&end, pd::MACH_SEND_MSG, sizeof end, 0, 0, 0, 0);
    answering.join();
}

TEST(MachExceptionSignalTest, MapsExceptionsToSignals) {
    // Each case holds the exception type, first code, code count, whether it maps, and the
    // expected signal number and signal code.
    struct Case {
        exception_type_t type;
        std::int64_t code;
        std::uint32_t count;
        bool mapped;
        int signo;
        int signalCode;
    } cases[] = {
        {1, 1, 2, true, 11, 1},       {1, 2, 2, true, 10, 2},      {2, 0, 2, true, 4, 0},
        {3, 0, 2, true, 8, 0},        {4, 0, 2, true, 7, 0},       {5, 0x10000, 2, true, 12, 0},
        {5, 0x10001, 2, true, 13, 0}, {5, 0x10003, 2, true, 9, 0}, {5, 0x10002, 2, true, 6, 0},
        {6, 0, 2, true, 5, 1},        {7, 0, 2, false, 0, 0},      {1, 1, 1, false, 0, 0},
    };
    // The last case is type 1 with code 1, which maps with two codes but is unmapped with a count
    // of 1.
    for (const Case& c : cases) {
        // The trace key is type times 1000 plus the code's low 12 bits, so type 5 with 0x10003
        // shows as 5003.
        SCOPED_TRACE(c.type * 1000 + static_cast<int>(c.code & 0xfff));
        const std::int64_t codes[] = {c.code, 0xfeed};
        MachSignalInfo info{};
        ASSERT_EQ(c.mapped, mach_exception_get_siginfo<RPT>(c.type, codes, c.count, 0, &info));
        if (!c.mapped) continue;
        EXPECT_EQ(c.signo, info.signo);
        EXPECT_EQ(c.signalCode, info.code);
        // The address comes from the second code, which is 0xfeed in every case.
        EXPECT_EQ(0xfeedu, info.address);
    }
}

}  // namespace
}  // namespace cecrash
