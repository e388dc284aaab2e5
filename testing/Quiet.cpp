#include "testing/Quiet.h"

#include <vector>

#include "platform/InFlight.h"
#include "platform/RunLoop.h"
#include "testing/FakeServer.h"

namespace kxtest {

bool waitForQuiet(std::initializer_list<const FakeServer*> peers,
                  std::chrono::milliseconds timeout) {
    const std::vector<const FakeServer*> servers(peers);
    auto& loop = pf::RunLoop::main();
    const auto busyElsewhere = [&] {
        if (pf::urlSessionTasksInFlight() > 0 || pf::dispatchBlocksInFlight() > 0) return true;
        for (const FakeServer* server : servers) {
            if (server->answering() > 0) return true;
        }
        return false;
    };
    // Work elsewhere posts to the main run loop before it stops counting as in flight, so once
    // nothing is in flight, one pass that finds nothing to run on the main loop proves quiet.
    return loop.runUntil([&] { return !busyElsewhere() && loop.runPending() == 0; }, timeout);
}

}  // namespace kxtest
