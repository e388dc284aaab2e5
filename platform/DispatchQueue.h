#pragma once

// Queues of blocks, as the platform's dispatch queues: the main queue (the main
// run loop), global concurrent queues by priority (a shared thread pool) and
// serial queues with a label. A queue knows when code runs on it, and carries
// queue-specific data. Shared; every member may be called from any thread.
//
// Example:
//   auto queue = pf::DispatchQueue::createSerial("com.example.work");
//   queue->async([] { work(); });
//   pf::DispatchQueue::main()->async([] { report(); });

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace pf {

enum class QueuePriority { High, Default, Low, Background };

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    using Block = std::function<void()>;

    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;
    virtual ~DispatchQueue() = default;

    // The queue served by the main run loop (pf::RunLoop::main()).
    static std::shared_ptr<DispatchQueue> main();
    // The process-wide concurrent queue of that priority.
    static std::shared_ptr<DispatchQueue> global(QueuePriority priority = QueuePriority::Default);
    // A new serial queue: blocks run one at a time, in submission order, on pool threads.
    static std::shared_ptr<DispatchQueue> createSerial(std::string label);
    // The queue whose block the calling thread is running (innermost sync included), or null.
    // The main thread counts as on the main queue even outside a block.
    static std::shared_ptr<DispatchQueue> current();
    // The label of current(), or null, without taking a reference to the queue: for paths that
    // run per record. Valid while the calling code runs on that queue.
    static const std::string* currentLabel();

    const std::string& label() const { return label_; }
    bool isSerial() const { return serial_; }
    // True when the calling thread runs a block of this queue (also inside a nested sync).
    bool isCurrent() const;

    // Submits a block and returns at once. A serial queue's pending blocks keep it alive.
    virtual void async(Block block) = 0;
    // Runs the block on this queue and returns after it ran. A sync onto a serial queue that
    // the calling thread already holds (directly or through nested syncs) would deadlock:
    // it aborts the process with a message naming the queue instead.
    virtual void sync(Block block) = 0;
    // Submits a block after a delay measured on pf::Clock (virtual in tests).
    void after(std::chrono::nanoseconds delay, Block block);

    // Queue-specific data, as dispatch_queue_set_specific / dispatch_get_specific.
    void setSpecific(const void* key, std::shared_ptr<void> value);
    std::shared_ptr<void> getSpecific(const void* key) const;
    // The data under key of the current queue (see current()), or null.
    static std::shared_ptr<void> getCurrentSpecific(const void* key);

protected:
    DispatchQueue(std::string label, bool serial);

private:
    struct SpecificTable;
    std::string label_;
    bool serial_;
    std::shared_ptr<SpecificTable> specifics_;
};

}  // namespace pf
