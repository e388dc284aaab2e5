/*
 * Runs Operation objects on a pool of threads that grows on demand up to the concurrency limit. An
 * Operation runs its block at most once through start, then marks itself finished, wakes waiters
 * and calls finish observers; the queue relies on this to learn when dependents become ready. The
 * queue's State holds waiting and executing operations. dispatch counts how many could start now
 * and wakes or creates threads, and each thread in work repeatedly takes the first ready waiting
 * operation. Worker threads hold the State, so it outlives the OperationQueue, and they exit only
 * once stopping is set and nothing waits.
 */
#include "platform/OperationQueue.h"

#include <algorithm>
#include <cassert>
#include <deque>
#include <thread>

namespace pf {

std::shared_ptr<Operation> Operation::create(Block block) {
    return std::make_shared<Operation>(Passkey{}, std::move(block));
}

Operation::Operation(Passkey, Block block) : block_(std::move(block)) {}

void Operation::addDependency(std::shared_ptr<Operation> other) {
    // Null and self dependencies are ignored, since a self dependency would never become ready;
    // duplicates are kept.
    if (!other || other.get() == this) return;
    std::lock_guard lock(mutex_);
    dependencies_.push_back(std::move(other));
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
    std::lock_guard lock(mutex_);
    return dependencies_;
}

// Only sets the flag: a block already running continues, and one not yet started is skipped by
// start.
void Operation::cancel() { cancelled_ = true; }

bool Operation::isReady() const {
    std::lock_guard lock(mutex_);
    // An operation without dependencies is ready at once.
    return std::all_of(dependencies_.begin(), dependencies_.end(),
                       [](const auto& d) { return d->isFinished(); });
}

void Operation::waitUntilFinished() {
    std::unique_lock lock(mutex_);
    finishedChanged_.wait(lock, [&] { return finished_.load(); });
}

void Operation::start() {
    Block block;
    {
        std::lock_guard lock(mutex_);
        // A second start from any thread returns at once, without waiting for the first to finish.
        if (started_) return;
        started_ = true;
        // Moved out so the block runs and is destroyed once, outside the lock.
        block = std::move(block_);
    }
    // A cancelled operation still finishes, so its dependents and waiters are released even though
    // its block never runs.
    if (!cancelled_ && block) {
        executing_ = true;
        block();
        executing_ = false;
    }
    block = nullptr;  // what the block holds goes before dependents learn of the end
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        observers.swap(finishObservers_);
        // With the list cleared, isReady answers true, and the finished operation no longer keeps
        // its dependencies alive.
        dependencies_.clear();
    }
    finishedChanged_.notify_all();
    // Observers run on the thread that ran start, after the lock is released, so they may lock a
    // queue's mutex.
    for (auto& observer : observers) observer();
}

void Operation::whenFinished(std::function<void()> block) {
    {
        std::lock_guard lock(mutex_);
        if (!finished_) {
            finishObservers_.push_back(std::move(block));
            return;
        }
    }
    // A block registered after the end runs at once on the calling thread.
    block();
}

struct OperationQueue::State : std::enable_shared_from_this<State> {
    mutable std::mutex mutex;
    std::condition_variable workAvailable;  // ready work, or stopping
    std::condition_variable allFinished;
    // An operation moves from waiting to executing when a thread takes it; executing lets
    // cancelAllOperations reach running operations.
    std::deque<std::shared_ptr<Operation>> waiting;            // guarded by mutex; in order added
    std::vector<std::shared_ptr<Operation>> executing;         // guarded by mutex
    std::size_t running = 0;                                   // guarded by mutex
    // Threads not running an operation, including new ones not yet inside work; dispatch compares
    // this with the startable count to avoid creating extra threads.
    std::size_t idleThreads = 0;                               // guarded by mutex
    std::size_t peakRunning = 0;                               // guarded by mutex
    int maxConcurrent = defaultMaxConcurrentOperationCount();  // guarded by mutex
    bool stopping = false;                                     // guarded by mutex
    std::vector<std::thread> threads;                          // guarded by mutex
    std::vector<std::thread::id> threadIds;                    // guarded by mutex

    // The first waiting operation whose dependencies have finished. Under mutex.
    std::deque<std::shared_ptr<Operation>>::iterator firstReady() {
        return std::find_if(waiting.begin(), waiting.end(),
                            [](const auto& operation) { return operation->isReady(); });
    }

    bool canStartOne() {
        return running < static_cast<std::size_t>(maxConcurrent) && firstReady() != waiting.end();
    }

    // Wakes or adds a thread for each operation that could start now. Under mutex.
    void dispatch() {
        std::size_t startable = 0;
        // Example: maxConcurrent 4 with 3 running gives room 1, so only one counts however many
        // are ready; when running exceeds a lowered limit, room is 0.
        const std::size_t room = static_cast<std::size_t>(maxConcurrent) -
                                 std::min(running, static_cast<std::size_t>(maxConcurrent));
        for (const auto& operation : waiting) {
            if (startable == room) break;
            if (operation->isReady()) ++startable;
        }
        if (startable == 0) return;
        workAvailable.notify_all();
        while (idleThreads < startable &&
               threads.size() < static_cast<std::size_t>(maxConcurrent)) {
            ++idleThreads;  // counts as idle until it looks for work
            threads.emplace_back([self = shared_from_this()] { self->work(); });
            threadIds.push_back(threads.back().get_id());
            --startable;
        }
    }

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            workAvailable.wait(lock,
                               [&] { return canStartOne() || (stopping && waiting.empty()); });
            if (!canStartOne()) break;  // stopping, and nothing is left to start
            // Among ready operations, the earliest added wins; blocked ones ahead of it stay where
            // they are.
            auto it = firstReady();
            auto operation = std::move(*it);
            waiting.erase(it);
            executing.push_back(operation);
            --idleThreads;
            ++running;
            peakRunning = std::max(peakRunning, running);
            lock.unlock();
            // Runs outside the mutex, so the block may add operations to this same queue.
            operation->start();
            lock.lock();
            executing.erase(std::find(executing.begin(), executing.end(), operation));
            // The queue's reference is dropped under the lock before the slot is counted as free.
            operation.reset();
            --running;
            ++idleThreads;
            dispatch();  // a freed slot, or dependents that became ready
            if (waiting.empty()) {
                // Fires only when nothing waits and nothing runs, matching the predicate in
                // waitUntilAllOperationsAreFinished.
                if (running == 0) allFinished.notify_all();
                if (stopping) workAvailable.notify_all();
            }
        }
        // The thread was counted as idle after its last operation and stops being counted when it
        // exits.
        --idleThreads;
    }

    bool onOwnThread() const {
        const auto me = std::this_thread::get_id();
        return std::find(threadIds.begin(), threadIds.end(), me) != threadIds.end();
    }
};

int OperationQueue::defaultMaxConcurrentOperationCount() {
    // hardware_concurrency returns 0 when the count is unknown; the limit is then 1.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

OperationQueue::OperationQueue() : state_(std::make_shared<State>()) {}

OperationQueue::~OperationQueue() {
    std::vector<std::thread> threads;
    {
        std::unique_lock lock(state_->mutex);
        state_->stopping = true;
        state_->workAvailable.notify_all();
        // Reached when an operation's block destroys the queue.
        if (state_->onOwnThread()) {
            // Joining our own thread would never end: the threads hold the state and finish
            // the queued work on their own.
            for (auto& thread : state_->threads) thread.detach();
            state_->threads.clear();
            return;
        }
        // Joined outside the lock; each thread first finishes every queued operation, because it
        // exits only when waiting is empty.
        threads.swap(state_->threads);
    }
    for (auto& thread : threads) thread.join();
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->maxConcurrent;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    std::lock_guard lock(state_->mutex);
    // Values below 1 become 1, so 0 or -3 both give 1; a raised limit lets more operations start
    // at once.
    state_->maxConcurrent = std::max(1, count);
    state_->dispatch();
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    addOperations({std::move(operation)}, false);
}

void OperationQueue::addOperations(const std::vector<std::shared_ptr<Operation>>& operations,
                                   bool waitUntilFinished) {
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& operation : operations) {
            // Null, finished, started and already waiting operations are skipped, so adding one
            // twice queues it once.
            if (!operation || operation->isFinished()) continue;
            {
                // The operation's mutex is taken while the queue's is held, here and through
                // isReady.
                std::lock_guard operationLock(operation->mutex_);
                if (operation->started_) continue;
            }
            if (std::find(state_->waiting.begin(), state_->waiting.end(), operation) !=
                state_->waiting.end()) {
                continue;
            }
            state_->waiting.push_back(operation);
        }
        state_->dispatch();
    }
    // A dependency finishing elsewhere (another queue, or unqueued) must wake this queue.
    std::weak_ptr<State> weak = state_;
    // Done for every non-null operation passed, including ones skipped above; an already finished
    // dependency calls the observer at once, which only dispatches again.
    for (const auto& operation : operations) {
        if (!operation) continue;
        for (const auto& dependency : operation->dependencies()) {
            dependency->whenFinished([weak] {
                // Weak, so observers left on other operations do not keep a destroyed queue's
                // state alive.
                if (auto state = weak.lock()) {
                    std::lock_guard lock(state->mutex);
                    state->dispatch();
                }
            });
        }
    }
    if (waitUntilFinished) {
        // Waits for every non-null operation passed, including ones skipped because they were
        // already started.
        for (const auto& operation : operations)
            if (operation) operation->waitUntilFinished();
    }
}

void OperationQueue::addOperationWithBlock(Operation::Block block) {
    addOperation(Operation::create(std::move(block)));
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(state_->mutex);
    // Cancelled operations stay counted until their start completes.
    return state_->waiting.size() + state_->running;
}

void OperationQueue::cancelAllOperations() {
    std::lock_guard lock(state_->mutex);
    // Cancelled operations stay queued; each still passes through start and finishes without
    // running its block.
    for (const auto& operation : state_->waiting) operation->cancel();
    for (const auto& operation : state_->executing) operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(state_->mutex);
    // Waiting from one of the queue's own threads would count that thread's running operation and
    // never return.
    assert(!state_->onOwnThread() && "waitUntilAllOperationsAreFinished from an own operation");
    state_->allFinished.wait(lock, [&] { return state_->waiting.empty() && state_->running == 0; });
}

std::size_t OperationQueue::threadCount() const {
    std::lock_guard lock(state_->mutex);
    // threadIds only grows, so this is the number of threads ever started by this queue.
    return state_->threadIds.size();
}

std::size_t OperationQueue::peakConcurrentOperationCount() const {
    std::lock_guard lock(state_->mutex);
    // The highest running count seen, updated each time a thread takes an operation.
    return state_->peakRunning;
}

}  // namespace pf
