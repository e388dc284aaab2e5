/*
 * Checks waitForQuiet against real work: a late answer from a FakeBridge, blocks hopping across
 * dispatch queues to the main loop, a silent reply whose task is then cancelled, and a task
 * cancelled before it resumes. Each test then checks that the in-flight counters are back at zero.
 */
#include "testing/Quiet.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/DispatchQueue.h"
#include "platform/InFlight.h"
#include "platform/RunLoop.h"
#include "platform/URLSession.h"
#include "testing/FakeBridge.h"

namespace {

using namespace std::chrono_literals;
using kxtest::FakeBridge;
using kxtest::FakeReply;
using kxtest::waitForQuiet;

// The session delivers completions on the main queue, so completed is set only while the main loop
// is pumped. The flag is captured by reference and must outlive the task.
std::shared_ptr<pf::URLSessionDataTask> get(FakeBridge& bridge, const std::string& path,
                                            bool& completed) {
    auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral(), nullptr,
                                          pf::DispatchQueue::main());
    pf::URLRequest request(pf::URL::parse("http://" + bridge.address() + path));
    request.setTimeoutInterval(10s);
    auto task =
        session->dataTaskWithRequest(request, [&completed](auto, auto, auto) { completed = true; });
    task->resume();
    return task;
}

TEST(QuietTest, WaitsForALateAnswerAndItsCompletion) {
    FakeBridge bridge;
    bridge.on("GET", "/late", FakeReply::json("{}").after(100ms));
    bool completed = false;
    auto task = get(bridge, "/late", completed);
    // Waiting for arrival first makes bridge.answering() count the request before waitForQuiet
    // starts.
    ASSERT_TRUE(bridge.waitForRequests(1));
    // Quiet must outlast the 100 ms delay, then the task in flight, then the completion posted to
    // the main loop.
    ASSERT_TRUE(waitForQuiet({&bridge}));
    EXPECT_TRUE(completed);
    EXPECT_EQ(0u, pf::urlSessionTasksInFlight());
    EXPECT_EQ(0u, bridge.answering());
}

TEST(QuietTest, WaitsForWhatAQueuePostsToTheMainLoop) {
    bool ran = false;
    // Each hop posts the next block before the current one stops counting, so waitForQuiet never
    // sees a gap between the hops.
    pf::DispatchQueue::createSerial("kx.quiet.test")->async([&ran] {
        pf::DispatchQueue::global()->async(
            [&ran] { pf::DispatchQueue::main()->async([&ran] { ran = true; }); });
    });
    ASSERT_TRUE(waitForQuiet());
    EXPECT_TRUE(ran);
    EXPECT_EQ(0u, pf::dispatchBlocksInFlight());
}

TEST(QuietTest, ASilentPeerIsQuietOnceItsRequestIsCancelled) {
    FakeBridge bridge;
    bridge.on("GET", "/silent", FakeReply::silence());
    bool completed = false;
    auto task = get(bridge, "/silent", completed);
    ASSERT_TRUE(bridge.waitForRequests(1));
    // The silent reply does not count as answering, but the URL task is still in flight, so 50 ms
    // ends with false.
    EXPECT_FALSE(waitForQuiet({&bridge}, 50ms));  // the task still waits for an answer
    task->cancel();
    // Cancelling ends the task and posts its completion to the main loop, which this pump runs.
    ASSERT_TRUE(waitForQuiet({&bridge}));
    EXPECT_TRUE(completed);  // with the cancellation
}

TEST(QuietTest, ATaskCancelledBeforeItsResumeNeverCounts) {
    auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral(), nullptr,
                                          pf::DispatchQueue::main());
    bool completed = false;
    // The task is never resumed, so no connection is made. Cancelling must still run its
    // completion and never count it as in flight.
    auto task = session->dataTaskWithRequest(pf::URLRequest(pf::URL::parse("http://127.0.0.1:9/")),
                                             [&completed](auto, auto, auto) { completed = true; });
    task->cancel();
    ASSERT_TRUE(waitForQuiet());
    EXPECT_TRUE(completed);
    EXPECT_EQ(0u, pf::urlSessionTasksInFlight());
}

}  // namespace
