#pragma once

// A run loop on Asio: one per thread that needs one. It runs posted blocks, timers
// and file-descriptor sources of its thread. The main run loop serves the main
// queue; a host program runs it with run(), a test pumps it with runUntil().
//
// Example:
//   pf::DispatchQueue::main()->async([&] { done = true; });
//   pf::RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(5));

#include <chrono>
#include <functional>
#include <memory>

namespace asio {
class io_context;
}

namespace pf {

struct RunLoopCore;

class RunLoop {
public:
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;
    ~RunLoop();

    // The run loop of the process's main thread (the thread the process started on), whichever
    // thread first asks for it.
    static RunLoop& main();
    // The calling thread's run loop, created on first use.
    static RunLoop& current();
    // True on the process's main thread (the one main() belongs to).
    static bool isMainThread();

    // Queues a block to run on this loop's thread; callable from any thread.
    void post(std::function<void()> block);
    // Runs until stop(); only on the loop's own thread.
    void run();
    // Makes run() return after the block it is running; callable from any thread.
    void stop();
    // Runs the loop until the predicate holds (checked after each handler, and every few
    // milliseconds while idle, for flags set by other threads) or the real-time timeout
    // passes; returns the predicate's last answer. Only on the loop's own thread.
    bool runUntil(const std::function<bool()>& predicate, std::chrono::nanoseconds timeout);
    // Runs whatever is ready now without waiting; returns the number of handlers run.
    std::size_t runPending();

    // The Asio context, for sockets and timers bound to this loop.
    asio::io_context& context();

    // True when called on the thread that runs this loop.
    bool isCurrent() const;

    // A block waiting for its time on a loop. cancel() makes sure it does not run any more and
    // drops it (and what it holds) at once; a block already due and handed to the loop still
    // runs. Thread-safe.
    class TimedBlock {
    public:
        virtual ~TimedBlock() = default;
        virtual void cancel() = 0;
        virtual bool isPending() const = 0;
    };

    // A copyable reference to a loop that stays safe to use after the loop's thread has ended
    // (blocks posted then are dropped without running). Timers and the clock keep these.
    class Handle {
    public:
        Handle() = default;
        void post(std::function<void()> block) const;
        bool isCurrent() const;
        explicit operator bool() const { return core_ != nullptr; }

        // Runs the block on the loop's thread once the steady clock reaches due (soon, when it
        // has passed), timed by the loop's own wait: no other thread wakes for it. Blocks due
        // at the same time run in the order they were posted. Callable from any thread; a
        // block for a loop whose thread has ended is dropped at once.
        std::shared_ptr<TimedBlock> postAt(std::chrono::steady_clock::time_point due,
                                           std::function<void()> block) const;
        friend bool operator==(const Handle& a, const Handle& b) { return a.core_ == b.core_; }

    private:
        friend class RunLoop;
        std::shared_ptr<RunLoopCore> core_;
    };
    Handle handle() const;

    // Watches a file descriptor (not owned) on a loop: calls the block on the loop's thread
    // whenever the descriptor is readable (or writable), until the source is destroyed.
    // Create and destroy it on the loop's thread; after destruction the block is never called.
    class FdSource {
    public:
        enum class Event { Readable, Writable };

        FdSource(RunLoop& loop, int fd, Event event, std::function<void()> block);
        FdSource(const FdSource&) = delete;
        FdSource& operator=(const FdSource&) = delete;
        ~FdSource();

    private:
        struct State;
        std::shared_ptr<State> state_;
    };

private:
    RunLoop();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pf
