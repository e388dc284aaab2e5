/*
 * Tests the notification centre's matching rules, userInfo handling, removal during and across
 * deliveries, queued observers, concurrent churn and tokens that outlive their centre. Most tests
 * check synchronous delivery by inspecting results right after post returns. The threaded tests
 * use semaphores and flags to fix the order of steps between threads.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/DispatchQueue.h"
#include "platform/RunLoop.h"
#include "platform/Semaphore.h"

namespace {

using namespace std::chrono_literals;

TEST(NotificationCenterTest, DeliversByNameAndSenderOnThePostingThread) {
    pf::NotificationCenter center;
    // Two distinct objects; only their addresses serve as sender identities.
    const int senderA = 0, senderB = 0;
    std::vector<std::string> got;
    auto observe = [&](std::string name, const void* object, std::string tag) {
        return center.addObserver(std::move(name), object, [&, tag](const pf::Notification& n) {
            got.push_back(tag + ":" + n.name);
        });
    };
    auto byName = observe("PING", nullptr, "name");
    auto bySender = observe("", &senderA, "senderA");
    auto both = observe("PING", &senderB, "pingB");
    auto everything = observe("", nullptr, "all");

    struct Case {
        std::string name;
        const void* object;
        std::vector<std::string> expected;
    };
    // Expected tags follow addition order: byName, bySender, both, everything. For PING from
    // senderA, bySender matches by object, while both is skipped because its object is senderB.
    const Case cases[] = {
        {"PING", nullptr, {"name:PING", "all:PING"}},
        {"PING", &senderA, {"name:PING", "senderA:PING", "all:PING"}},
        {"PING", &senderB, {"name:PING", "pingB:PING", "all:PING"}},
        {"PONG", &senderB, {"all:PONG"}},
        {"ping", nullptr, {"all:ping"}},  // names compare exactly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        got.clear();
        center.post(c.name, c.object);
        EXPECT_EQ(got, c.expected);  // already there: delivery is synchronous
    }
}

TEST(NotificationCenterTest, KeepsAbsentUserInfoApartFromEmpty) {
    pf::NotificationCenter center;
    std::vector<std::optional<pf::Dictionary>> got;
    auto token = center.addObserver("N", nullptr,
                                    [&](const pf::Notification& n) { got.push_back(n.userInfo); });
    // Three posts carry no userInfo, an empty dictionary and a one-entry dictionary; the first two
    // must stay distinguishable.
    center.post("N");
    center.post("N", nullptr, pf::Dictionary{});
    center.post("N", nullptr, pf::Dictionary{{"progressPercentage", pf::Value(12.5)}});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FALSE(got[0].has_value());
    ASSERT_TRUE(got[1].has_value());
    EXPECT_TRUE(got[1]->empty());
    ASSERT_TRUE(got[2].has_value());
    EXPECT_EQ(got[2]->at("progressPercentage").doubleValue(), 12.5);
}

TEST(NotificationCenterTest, ObserversRemovedDuringADeliveryAreNotCalledAfterwards) {
    pf::NotificationCenter center;
    std::vector<std::string> got;
    pf::NotificationCenter::ObserverToken second;
    pf::NotificationCenter::ObserverToken self;
    auto first = center.addObserver("N", nullptr, [&](const pf::Notification&) {
        got.push_back("first");
        second.reset();  // removes an observer later in this same delivery
    });
    second =
        center.addObserver("N", nullptr, [&](const pf::Notification&) { got.push_back("second"); });
    self = center.addObserver("N", nullptr, [&](const pf::Notification&) {
        got.push_back("self");
        self.reset();  // removes itself while running; its block finishes safely
    });
    center.post("N");
    center.post("N");
    // First post: the snapshot holds first, second and self; second is marked removed before its
    // turn, so it is skipped, and self runs and removes itself without waiting on its own thread.
    // The second post finds only first, giving first, self, first.
    EXPECT_EQ(got, (std::vector<std::string>{"first", "self", "first"}));
    EXPECT_FALSE(second);
    EXPECT_FALSE(self);
}

TEST(NotificationCenterTest, RemovalWaitsForADeliveryRunningOnAnotherThread) {
    pf::NotificationCenter center;
    pf::Semaphore entered(0), proceed(0);
    std::atomic<bool> finished{false};
    auto token = center.addObserver("N", nullptr, [&](const pf::Notification&) {
        entered.signal();
        proceed.wait();
        finished = true;
    });
    // The poster blocks inside the observer until proceed is signalled, so a delivery is running
    // on another thread when removal starts.
    std::thread poster([&] { center.post("N"); });
    entered.wait();
    std::atomic<bool> removing{false};
    bool finishedWhenRemoved = false;
    std::thread remover([&] {
        removing = true;
        token.reset();
        finishedWhenRemoved = finished;
    });
    while (!removing) std::this_thread::yield();
    proceed.signal();
    remover.join();
    poster.join();
    EXPECT_TRUE(finishedWhenRemoved);
}

TEST(NotificationCenterTest, ObserverWithAQueueRunsThereUnlessRemovedFirst) {
    pf::NotificationCenter center;
    auto queue = pf::DispatchQueue::createSerial("test.observer");
    pf::Semaphore hold(0);
    // Holds the serial queue so that the queued delivery cannot run before the test releases it.
    queue->async([&] { hold.wait(); });
    std::vector<std::string> got;  // on the queue only
    std::atomic<bool> offQueue{false};
    auto token = center.addObserver(
        "N", nullptr,
        [&](const pf::Notification& n) {
            if (!queue->isCurrent()) offQueue = true;
            got.push_back(n.name);
        },
        queue);
    center.post("N");
    hold.signal();
    // An empty sync block returns only after every earlier queued task, including the delivery,
    // has run.
    queue->sync([] {});
    EXPECT_FALSE(offQueue);
    EXPECT_EQ(got, (std::vector<std::string>{"N"}));

    queue->async([&] { hold.wait(); });
    center.post("N");  // waits on the queue behind the held block
    hold.signal();
    token.reset();  // may run before or after the queued delivery; never during it
    queue->sync([] {});
    // One delivery from the first post plus at most one from the second, depending on whether
    // reset came first.
    EXPECT_LE(got.size(), 2u);
}

// Observers come and go on several threads while others post. Each observer's block touches
// an object freed right after the observer is removed, so a late call shows up under the
// sanitizers.
TEST(NotificationCenterTest, AddRemoveAndPostFromManyThreads) {
    pf::NotificationCenter center;
    constexpr int kChurners = 4;
    constexpr int kPosters = 4;
    constexpr int kRounds = 300;
    std::atomic<bool> stop{false};
    std::atomic<long> delivered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kChurners; ++t) {
        threads.emplace_back([&, t] {
            // Seeded with the thread index, so each thread's choices repeat from run to run.
            std::mt19937 random(t);
            for (int round = 0; round < kRounds; ++round) {
                auto owned = std::make_unique<std::atomic<int>>(0);
                std::atomic<int>* target = owned.get();
                // Posters alternate between A and B by index; an observer named "" matches both,
                // while one named "A" matches only the odd-indexed posters.
                auto token = center.addObserver(random() % 2 ? "A" : "", nullptr,
                                                [target, &delivered](const pf::Notification&) {
                                                    ++*target;
                                                    ++delivered;
                                                });
                if (random() % 3 == 0) std::this_thread::yield();
                token.reset();
                owned.reset();  // any call after reset() would touch freed memory
            }
        });
    }
    for (int t = 0; t < kPosters; ++t) {
        threads.emplace_back([&, t] {
            while (!stop) center.post(t % 2 ? "A" : "B");
        });
    }
    // Churners are joined first so that posting continues for the whole churn; only then are the
    // posters stopped.
    for (int t = 0; t < kChurners; ++t) threads[t].join();
    stop = true;
    for (int t = kChurners; t < kChurners + kPosters; ++t) threads[t].join();
    // The count is only reported; the test's checking rests on the sanitizers.
    SUCCEED() << delivered << " deliveries";
}

TEST(NotificationCenterTest, DefaultCenterIsOnePerProcessAndTokensOutliveACenter) {
    EXPECT_EQ(&pf::NotificationCenter::defaultCenter(), &pf::NotificationCenter::defaultCenter());
    pf::NotificationCenter::ObserverToken token;
    {
        pf::NotificationCenter center;
        // The centre is destroyed while the token still refers to its State through a weak
        // pointer.
        token = center.addObserver("N", nullptr, [](const pf::Notification&) {});
    }
    token.reset();  // the centre is gone; nothing to do
}

}  // namespace
