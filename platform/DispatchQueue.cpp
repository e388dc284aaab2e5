#include "platform/DispatchQueue.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/InFlight.h"
#include "platform/RunLoop.h"

namespace pf {

struct DispatchQueue::SpecificTable {
    mutable std::mutex mutex;
    std::map<const void*, std::shared_ptr<void>> values;  // guarded by mutex
};

namespace {

// The queues whose blocks this thread is running, innermost last; a sync pushes its target.
// Raw pointers: whoever runs a block keeps its queue alive meanwhile.
thread_local std::vector<DispatchQueue*> runningQueues;

class QueueScope {
public:
    explicit QueueScope(DispatchQueue* queue) { runningQueues.push_back(queue); }
    ~QueueScope() { runningQueues.pop_back(); }
    QueueScope(const QueueScope&) = delete;
    QueueScope& operator=(const QueueScope&) = delete;
};

bool threadRuns(const DispatchQueue* queue) {
    return std::find(runningQueues.begin(), runningQueues.end(), queue) != runningQueues.end();
}

[[noreturn]] void abortSyncDeadlock(const std::string& label) {
    std::fprintf(stderr,
                 "pf::DispatchQueue: sync onto queue \"%s\", which the calling thread already "
                 "holds, would deadlock\n",
                 label.c_str());
    std::fflush(stderr);
    std::abort();
}

// One pool for every global and serial queue. It keeps one thread per core and grows
// while all threads are busy (blocks that wait on each other must not starve), dropping
// the extra threads again once they idle.
class ThreadPool {
public:
    ThreadPool()
        : baseThreads_(std::max(2u, std::thread::hardware_concurrency())),
          maxThreads_(std::max(64u, 4 * baseThreads_)) {}

    void submit(QueuePriority priority, std::function<void()> task) {
        bool spawn = false;
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            tasks_[static_cast<std::size_t>(priority)].push_back(std::move(task));
            ++queued_;
            inFlight_.fetch_add(1);
            if (queued_ > idle_ && threads_ < maxThreads_) {
                ++threads_;
                spawn = true;
            }
            wake = idle_ > 0;
        }
        // Outside the lock: a woken worker would otherwise block on it straight away.
        if (spawn) std::thread([this] { work(); }).detach();
        if (wake) wake_.notify_one();
    }

    std::size_t inFlight() const { return inFlight_.load(); }

private:
    static constexpr auto kIdleExit = std::chrono::seconds(10);

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (queued_ > 0) {
                std::function<void()> task = takeNext();
                lock.unlock();
                task();
                task = nullptr;  // its captures may be heavy; drop them before locking
                inFlight_.fetch_sub(1);
                lock.lock();
                continue;
            }
            ++idle_;
            bool woken = true;
            if (threads_ > baseThreads_) {
                woken = wake_.wait_for(lock, kIdleExit, [this] { return queued_ > 0; });
            } else {
                wake_.wait(lock, [this] { return queued_ > 0; });
            }
            --idle_;
            if (!woken) {
                --threads_;
                return;
            }
        }
    }

    std::function<void()> takeNext() {
        for (auto& tasks : tasks_) {
            if (tasks.empty()) continue;
            auto task = std::move(tasks.front());
            tasks.pop_front();
            --queued_;
            return task;
        }
        assert(false && "queued_ out of step with the task lists");
        return [] {};
    }

    const unsigned baseThreads_;
    const unsigned maxThreads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::array<std::deque<std::function<void()>>, 4> tasks_;  // by priority; guarded by mutex_
    std::size_t queued_ = 0;                                  // guarded by mutex_
    unsigned threads_ = 0;                                    // guarded by mutex_
    unsigned idle_ = 0;                                       // guarded by mutex_
    std::atomic<std::size_t> inFlight_{0};                    // queued or running
};

ThreadPool& pool() {
    // Leaked on purpose: detached workers may run while the process exits.
    static ThreadPool* const instance = new ThreadPool();
    return *instance;
}

class MainQueue final : public DispatchQueue {
public:
    MainQueue() : DispatchQueue("com.apple.main-thread", true) {}

    void async(Block block) override {
        RunLoop::main().post([this, block = std::move(block)] {
            QueueScope scope(this);  // the main queue lives as long as the process
            block();
        });
    }

    void sync(Block block) override {
        if (RunLoop::isMainThread() || threadRuns(this)) abortSyncDeadlock(label());
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        RunLoop::main().post([&] {
            {
                QueueScope scope(this);
                block();
            }
            std::lock_guard lock(mutex);
            done = true;
            cv.notify_one();  // under the lock: the waiter's stack goes once it sees done
        });
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return done; });
    }
};

class GlobalQueue final : public DispatchQueue {
public:
    GlobalQueue(std::string label, QueuePriority priority)
        : DispatchQueue(std::move(label), false), priority_(priority) {}

    void async(Block block) override {
        pool().submit(priority_, [this, block = std::move(block)] {
            QueueScope scope(this);  // global queues live as long as the process
            block();
        });
    }

    void sync(Block block) override {
        QueueScope scope(this);
        block();
    }

private:
    const QueuePriority priority_;
};

// A serial queue holds its exclusivity while a pool thread drains it or a sync caller runs
// a block on its own thread; a sync waits in line as a ticket among the async blocks.
class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label) : DispatchQueue(std::move(label), true) {}

    void async(Block block) override {
        bool start = false;
        {
            std::lock_guard lock(mutex_);
            items_.push_back(Item{std::move(block), nullptr});
            start = !busy_;
            busy_ = true;
        }
        if (start) scheduleDrain();
    }

    void sync(Block block) override {
        if (threadRuns(this)) abortSyncDeadlock(label());
        std::shared_ptr<Ticket> ticket;
        {
            std::lock_guard lock(mutex_);
            if (busy_) {
                ticket = std::make_shared<Ticket>();
                items_.push_back(Item{nullptr, ticket});
            } else {
                busy_ = true;
            }
        }
        if (ticket) {
            std::unique_lock lock(ticket->mutex);
            ticket->granted.wait(lock, [&] { return ticket->isGranted; });
        }
        {
            QueueScope scope(this);
            block();
        }
        release();
    }

private:
    struct Ticket {
        std::mutex mutex;
        std::condition_variable granted;
        bool isGranted = false;  // guarded by mutex
    };
    struct Item {
        Block block;
        std::shared_ptr<Ticket> ticket;  // set for a waiting sync
    };

    void scheduleDrain() {
        // The drain owns the queue, so blocks queued on a dropped queue still run.
        auto self = std::static_pointer_cast<SerialQueue>(shared_from_this());
        pool().submit(QueuePriority::Default, [self = std::move(self)] { self->drain(); });
    }

    void drain() {
        for (;;) {
            Item item;
            {
                std::lock_guard lock(mutex_);
                if (items_.empty()) {
                    busy_ = false;
                    return;
                }
                item = std::move(items_.front());
                items_.pop_front();
            }
            if (item.ticket) {
                // The queue passes to the sync caller, which resumes draining when done.
                std::lock_guard lock(item.ticket->mutex);
                item.ticket->isGranted = true;
                item.ticket->granted.notify_one();
                return;
            }
            QueueScope scope(this);
            item.block();
        }
    }

    void release() {
        {
            std::lock_guard lock(mutex_);
            if (items_.empty()) {
                busy_ = false;
                return;
            }
        }
        scheduleDrain();
    }

    std::mutex mutex_;
    std::deque<Item> items_;  // guarded by mutex_
    bool busy_ = false;       // guarded by mutex_: a drain or a sync holds the queue
};

}  // namespace

std::size_t dispatchBlocksInFlight() { return pool().inFlight(); }

DispatchQueue::DispatchQueue(std::string label, bool serial)
    : label_(std::move(label)), serial_(serial), specifics_(std::make_shared<SpecificTable>()) {}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static auto* const queue = new std::shared_ptr<DispatchQueue>(std::make_shared<MainQueue>());
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(QueuePriority priority) {
    static auto* const queues = new std::array<std::shared_ptr<DispatchQueue>, 4>{
        std::make_shared<GlobalQueue>("com.apple.root.high-priority", QueuePriority::High),
        std::make_shared<GlobalQueue>("com.apple.root.default-priority", QueuePriority::Default),
        std::make_shared<GlobalQueue>("com.apple.root.low-priority", QueuePriority::Low),
        std::make_shared<GlobalQueue>("com.apple.root.background-priority",
                                      QueuePriority::Background),
    };
    return (*queues)[static_cast<std::size_t>(priority)];
}

std::shared_ptr<DispatchQueue> DispatchQueue::createSerial(std::string label) {
    return std::make_shared<SerialQueue>(std::move(label));
}

namespace {

// The queue whose block runs on this thread; on the main thread outside any block, the main
// queue. No reference is taken, so hot paths can ask.
DispatchQueue* currentQueue() {
    if (!runningQueues.empty()) return runningQueues.back();
    if (RunLoop::isMainThread()) {
        static DispatchQueue* const mainQueue = DispatchQueue::main().get();  // it stays
        return mainQueue;
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<DispatchQueue> DispatchQueue::current() {
    DispatchQueue* queue = currentQueue();
    return queue ? queue->shared_from_this() : nullptr;
}

const std::string* DispatchQueue::currentLabel() {
    const DispatchQueue* queue = currentQueue();
    return queue ? &queue->label() : nullptr;
}

bool DispatchQueue::isCurrent() const {
    if (threadRuns(this)) return true;
    // The main thread drains the main queue, so it counts as on it.
    return RunLoop::isMainThread() && this == main().get();
}

void DispatchQueue::after(std::chrono::nanoseconds delay, Block block) {
    auto clock = Clock::current();
    clock->schedule(clock->now() + delay, ClockTarget::queue(shared_from_this()), std::move(block));
}

void DispatchQueue::setSpecific(const void* key, std::shared_ptr<void> value) {
    std::shared_ptr<void> previous;  // released after unlocking
    std::lock_guard lock(specifics_->mutex);
    auto& slot = specifics_->values[key];
    previous = std::exchange(slot, std::move(value));
    if (!slot) specifics_->values.erase(key);
}

std::shared_ptr<void> DispatchQueue::getSpecific(const void* key) const {
    std::lock_guard lock(specifics_->mutex);
    auto found = specifics_->values.find(key);
    return found == specifics_->values.end() ? nullptr : found->second;
}

std::shared_ptr<void> DispatchQueue::getCurrentSpecific(const void* key) {
    auto queue = current();
    return queue ? queue->getSpecific(key) : nullptr;
}

}  // namespace pf
