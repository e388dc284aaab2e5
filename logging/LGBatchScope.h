#pragma once

// Lets a logger put work off to the end of the hub's current hand-over of records on this
// thread: the hub opens a scope around the records it hands a logger in one go, and a logger
// that gathers output asks to write it when the scope closes. Internal to the framework.

#include <functional>
#include <vector>

class LGBatchScope {
public:
    LGBatchScope();
    // Runs the blocks put off to it, in order.
    ~LGBatchScope();
    LGBatchScope(const LGBatchScope&) = delete;
    LGBatchScope& operator=(const LGBatchScope&) = delete;

    // Runs `block` when the innermost open scope of this thread closes; false, running
    // nothing, when no scope is open (the caller then does the work itself).
    static bool deferToEnd(std::function<void()> block);

private:
    LGBatchScope* outer_;
    std::vector<std::function<void()>> deferred_;
};
