#pragma once

// Receives the task's Mach exception messages on a detached thread of its own and answers each
// with the result of a callback, which runs on that thread while the faulting thread waits for
// the answer. Owns a receive port for exceptions, a notify port and a port set holding both.
// Created and destroyed on any thread; destruction stops the thread with a handshake.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "crashcapture/CECrashMachExceptionPort.h"
#include "platform/Error.h"

namespace cecrash {

template <class I>
using MachExceptionCallback = pf::darwin::kern_return_t (*)(mach_port_t task,
                                                            pf::darwin::thread_t thread,
                                                            exception_type_t type,
                                                            const std::int64_t* codes,
                                                            std::uint32_t codeCount, void* context);

template <class I>
class CECrashMachExceptionServer {
public:
    // Request id of the stop message sent to the notify port.
    static constexpr pf::darwin::mach_msg_id_t kStopMessageId =
        static_cast<std::int32_t>(0xDEADBEEFu);

    // Sets up the ports and starts the thread; null with code 1 and the failing step's cause.
    static std::shared_ptr<CECrashMachExceptionServer> initWithCallBack(
        MachExceptionCallback<I> callback, void* context, pf::ErrorPtr* error);
    ~CECrashMachExceptionServer();
    CECrashMachExceptionServer(const CECrashMachExceptionServer&) = delete;
    CECrashMachExceptionServer& operator=(const CECrashMachExceptionServer&) = delete;

    // A registration of the server's port for mask: default behaviour with 64-bit codes,
    // flavour 1.
    std::shared_ptr<CECrashMachExceptionPort<I>> exceptionPortWithMask(exception_mask_t mask,
                                                                       pf::ErrorPtr* error) const;
    // Adds a send right to the server port and returns its name; MACH_PORT_NULL with code 1
    // "Failed to insert Mach send right".
    mach_port_t copySendRightForServerAndReturningError(pf::ErrorPtr* error) const;
    // The server thread's kernel id.
    pf::darwin::thread_t serverThread() const;

    struct Context {
        std::atomic<pf::darwin::thread_t> serverThread{0};
        mach_port_t serverPort = pf::darwin::MACH_PORT_NULL;
        mach_port_t notifyPort = pf::darwin::MACH_PORT_NULL;
        mach_port_t portSet = pf::darwin::MACH_PORT_NULL;
        MachExceptionCallback<I> callback = nullptr;
        void* callbackContext = nullptr;
        pthread_mutex_t lock;
        pthread_cond_t condition;
        std::atomic<std::uint32_t> shouldStop{0};
        bool stopped = false;  // guarded by lock
    };

private:
    struct Passkey {};

public:
    explicit CECrashMachExceptionServer(Passkey) {}

private:
    Context* serverContext_ = nullptr;  // owned; freed after the thread has stopped
};

}  // namespace cecrash

using RPTCECrashMachExceptionServer = cecrash::CECrashMachExceptionServer<cecrash::RPT>;
using TallyCECrashMachExceptionServer = cecrash::CECrashMachExceptionServer<cecrash::Tally>;
