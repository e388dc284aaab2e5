#pragma once

// A group of blocks to wait for, as dispatch groups: enter() and leave() count work in
// flight; notify() submits a block once the count falls to zero; wait() blocks until then.
// Every member may be called from any thread; copies are not allowed, but blocks submitted
// through the group keep its state alive on their own.
//
// Example:
//   pf::DispatchGroup group;
//   group.async(pf::DispatchQueue::global(), [] { work(); });
//   group.notify(pf::DispatchQueue::main(), [] { allDone(); });

#include <chrono>
#include <functional>
#include <memory>

namespace pf {

class DispatchQueue;

class DispatchGroup {
public:
    using Block = std::function<void()>;

    DispatchGroup();
    DispatchGroup(const DispatchGroup&) = delete;
    DispatchGroup& operator=(const DispatchGroup&) = delete;
    ~DispatchGroup();

    // Counts one more piece of work in flight.
    void enter();
    // Ends one piece of work; more leave() than enter() calls abort the process.
    void leave();
    // Submits the block to the queue once nothing is in flight (at once when nothing is).
    void notify(std::shared_ptr<DispatchQueue> queue, Block block);
    // Submits the block to the queue as a member of the group.
    void async(std::shared_ptr<DispatchQueue> queue, Block block);
    // Blocks until nothing is in flight.
    void wait();
    // The same, giving up after the real-time timeout; true when the group emptied.
    [[nodiscard]] bool waitFor(std::chrono::nanoseconds timeout);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pf
