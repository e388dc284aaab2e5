/*
 * Runs a Mach exception server. initWithCallBack allocates a receive port for exception requests
 * and a notify port, puts both in one port set, and starts a detached thread that runs serverLoop
 * on that set. The loop reads each default-behaviour request with 64-bit codes at fixed offsets
 * and passes task, thread, type and codes to the callback. It then sends the callback's result
 * back as a 36-byte reply. Context is the state shared by the creating thread, the loop and the
 * destructor: the destructor sets shouldStop, sends a stop message to the notify port and waits on
 * the condition until the loop sets stopped, then frees the ports and the context.
 */
#include "crashcapture/CECrashMachExceptionServer.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstring>

#include "crashcapture/Support.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"

namespace cecrash {

namespace pd = pf::darwin;

namespace {

// The request of the default behaviour with 64-bit codes: header, body, thread and task
// descriptors, NDR, type, code count, then the codes.
constexpr std::uint32_t kThreadOffset = 28;
// The 24-byte header and 4-byte descriptor count put the thread descriptor at 28. Each port
// descriptor is 12 bytes with its name first, so the task's is at 40, NDR follows at 52, then type
// at 60, code count at 64 and the codes at 68.
constexpr std::uint32_t kTaskOffset = 40;
constexpr std::uint32_t kTypeOffset = 60;
constexpr std::uint32_t kCodeCountOffset = 64;
constexpr std::uint32_t kCodesOffset = 68;
// One 8-byte code after offset 68 gives the shortest accepted request, 76 bytes; two codes make
// 84.
constexpr std::uint32_t kMinimumRequest = 76;
// Header 24, NDR 8 and return code 4 add up to 36, which the static_assert in reply checks against
// the struct.
constexpr std::uint32_t kReplySize = 36;

// Reads with memcpy so the offset need not be aligned for a 32-bit load.
std::uint32_t wordAt(const std::uint8_t* message, std::uint32_t offset) {
    std::uint32_t value;
    std::memcpy(&value, message + offset, sizeof value);
    return value;
}

// Answers on the reply right that came with the request. The remote disposition is taken from the
// received request's bits, and the id is the request's plus 100, so 2405 is answered as 2505.
void reply(const pd::mach_msg_header_t* request, pd::kern_return_t code) {
    struct {
        pd::mach_msg_header_t header;
        pd::NDR_record_t ndr;
        pd::kern_return_t retCode;
    } __attribute__((packed, aligned(4))) answer{};
    static_assert(sizeof answer == kReplySize);
    answer.header.msgh_bits = pd::MACH_MSGH_BITS(pd::MACH_MSGH_BITS_REMOTE(request->msgh_bits), 0);
    answer.header.msgh_size = kReplySize;
    answer.header.msgh_remote_port = request->msgh_remote_port;
    answer.header.msgh_local_port = pd::MACH_PORT_NULL;
    answer.header.msgh_id = request->msgh_id + 100;
    answer.ndr = pd::NDR_record;
    answer.retCode = code;
    pd::mach_msg(&answer.header, pd::MACH_SEND_MSG, kReplySize, 0, pd::MACH_PORT_NULL,
                 pd::MACH_MSG_TIMEOUT_NONE, pd::MACH_PORT_NULL);
}

// Turns MAP_FAILED into null so callers test a single value.
void* mapBuffer(std::size_t size) {
    void* buffer = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return buffer == MAP_FAILED ? nullptr : buffer;
}

template <class I>
void* serverLoop(void* argument) {
    auto* context = static_cast<typename CECrashMachExceptionServer<I>::Context*>(argument);
    context->serverThread.store(pd::mach_thread_self());
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Smallest whole number of pages that holds the 76-byte minimum: with 4096-byte pages, (4096 +
    // 75) / 4096 * 4096 = 4096.
    std::size_t size = (page + 75) / page * page;
    auto* buffer = static_cast<std::uint8_t*>(mapBuffer(size));
    if (!buffer) {
        std::fprintf(stderr, "Unexpected error in vm_allocate(): %x\n", ENOMEM);
        return nullptr;
    }
    for (;;) {
        auto* request = reinterpret_cast<pd::mach_msg_header_t*>(buffer);
        pd::mach_msg_return_t mr =
            pd::mach_msg(request, pd::MACH_RCV_MSG | pd::MACH_RCV_LARGE, 0,
                         static_cast<pd::mach_msg_size_t>(size), context->portSet,
                         pd::MACH_MSG_TIMEOUT_NONE, pd::MACH_PORT_NULL);
        // MACH_RCV_LARGE leaves the oversized message queued and reports its size in the header.
        // The buffer is remapped to that size rounded up to whole pages (6000 bytes becomes 8192
        // with 4096-byte pages), and the receive repeats.
        if (mr == pd::MACH_RCV_TOO_LARGE) {
            std::size_t needed = (request->msgh_size + page - 1) / page * page;
            munmap(buffer, size);
            buffer = static_cast<std::uint8_t*>(mapBuffer(needed));
            if (!buffer) {
                std::fprintf(stderr, "Unexpected error in vm_allocate(): 0x%x\n", ENOMEM);
                return nullptr;
            }
            size = needed;
            continue;
        }
        // Other receive errors are skipped and the loop keeps listening.
        if (mr != pd::MACH_MSG_SUCCESS) continue;
        if (request->msgh_local_port == context->notifyPort) {
            // No-senders notifications get no answer.
            if (request->msgh_id == pd::MACH_NOTIFY_NO_SENDERS) continue;
            // The stop id ends the loop only after the destructor has set shouldStop. stopped is
            // set under the lock so the destructor's wait on the condition cannot miss the signal.
            if (request->msgh_id == CECrashMachExceptionServer<I>::kStopMessageId &&
                context->shouldStop.load()) {
                pthread_mutex_lock(&context->lock);
                context->stopped = true;
                pthread_cond_signal(&context->condition);
                pthread_mutex_unlock(&context->lock);
                munmap(buffer, size);
                return nullptr;
            }
        }
        const std::uint32_t received = request->msgh_size;
        // A request too short for even one code is still answered, because its sender is blocked
        // waiting.
        if (received < kMinimumRequest) {
            reply(request, pd::KERN_FAILURE);
            continue;
        }
        // The faulting thread waits for an answer: codes that do not fit the message are
        // answered with failure, never dropped.
        const std::uint64_t codeCount = wordAt(buffer, kCodeCountOffset);
        // codeCount is widened to 64 bits so the product cannot wrap. An 84-byte request leaves 16
        // bytes after offset 68, so a count of 2 passes, while 100 (800 bytes) or 0xffffffff
        // fails.
        if (codeCount * 8 > static_cast<std::uint64_t>(received) - kCodesOffset) {
            reply(request, pd::KERN_FAILURE);
            continue;
        }
        std::int64_t codes[64];
        // The callback sees at most 64 codes, even when the message holds more.
        std::uint32_t count = static_cast<std::uint32_t>(codeCount < 64 ? codeCount : 64);
        std::memcpy(codes, buffer + kCodesOffset, count * 8);
        const mach_port_t task = wordAt(buffer, kTaskOffset);
        const pd::thread_t thread = wordAt(buffer, kThreadOffset);
        // The callback runs on this thread, and its return value becomes the reply's return code.
        pd::kern_return_t result = context->callback(
            task, thread, static_cast<exception_type_t>(wordAt(buffer, kTypeOffset)), codes, count,
            context->callbackContext);
        reply(request, result);
        // The rights that came with the request go once it is answered.
        pd::mach_port_deallocate(pd::mach_task_self(), thread);
        pd::mach_port_deallocate(pd::mach_task_self(), task);
    }
}

}  // namespace

// Builds the context, ports and thread in order; any failure fills error and returns null. Once
// serverContext_ is set, the dropped server's destructor releases whatever was created, skipping
// the stop handshake because serverThread is still 0.
template <class I>
std::shared_ptr<CECrashMachExceptionServer<I>> CECrashMachExceptionServer<I>::initWithCallBack(
    MachExceptionCallback<I> callback, void* callbackContext, pf::ErrorPtr* error) {
    auto server = std::make_shared<CECrashMachExceptionServer>(Passkey{});
    auto* context = new Context();
    context->callback = callback;
    context->callbackContext = callbackContext;
    // Until the server owns the context, a failure has to undo the mutex and free the context
    // here.
    if (int rc = pthread_mutex_init(&context->lock, nullptr); rc != 0) {
        populate_posix_error<I>(error, rc, "Mutex initialization failed");
        delete context;
        return nullptr;
    }
    if (int rc = pthread_cond_init(&context->condition, nullptr); rc != 0) {
        populate_posix_error<I>(error, rc, "Condition initialization failed");
        pthread_mutex_destroy(&context->lock);
        delete context;
        return nullptr;
    }
    // From here on the server object owns the context; its destructor releases what exists.
    server->serverContext_ = context;
    pd::task_t self = pd::mach_task_self();
    pd::kern_return_t kr;
    // kr keeps the result of whichever allocation failed; the second allocation runs only if the
    // first succeeded.
    if ((kr = pd::mach_port_allocate(self, pd::MACH_PORT_RIGHT_RECEIVE, &context->serverPort)) !=
            pd::KERN_SUCCESS ||
        (kr = pd::mach_port_allocate(self, pd::MACH_PORT_RIGHT_RECEIVE, &context->notifyPort)) !=
            pd::KERN_SUCCESS) {
        populate_mach_error<I>(error, kr, "Failed to allocate exception server's port");
        return nullptr;
    }
    // The destructor's stop message is sent on this send right to the notify port.
    if ((kr = pd::mach_port_insert_right(self, context->notifyPort, context->notifyPort,
                                         pd::MACH_MSG_TYPE_MAKE_SEND)) != pd::KERN_SUCCESS) {
        populate_mach_error<I>(error, kr, "Failed to add send right to exception server's port");
        return nullptr;
    }
    mach_port_t previous = pd::MACH_PORT_NULL;
    // Requests a no-senders notification on the server port, delivered to the notify port with a
    // send-once right; the loop discards it.
    if ((kr = pd::mach_port_request_notification(
             self, context->serverPort, pd::MACH_NOTIFY_NO_SENDERS, 1, context->notifyPort,
             pd::MACH_MSG_TYPE_MAKE_SEND_ONCE, &previous)) != pd::KERN_SUCCESS) {
        populate_mach_error<I>(
            error, kr, "Failed to request MACH_NOTIFY_NO_SENDERS on the exception server's port");
        return nullptr;
    }
    // Both receive rights move into one port set so the single receive in serverLoop waits on
    // both.
    if ((kr = pd::mach_port_allocate(self, pd::MACH_PORT_RIGHT_PORT_SET, &context->portSet)) !=
        pd::KERN_SUCCESS) {
        populate_mach_error<I>(error, kr, "Failed to allocate exception server's port set");
        return nullptr;
    }
    if ((kr = pd::mach_port_move_member(self, context->serverPort, context->portSet)) !=
        pd::KERN_SUCCESS) {
        populate_mach_error<I>(error, kr, "Failed to add exception server port to port set");
        return nullptr;
    }
    if ((kr = pd::mach_port_move_member(self, context->notifyPort, context->portSet)) !=
        pd::KERN_SUCCESS) {
        populate_mach_error<I>(error, kr, "Failed to add exception server notify port to port set");
        return nullptr;
    }
    pthread_attr_t attributes;
    if (int rc = pthread_attr_init(&attributes); rc != 0) {
        populate_posix_error<I>(error, rc, "Failed to initialize pthread_attr");
        return nullptr;
    }
    // Nothing joins the thread; the destructor synchronises with it through stopped and the
    // condition instead.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attributes, serverLoop<I>, context);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        populate_posix_error<I>(error, rc, "Failed to create exception server thread");
        return nullptr;
    }
    // The thread's kernel id is known once it runs.
    while (context->serverThread.load() == 0) sched_yield();
    return server;
}

template <class I>
CECrashMachExceptionServer<I>::~CECrashMachExceptionServer() {
    Context* context = serverContext_;
    if (!context) return;
    pd::task_t self = pd::mach_task_self();
    if (context->serverThread.load() != 0) {
        std::uint32_t expected = 0;
        // Moves shouldStop from 0 to 1, which the loop checks before it honours the stop id.
        context->shouldStop.compare_exchange_strong(expected, 1);
        pd::mach_msg_header_t stop{};
        // A 24-byte message that copies the notify port's send right as its destination and
        // carries kStopMessageId.
        stop.msgh_bits =
            pd::MACH_MSGH_BITS(pd::MACH_MSG_TYPE_COPY_SEND, pd::MACH_MSG_TYPE_MAKE_SEND_ONCE);
        stop.msgh_size = sizeof stop;
        stop.msgh_remote_port = context->notifyPort;
        stop.msgh_local_port = context->notifyPort;
        stop.msgh_id = kStopMessageId;
        pd::mach_msg_return_t mr =
            pd::mach_msg(&stop, pd::MACH_SEND_MSG, sizeof stop, 0, pd::MACH_PORT_NULL,
                         pd::MACH_MSG_TIMEOUT_NONE, pd::MACH_PORT_NULL);
        if (mr != pd::MACH_MSG_SUCCESS) {
            pf::SystemLog::log(pf::format(
                "Unexpected error sending termination message to background thread: %d", mr));
            return;
        }
        // Waits in a loop until the thread sets stopped, which also covers spurious wakeups.
        pthread_mutex_lock(&context->lock);
        while (!context->stopped) pthread_cond_wait(&context->condition, &context->lock);
        pthread_mutex_unlock(&context->lock);
    }
    // Send rights others hold to the server port stay valid names (dead from now on).
    if (pd::MACH_PORT_VALID(context->serverPort)) {
        pd::mach_port_mod_refs(self, context->serverPort, pd::MACH_PORT_RIGHT_RECEIVE, -1);
    }
    if (pd::MACH_PORT_VALID(context->notifyPort)) pd::mach_port_destroy(self, context->notifyPort);
    if (pd::MACH_PORT_VALID(context->portSet)) pd::mach_port_destroy(self, context->portSet);
    pthread_cond_destroy(&context->condition);
    pthread_mutex_destroy(&context->lock);
    delete context;
}

// Returns null when no send right can be made; the copy call has already filled error.
template <class I>
std::shared_ptr<CECrashMachExceptionPort<I>> CECrashMachExceptionServer<I>::exceptionPortWithMask(
    exception_mask_t mask, pf::ErrorPtr* error) const {
    mach_port_t port = copySendRightForServerAndReturningError(error);
    if (port == pd::MACH_PORT_NULL) return nullptr;
    auto result = std::make_shared<CECrashMachExceptionPort<I>>(
        port, mask, pd::EXCEPTION_DEFAULT | pd::MACH_EXCEPTION_CODES, 1);
    // The port object holds its own reference now.
    pd::mach_port_deallocate(pd::mach_task_self(), port);
    return result;
}

// Each successful call adds one send reference, which the caller must release, as
// exceptionPortWithMask does.
template <class I>
mach_port_t CECrashMachExceptionServer<I>::copySendRightForServerAndReturningError(
    pf::ErrorPtr* error) const {
    pthread_mutex_lock(&serverContext_->lock);
    pd::kern_return_t kr =
        pd::mach_port_insert_right(pd::mach_task_self(), serverContext_->serverPort,
                                   serverContext_->serverPort, pd::MACH_MSG_TYPE_MAKE_SEND);
    mach_port_t port = serverContext_->serverPort;
    pthread_mutex_unlock(&serverContext_->lock);
    if (kr != pd::KERN_SUCCESS) {
        populate_mach_error<I>(error, kr, "Failed to insert Mach send right");
        return pd::MACH_PORT_NULL;
    }
    return port;
}

template <class I>
pd::thread_t CECrashMachExceptionServer<I>::serverThread() const {
    assert(serverContext_ && "No handler registered!");
    pthread_mutex_lock(&serverContext_->lock);
    pd::thread_t thread = serverContext_->serverThread.load();
    pthread_mutex_unlock(&serverContext_->lock);
    return thread;
}

// The template's members are defined in this file, so other files can use them only through these
// explicit instantiations for RPT and Tally.
template class CECrashMachExceptionServer<RPT>;
template class CECrashMachExceptionServer<Tally>;

}  // namespace cecrash
