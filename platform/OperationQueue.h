#pragma once

// Operations and the queues that run them, as the platform's operation queues: an operation
// is a block that runs once, after the operations it depends on have finished, unless it is
// cancelled first (then it finishes without running). A queue runs its ready operations in
// the order they were added, at most maxConcurrentOperationCount at a time, on threads of its
// own; it starts threads as operations need them and joins them when it is destroyed, after
// every operation it holds has finished. Everything here may be called from any thread.
//
// Example:
//   pf::OperationQueue queue;
//   queue.setMaxConcurrentOperationCount(60);
//   auto last = pf::Operation::create([] { report(); });
//   for (auto& address : addresses) {
//       auto probe = pf::Operation::create([address] { probe(address); });
//       last->addDependency(probe);
//       queue.addOperation(probe);
//   }
//   queue.addOperation(last);

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pf {

class Operation : public std::enable_shared_from_this<Operation> {
    struct Passkey {};

public:
    using Block = std::function<void()>;

    // A block operation.
    static std::shared_ptr<Operation> create(Block block);
    Operation(Passkey, Block block);
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Makes this operation wait until `other` has finished. Add dependencies before the
    // operation is added to a queue. Cycles are the caller's fault: they never become ready.
    void addDependency(std::shared_ptr<Operation> other);
    std::vector<std::shared_ptr<Operation>> dependencies() const;

    // Asks the operation not to run; one that is running goes on (its block may look at
    // isCancelled). A cancelled operation still finishes, so that its dependents can run.
    void cancel();
    bool isCancelled() const { return cancelled_; }
    bool isExecuting() const { return executing_; }
    bool isFinished() const { return finished_; }
    // Every dependency has finished.
    bool isReady() const;

    // Blocks until the operation has finished. Not from inside its own block.
    void waitUntilFinished();

private:
    friend class OperationQueue;
    // Runs the block unless cancelled, then finishes; once only.
    void start();
    // Calls the block when the operation finishes (at once when it has).
    void whenFinished(std::function<void()> block);

    mutable std::mutex mutex_;
    std::condition_variable finishedChanged_;
    Block block_;                                           // taken by start()
    std::vector<std::shared_ptr<Operation>> dependencies_;  // guarded by mutex_
    std::vector<std::function<void()>> finishObservers_;    // guarded by mutex_
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    bool started_ = false;  // guarded by mutex_
};

class OperationQueue {
public:
    // The limit of a new queue: the number of cores.
    static int defaultMaxConcurrentOperationCount();

    OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;
    // Waits for every operation added to finish, then joins the threads. Destroyed from one
    // of its own operations, it lets its threads finish the work and end on their own.
    ~OperationQueue();

    int maxConcurrentOperationCount() const;
    // Values below 1 mean 1.
    void setMaxConcurrentOperationCount(int count);

    // Queues an operation (once: one already queued or finished is ignored).
    void addOperation(std::shared_ptr<Operation> operation);
    void addOperations(const std::vector<std::shared_ptr<Operation>>& operations,
                       bool waitUntilFinished);
    void addOperationWithBlock(Operation::Block block);

    // Operations added and not yet finished.
    std::size_t operationCount() const;
    // Cancels every operation not yet finished.
    void cancelAllOperations();
    // Blocks until every operation added so far has finished. Not from one of its operations.
    void waitUntilAllOperationsAreFinished();

    // Diagnostics: threads started so far, and the most operations that ever ran at once.
    std::size_t threadCount() const;
    std::size_t peakConcurrentOperationCount() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pf
