#pragma once

// Counts of work the process has started and not finished, for tests that wait until nothing
// more can happen (testing/Quiet.h) instead of waiting out wall time. Any thread.
//
// Example:
//   bool idle = pf::dispatchBlocksInFlight() == 0 && pf::urlSessionTasksInFlight() == 0;

#include <cstddef>

namespace pf {

// Blocks queued or running on the global and serial dispatch queues. The main queue's blocks
// are not counted: they wait on the main run loop. A block counts until it has returned and
// its captures are gone, so what it posted elsewhere is already queued when the count drops.
std::size_t dispatchBlocksInFlight();

// URL session data tasks from resume() until their completion has returned on the delegate
// queue (or the delivery was dropped). A task cancelled before it was resumed never counts.
std::size_t urlSessionTasksInFlight();

}  // namespace pf
