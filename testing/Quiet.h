#pragma once

// Waits until nothing more can happen without the test's next step: the way to check that
// something did not happen (no late callback, no further request) without waiting out wall time.
//
// Quiet means, all at once: nothing ready on the main run loop, no block queued or running on a
// dispatch queue, no URL session task in flight (pf/InFlight.h), and none of the given peers
// answering a request (a silent reply does not count: it never answers). Timers wait for their
// time and do not count; on the virtual clock they wait for the test's advance().
//
// Example:
//   task->cancel();
//   ASSERT_TRUE(kxtest::waitForQuiet({&bridge}));
//   EXPECT_EQ(0, delegate->calls);

#include <chrono>
#include <initializer_list>

namespace kxtest {

class FakeServer;

// Pumps the main run loop (call it on the main thread) until the process is quiet; false when
// the timeout passes first, which a test should treat as a failure.
bool waitForQuiet(std::initializer_list<const FakeServer*> peers = {},
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace kxtest
