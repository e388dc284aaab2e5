// GCC flags Asio's atomic fences under -fsanitize=thread (TSan does not model fences; Asio's
// handler hand-off also goes through a mutex, which TSan does see). It must precede every
// include, since the fences sit in <atomic>.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "platform/RunLoop.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <cassert>
#include <thread>

namespace pf {

// The part of a loop that handles may keep after the loop itself is gone.
struct RunLoopCore {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    bool isMain = false;    // set before the loop is shared
    std::thread::id owner;  // of a thread's own loop; set before the loop is shared
    std::atomic<bool> stopRequested{false};
};

struct RunLoop::Impl {
    std::shared_ptr<RunLoopCore> core = std::make_shared<RunLoopCore>();
};

namespace {

constexpr auto kPollSlice = std::chrono::milliseconds(5);

bool computeIsMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace

RunLoop::RunLoop() : impl_(std::make_unique<Impl>()) {}

RunLoop::~RunLoop() {
    // Handles may outlive the loop; let their posts pile up harmlessly until they go.
    impl_->core->work.reset();
}

bool RunLoop::isMainThread() {
    static thread_local const bool isMain = computeIsMainThread();
    return isMain;
}

RunLoop& RunLoop::main() {
    // Leaked on purpose: blocks may still be posted while the process exits.
    static RunLoop* const loop = [] {
        auto* created = new RunLoop();
        created->impl_->core->isMain = true;
        return created;
    }();
    return *loop;
}

RunLoop& RunLoop::current() {
    if (isMainThread()) return main();
    static thread_local std::unique_ptr<RunLoop> loop;
    if (!loop) {
        loop.reset(new RunLoop());
        loop->impl_->core->owner = std::this_thread::get_id();
    }
    return *loop;
}

void RunLoop::post(std::function<void()> block) { asio::post(impl_->core->io, std::move(block)); }

void RunLoop::run() {
    assert(isCurrent() && "RunLoop::run() called off the loop's thread");
    auto& core = *impl_->core;
    for (;;) {
        if (core.stopRequested.exchange(false)) return;
        if (core.io.stopped()) core.io.restart();
        core.io.run();
    }
}

void RunLoop::stop() {
    impl_->core->stopRequested = true;
    impl_->core->io.stop();
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, std::chrono::nanoseconds timeout) {
    assert(isCurrent() && "RunLoop::runUntil() called off the loop's thread");
    auto& core = *impl_->core;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (predicate()) return true;
    for (;;) {
        if (core.stopRequested.exchange(false)) return predicate();
        if (core.io.stopped()) core.io.restart();
        // Wakes now and then even without handlers, so a predicate flipped by another thread
        // without posting here is seen soon.
        const auto sliceEnd = std::min(deadline, std::chrono::steady_clock::now() + kPollSlice);
        const std::size_t ran = core.io.run_one_until(sliceEnd);
        if (predicate()) return true;
        if (ran == 0 && std::chrono::steady_clock::now() >= deadline) return false;
    }
}

std::size_t RunLoop::runPending() {
    assert(isCurrent() && "RunLoop::runPending() called off the loop's thread");
    auto& core = *impl_->core;
    if (core.io.stopped()) core.io.restart();
    return core.io.poll();
}

asio::io_context& RunLoop::context() { return impl_->core->io; }

namespace {

bool coreIsCurrent(const RunLoopCore& core) {
    return core.isMain ? RunLoop::isMainThread() : core.owner == std::this_thread::get_id();
}

}  // namespace

bool RunLoop::isCurrent() const { return coreIsCurrent(*impl_->core); }

RunLoop::Handle RunLoop::handle() const {
    Handle h;
    h.core_ = impl_->core;
    return h;
}

void RunLoop::Handle::post(std::function<void()> block) const {
    if (core_) asio::post(core_->io, std::move(block));
}

bool RunLoop::Handle::isCurrent() const { return core_ && coreIsCurrent(*core_); }

struct RunLoop::FdSource::State : std::enable_shared_from_this<State> {
    State(asio::io_context& io, int fd, Event event, std::function<void()> block)
        : descriptor(io, fd),
          waitType(event == Event::Readable ? asio::posix::descriptor_base::wait_read
                                            : asio::posix::descriptor_base::wait_write),
          block(std::move(block)) {}

    void arm() {
        descriptor.async_wait(waitType, [self = shared_from_this()](const asio::error_code& error) {
            if (self->cancelled || error) return;
            self->block();
            if (!self->cancelled) self->arm();
        });
    }

    // All on the loop's thread.
    asio::posix::stream_descriptor descriptor;
    const asio::posix::descriptor_base::wait_type waitType;
    std::function<void()> block;
    bool cancelled = false;
};

RunLoop::FdSource::FdSource(RunLoop& loop, int fd, Event event, std::function<void()> block)
    : state_(std::make_shared<State>(loop.context(), fd, event, std::move(block))) {
    assert(loop.isCurrent() && "FdSource created off the loop's thread");
    state_->arm();
}

RunLoop::FdSource::~FdSource() {
    state_->cancelled = true;
    asio::error_code ignored;
    state_->descriptor.cancel(ignored);
    (void)state_->descriptor.release();  // the descriptor belongs to the caller
}

}  // namespace pf
