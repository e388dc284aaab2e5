// GCC flags Asio's atomic fences under -fsanitize=thread (TSan does not model fences; Asio's
// handler hand-off also goes through a mutex, which TSan does see). It must precede every
// include, since the fences sit in <atomic>.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "platform/RunLoop.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace pf {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;
using TimedKey = std::pair<SteadyTime, std::uint64_t>;  // (due, posting order)
struct TimedEntry;

}  // namespace

// The blocks of one loop waiting for their time, with one Asio timer of the loop armed for the
// first of them: the loop's own wait times them, so no other thread wakes per block.
struct LoopTimers {
    explicit LoopTimers(asio::io_context& io) : timer(io) {}

    std::mutex mutex;
    asio::steady_timer timer;                                 // guarded by mutex
    std::map<TimedKey, std::shared_ptr<TimedEntry>> entries;  // guarded by mutex
    std::uint64_t nextSequence = 0;                           // guarded by mutex
    // Bumped by every arming: a wait's handler whose generation is older does nothing.
    std::uint64_t generation = 0;        // guarded by mutex
    std::optional<SteadyTime> armedFor;  // guarded by mutex; the due of the wait in flight
    bool closed = false;                 // guarded by mutex; set when the loop's thread ends
};

// The part of a loop that handles may keep after the loop itself is gone.
struct RunLoopCore {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    bool isMain = false;    // set before the loop is shared
    std::thread::id owner;  // of a thread's own loop; set before the loop is shared
    std::atomic<bool> stopRequested{false};
    // Declared after io: destroyed before it.
    LoopTimers timers{io};
};

namespace {

struct TimedEntry final : RunLoop::TimedBlock {
    std::weak_ptr<RunLoopCore> core;
    TimedKey key;
    std::function<void()> block;  // guarded by the loop's timers mutex
    bool pending = true;          // guarded by the loop's timers mutex

    void cancel() override {
        auto owner = core.lock();
        if (!owner) return;
        std::function<void()> dropped;  // destroyed after unlocking: it may own this entry
        std::lock_guard lock(owner->timers.mutex);
        if (!pending) return;
        pending = false;
        dropped = std::move(block);
        owner->timers.entries.erase(key);
        // The wait stays armed; if it was for this block, it finds nothing due and re-arms.
    }

    bool isPending() const override {
        auto owner = core.lock();
        if (!owner) return false;
        std::lock_guard lock(owner->timers.mutex);
        return pending;
    }
};

void fireDueBlocks(RunLoopCore& core, std::uint64_t generation);

// Arms the loop's timer for due; called with the timers mutex held.
void armTimer(RunLoopCore& core, SteadyTime due) {
    LoopTimers& timers = core.timers;
    timers.timer.expires_at(due);  // cancels a wait in flight; its handler is then stale
    const std::uint64_t generation = ++timers.generation;
    timers.armedFor = due;
    // The handler runs only inside the loop's io_context, which the core owns.
    timers.timer.async_wait(
        [core = &core, generation](const asio::error_code&) { fireDueBlocks(*core, generation); });
}

// On the loop's thread: hands every due block to the loop, in order, and arms for the next.
void fireDueBlocks(RunLoopCore& core, std::uint64_t generation) {
    LoopTimers& timers = core.timers;
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(timers.mutex);
        if (generation != timers.generation || timers.closed) return;
        timers.armedFor.reset();
        const SteadyTime now = std::chrono::steady_clock::now();
        while (!timers.entries.empty() && timers.entries.begin()->first.first <= now) {
            TimedEntry& entry = *timers.entries.begin()->second;
            entry.pending = false;
            due.push_back(std::move(entry.block));
            timers.entries.erase(timers.entries.begin());
        }
        if (!timers.entries.empty()) armTimer(core, timers.entries.begin()->first.first);
    }
    // Posted from the loop's own thread: queued behind what is ready, no wakeup.
    for (auto& block : due) asio::post(core.io, std::move(block));
}

// Drops every waiting block of a loop whose thread has ended (they could never run, and may
// hold handles of the loop itself).
void closeTimers(RunLoopCore& core) {
    LoopTimers& timers = core.timers;
    std::vector<std::function<void()>> dropped;  // destroyed after unlocking
    std::lock_guard lock(timers.mutex);
    timers.closed = true;
    ++timers.generation;
    timers.armedFor.reset();
    asio::error_code ignored;
    timers.timer.cancel(ignored);
    for (auto& [key, entry] : timers.entries) {
        entry->pending = false;
        dropped.push_back(std::move(entry->block));
    }
    timers.entries.clear();
}

}  // namespace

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
    closeTimers(*impl_->core);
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

std::shared_ptr<RunLoop::TimedBlock> RunLoop::Handle::postAt(SteadyTime due,
                                                             std::function<void()> block) const {
    auto entry = std::make_shared<TimedEntry>();
    entry->core = core_;
    if (!core_) {
        entry->pending = false;
        return entry;
    }
    std::function<void()> dropped;  // destroyed after unlocking
    std::lock_guard lock(core_->timers.mutex);
    LoopTimers& timers = core_->timers;
    if (timers.closed) {
        entry->pending = false;
        dropped = std::move(block);
        return entry;
    }
    entry->key = TimedKey(due, timers.nextSequence++);
    entry->block = std::move(block);
    timers.entries.emplace(entry->key, entry);
    // Only a new first block moves the wait; a later one is found when the wait ends.
    if (timers.entries.begin()->second == entry && (!timers.armedFor || due < *timers.armedFor)) {
        armTimer(*core_, due);
    }
    return entry;
}

struct RunLoop::FdSource::State : std::enable_shared_from_this<State> {
    State(asio::io_context& io, int fd, Event event, std::function<void()> block)
        : wasBlocking((::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0),
          descriptor(io, fd),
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
    const bool wasBlocking;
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
    const int fd = state_->descriptor.release();  // the descriptor belongs to the caller
    // Asio makes it non-blocking, which sticks to the open file: a terminal's stdin is shared
    // with the shell and whatever runs after us.
    if (state_->wasBlocking) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK)) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
}

}  // namespace pf
