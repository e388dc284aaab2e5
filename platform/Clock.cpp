#include "platform/Clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/DispatchQueue.h"

namespace pf {

ClockTarget ClockTarget::runLoop(const RunLoop& loop) {
    ClockTarget target;
    target.loop_ = loop.handle();
    return target;
}

ClockTarget ClockTarget::queue(std::shared_ptr<DispatchQueue> queue) {
    ClockTarget target;
    target.queue_ = std::move(queue);
    return target;
}

void ClockTarget::submit(std::function<void()> block) const {
    if (queue_) {
        queue_->async(std::move(block));
    } else {
        loop_.post(std::move(block));
    }
}

namespace {

using Key = std::pair<Clock::TimePoint, std::uint64_t>;
struct Table;

struct Entry final : Clock::Scheduled {
    std::weak_ptr<Table> table;
    Key key;
    // Guarded by the table's mutex:
    ClockTarget target;
    Clock::Block block;
    bool pending = true;

    void cancel() override;
    bool isPending() const override;
};

// Blocks waiting on one clock, ordered by (due, scheduling order).
struct Table {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<Key, std::shared_ptr<Entry>> entries;  // guarded by mutex
    std::uint64_t nextSequence = 0;                 // guarded by mutex

    ~Table() {
        // A pending block may own whoever holds its entry (a timer); let both go.
        std::vector<Clock::Block> blocks;
        for (auto& [key, entry] : entries) {
            entry->pending = false;
            blocks.push_back(std::move(entry->block));
        }
        entries.clear();
    }

    std::shared_ptr<Entry> add(const std::shared_ptr<Table>& self, Clock::TimePoint due,
                               ClockTarget target, Clock::Block block) {
        auto entry = std::make_shared<Entry>();
        entry->table = self;
        entry->target = std::move(target);
        entry->block = std::move(block);
        bool first = false;
        {
            std::lock_guard lock(mutex);
            entry->key = Key(due, nextSequence++);
            entries.emplace(entry->key, entry);
            first = entries.begin()->second == entry;
        }
        // A later block is found when the wait for the first one ends.
        if (first) changed.notify_all();
        return entry;
    }

    // Removes the first entry due at or before limit; false when there is none. Called with
    // mutex held.
    bool takeDue(Clock::TimePoint limit, Clock::TimePoint& due, ClockTarget& target,
                 Clock::Block& block) {
        auto first = entries.begin();
        if (first == entries.end() || first->first.first > limit) return false;
        Entry& entry = *first->second;
        due = entry.key.first;
        target = std::move(entry.target);
        block = std::move(entry.block);
        entry.pending = false;
        entries.erase(first);
        return true;
    }
};

void Entry::cancel() {
    auto owner = table.lock();
    if (!owner) return;
    Clock::Block dropped;  // destroyed after unlocking: it may own things that use the clock
    ClockTarget droppedTarget;
    {
        std::lock_guard lock(owner->mutex);
        if (!pending) return;
        pending = false;
        dropped = std::move(block);
        droppedTarget = std::move(target);
        owner->entries.erase(key);
    }
    // No wakeup: a wait for this block ends at its due time, finds it gone and waits on.
}

bool Entry::isPending() const {
    auto owner = table.lock();
    if (!owner) return false;
    std::lock_guard lock(owner->mutex);
    return pending;
}

class SystemClock final : public Clock {
public:
    TimePoint now() const override {
        return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
    }

    Date date() const override {
        const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
        return Date::fromUnixTime(std::chrono::duration<double>(sinceEpoch).count());
    }

    std::shared_ptr<Scheduled> schedule(TimePoint due, ClockTarget target, Block block) override {
        // A run loop (the main queue's too) times its blocks by its own wait.
        if (target.loop()) return target.loop().postAt(due, std::move(block));
        if (target.dispatchQueue() == DispatchQueue::main()) {
            return RunLoop::main().handle().postAt(
                due, [queue = target.dispatchQueue(), block = std::move(block)]() mutable {
                    queue->async(std::move(block));
                });
        }
        std::call_once(started_, [this] {
            // Detached: the system clock lives as long as the process.
            std::thread([table = table_] { serve(*table); }).detach();
        });
        return table_->add(table_, due, std::move(target), std::move(block));
    }

private:
    static void serve(Table& table) {
        std::unique_lock lock(table.mutex);
        for (;;) {
            if (table.entries.empty()) {
                table.changed.wait(lock);
                continue;
            }
            const TimePoint firstDue = table.entries.begin()->first.first;
            const auto realNow = std::chrono::steady_clock::now();
            if (firstDue > realNow) {
                table.changed.wait_until(lock, firstDue);
                continue;
            }
            TimePoint due;
            ClockTarget target;
            Block block;
            table.takeDue(realNow, due, target, block);
            lock.unlock();
            target.submit(std::move(block));
            target = ClockTarget();
            lock.lock();
        }
    }

    std::shared_ptr<Table> table_ = std::make_shared<Table>();
    std::once_flag started_;
};

std::mutex currentMutex;
std::shared_ptr<Clock> currentOverride;  // guarded by currentMutex
std::atomic<bool> hasOverride{false};

}  // namespace

std::shared_ptr<Clock> Clock::system() {
    // Leaked on purpose: its timer thread may still run while the process exits.
    static auto* const clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

std::shared_ptr<Clock> Clock::current() {
    if (hasOverride.load(std::memory_order_acquire)) {
        std::lock_guard lock(currentMutex);
        if (currentOverride) return currentOverride;
    }
    return system();
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
    if (clock == system()) clock = nullptr;
    std::shared_ptr<Clock> previous;
    {
        std::lock_guard lock(currentMutex);
        previous = std::exchange(currentOverride, std::move(clock));
        hasOverride.store(currentOverride != nullptr, std::memory_order_release);
    }
}

Date Date::now() {
    // Without an override the system clock answers directly: current() would copy a shared
    // pointer whose count every thread that reads the time (every logging thread) writes.
    if (!hasOverride.load(std::memory_order_acquire)) {
        static Clock* const systemClock = Clock::system().get();
        return systemClock->date();
    }
    return Clock::current()->date();
}

struct VirtualClock::Impl {
    std::shared_ptr<Table> table = std::make_shared<Table>();
    TimePoint now{std::chrono::hours(24)};  // guarded by table->mutex
    Date startDate;                         // guarded by table->mutex
    TimePoint startTime{std::chrono::hours(24)};
};

VirtualClock::VirtualClock(Date startDate) : impl_(std::make_shared<Impl>()) {
    impl_->startDate = startDate;
}

VirtualClock::~VirtualClock() = default;

Clock::TimePoint VirtualClock::now() const {
    std::lock_guard lock(impl_->table->mutex);
    return impl_->now;
}

Date VirtualClock::date() const {
    std::lock_guard lock(impl_->table->mutex);
    const auto elapsed = std::chrono::duration<double>(impl_->now - impl_->startTime).count();
    return impl_->startDate.byAddingTimeInterval(elapsed);
}

void VirtualClock::setDate(Date date) {
    std::lock_guard lock(impl_->table->mutex);
    impl_->startDate = date;
    impl_->startTime = impl_->now;
}

std::shared_ptr<Clock::Scheduled> VirtualClock::schedule(TimePoint due, ClockTarget target,
                                                         Block block) {
    return impl_->table->add(impl_->table, due, std::move(target), std::move(block));
}

std::size_t VirtualClock::pendingCount() const {
    std::lock_guard lock(impl_->table->mutex);
    return impl_->table->entries.size();
}

std::optional<Clock::TimePoint> VirtualClock::nextDueTime() const {
    std::lock_guard lock(impl_->table->mutex);
    if (impl_->table->entries.empty()) return std::nullopt;
    return impl_->table->entries.begin()->first.first;
}

namespace {

// True when advance() can wait for a block handed to this target without deadlocking.
bool canWaitFor(const ClockTarget& target) {
    if (target.loop()) return target.loop().isCurrent();
    const auto& queue = target.dispatchQueue();
    if (!queue) return false;
    // The main thread counts as holding the main queue, and runs it while it waits.
    if (queue == DispatchQueue::main()) return RunLoop::isMainThread();
    return !queue->isCurrent();
}

constexpr auto kDeliverySafetyNet = std::chrono::seconds(60);

}  // namespace

void VirtualClock::advance(Duration by) {
    Table& table = *impl_->table;
    TimePoint until;
    {
        std::lock_guard lock(table.mutex);
        until = impl_->now + by;
    }
    for (;;) {
        TimePoint due;
        ClockTarget target;
        Block block;
        {
            std::lock_guard lock(table.mutex);
            if (!table.takeDue(until, due, target, block)) {
                if (impl_->now < until) impl_->now = until;
                return;
            }
            if (impl_->now < due) impl_->now = due;
        }
        if (!canWaitFor(target)) {
            target.submit(std::move(block));
            continue;
        }
        RunLoop& here = RunLoop::current();
        auto done = std::make_shared<std::atomic<bool>>(false);
        target.submit([block = std::move(block), done, wake = here.handle()] {
            if (block) block();
            done->store(true);
            wake.post([] {});
        });
        if (!here.runUntil([&] { return done->load(); }, kDeliverySafetyNet)) {
            std::fprintf(stderr, "pf::VirtualClock: a due block did not finish; going on\n");
        }
    }
}

ScopedClock::ScopedClock(std::shared_ptr<Clock> clock) : previous_(Clock::current()) {
    Clock::setCurrent(std::move(clock));
}

ScopedClock::~ScopedClock() { Clock::setCurrent(std::move(previous_)); }

}  // namespace pf
