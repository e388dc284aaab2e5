/*
 * Exercises the manager through its one process-wide instance. The tests cover the fixed name
 * list, delivery of every name with its user info, the difference between absent and empty user
 * info, refusal of unlisted names, and deregistration by name or for all names, including from
 * inside a delivery. They also check that an observer held weakly is never called once destroyed,
 * even across threads. Since all tests share the manager, each either deregisters what it
 * registered or lets the object die, so later tests hear only their own observers.
 */
#include "sdk/BridgeResourcesCache/KXNotificationManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// An observer that records what reaches it.
class Listener {
public:
    // Guarded because posts run on the posting thread, which in the threaded tests is not the
    // test's own thread.
    void received(const pf::Notification& notification) {
        std::lock_guard lock(mutex_);
        notes_.push_back(notification);
    }
    // Returns a copy, so callers can inspect the notes without holding the lock.
    std::vector<pf::Notification> notes() {
        std::lock_guard lock(mutex_);
        return notes_;
    }
    std::size_t count() { return notes().size(); }

private:
    std::mutex mutex_;
    std::vector<pf::Notification> notes_;  // guarded by mutex_
};

// Ends its observations when destroyed, as the heartbeat does.
class SelfDeregistering : public Listener {
public:
    // `this` equals the address registered, because object.get() of the
    // shared_ptr<SelfDeregistering> is this same object.
    ~SelfDeregistering() {
        KXNotificationManager::defaultManager()->deregisterObjectForAllNotifications(this);
    }
};

// Checks both order and membership. The negative cases are a prefix, lower case, a trailing space,
// the empty string and an unknown name.
TEST(KXNotificationManagerTest, KnowsExactlyTheTwentySevenNames) {
    const char* const expected[] = {
        "LOCAL_CONNECTION_NOTIFICATION",
        "NO_LOCAL_CONNECTION_NOTIFICATION",
        "NO_LOCAL_BRIDGE_KNOWN_NOTIFICATION",
        "NO_LOCAL_AUTHENTICATION_NOTIFICATION",
        "HEARTBEAT_PARSE_ERROR_NOTIFICATION",
        "HEARTBEAT_MULTI_RESOURCE_NOT_SUPPORTED_NOTIFICATION",
        "LIGHTS_CACHE_UPDATED_NOTIFICATION",
        "GROUPS_CACHE_UPDATED_NOTIFICATION",
        "SCHEDULES_CACHE_UPDATED_NOTIFICATION",
        "SCENES_CACHE_UPDATED_NOTIFICATION",
        "SENSOR_CACHE_UPDATED_NOTIFICATION",
        "RULES_CACHE_UPDATED_NOTIFICATION",
        "BRIDGE_CONFIGURATION_CACHE_UPDATED_NOTIFICATION",
        "PUSHLINK_BUTTON_NOT_PRESSED_NOTIFICATION",
        "PUSHLINK_LOCAL_AUTHENTICATION_FAILED_NOTIFICATION",
        "PUSHLINK_LOCAL_AUTHENTICATION_SUCCESS_NOTIFICATION",
        "PUSHLINK_NO_LOCAL_BRIDGE_KNOWN_NOTIFICATION",
        "PUSHLINK_NO_LOCAL_CONNECTION_NOTIFICATION",
        "LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION",
        "PORTAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION",
        "PORTAL_CONNECTION_NOTIFICATION",
        "NO_PORTAL_CONNECTION_NOTIFICATION",
        "NO_PORTAL_BRIDGE_KNOWN_NOTIFICATION",
        "NO_PORTAL_TOKEN_KNOWN_NOTIFICATION",
        "PORTAL_AUTHENTICATION_FAILED_NOTIFICATION",
        "PORTAL_TOKEN_ACQUIRED_NOTIFICATION",
        "PORTAL_TOKEN_BRIDGE_MISMATCH_NOTIFICATION",
    };
    // Asserting the size first keeps the indexing below in range.
    ASSERT_EQ(std::size(expected), KXNotificationManager::kNotificationNames.size());
    auto manager = KXNotificationManager::defaultManager();
    // The singleton hands out the same shared_ptr on every call.
    EXPECT_EQ(manager, KXNotificationManager::defaultManager());
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i]);
        EXPECT_EQ(KXNotificationManager::kNotificationNames[i], expected[i]);
        EXPECT_TRUE(manager->isValidNotification(expected[i]));
    }
    for (const char* name : {"LOCAL_CONNECTION", "local_connection_notification",
                             "LOCAL_CONNECTION_NOTIFICATION ", "", "UNKNOWN_NOTIFICATION"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(manager->isValidNotification(name));
    }
}

// Each name gets its own listener, and `everything` listens to all 27. Post i carries index i, so
// LIGHTS_CACHE_UPDATED_NOTIFICATION, seventh in the list, must arrive with index 6.
TEST(KXNotificationManagerTest, DeliversEveryNameToItsObserversWithItsUserInfo) {
    auto manager = KXNotificationManager::defaultManager();
    std::map<std::string, std::shared_ptr<Listener>> listeners;
    auto everything = std::make_shared<Listener>();
    for (auto name : KXNotificationManager::kNotificationNames) {
        auto listener = std::make_shared<Listener>();
        ASSERT_TRUE(manager->registerObject(listener, &Listener::received, name));
        ASSERT_TRUE(manager->registerObject(everything, &Listener::received, name));
        listeners.emplace(name, listener);
    }
    std::int64_t index = 0;
    for (auto name : KXNotificationManager::kNotificationNames) {
        EXPECT_TRUE(manager->sendNotification(name, pf::Dictionary{{"index", pf::Value(index++)}}));
    }
    index = 0;
    for (auto name : KXNotificationManager::kNotificationNames) {
        SCOPED_TRACE(name);
        auto notes = listeners.at(std::string(name))->notes();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].name, name);
        // No sender was given, so the post carries a null object.
        EXPECT_EQ(notes[0].object, nullptr);
        ASSERT_TRUE(notes[0].userInfo);
        EXPECT_EQ(*notes[0].userInfo, (pf::Dictionary{{"index", pf::Value(index++)}}));
    }
    // One post per name reached `everything`, which makes 27.
    EXPECT_EQ(everything->count(), KXNotificationManager::kNotificationNames.size());
    manager->deregisterObjectForAllNotifications(everything.get());
    for (auto& [name, listener] : listeners) {
        manager->deregisterObjectForAllNotifications(listener.get());
    }
}

// Three posts in turn: the overload with no user info, an empty dictionary, and an explicit
// nullopt.
TEST(KXNotificationManagerTest, KeepsAbsentAndEmptyUserInfoApart) {
    auto manager = KXNotificationManager::defaultManager();
    auto listener = std::make_shared<Listener>();
    ASSERT_TRUE(
        manager->registerObject(listener, &Listener::received, PORTAL_TOKEN_ACQUIRED_NOTIFICATION));
    EXPECT_TRUE(manager->sendNotification(PORTAL_TOKEN_ACQUIRED_NOTIFICATION));
    EXPECT_TRUE(manager->sendNotification(PORTAL_TOKEN_ACQUIRED_NOTIFICATION, pf::Dictionary{}));
    EXPECT_TRUE(manager->sendNotification(PORTAL_TOKEN_ACQUIRED_NOTIFICATION, std::nullopt));
    auto notes = listener->notes();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_FALSE(notes[0].userInfo);
    ASSERT_TRUE(notes[1].userInfo);
    EXPECT_TRUE(notes[1].userInfo->empty());
    EXPECT_FALSE(notes[2].userInfo);
    manager->deregisterObjectForAllNotifications(listener.get());
}

TEST(KXNotificationManagerTest, RefusesNamesOutsideTheList) {
    auto manager = KXNotificationManager::defaultManager();
    auto listener = std::make_shared<Listener>();
    for (const char* name : {"LOCAL_CONNECTION", "Local_Connection_Notification"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(manager->registerObject(listener, &Listener::received, name));
        EXPECT_FALSE(manager->deregisterObject(listener.get(), name));
    }
    // The post is accepted, but the refused registrations left the listener with nothing, so it
    // stays at 0.
    EXPECT_TRUE(manager->sendNotification(LOCAL_CONNECTION_NOTIFICATION));
    EXPECT_EQ(listener->count(), 0u);
    // A null shared_ptr is refused before anything reaches the centre.
    EXPECT_FALSE(manager->registerObject(std::shared_ptr<Listener>(), &Listener::received,
                                         LOCAL_CONNECTION_NOTIFICATION));

    // Not even an observer registered at the centre itself hears an unlisted post.
    bool heard = false;
    // A direct centre observer for a name the manager refuses, so the test can show the refusal
    // posts nothing at all.
    auto token = pf::NotificationCenter::defaultCenter().addObserver(
        "OTHER_NOTIFICATION", nullptr, [&](const pf::Notification&) { heard = true; });
    EXPECT_FALSE(manager->sendNotification("OTHER_NOTIFICATION"));
    EXPECT_FALSE(manager->sendNotification("OTHER_NOTIFICATION", pf::Dictionary{}));
    EXPECT_FALSE(heard);
}

// `listener` observes two names and `other` observes one. Dropping one name leaves `listener` only
// NO_LOCAL. Dropping all leaves it at 1, while `other` hears LOCAL twice.
TEST(KXNotificationManagerTest, DeregisteringEndsOneNameOrAll) {
    auto manager = KXNotificationManager::defaultManager();
    auto listener = std::make_shared<Listener>();
    auto other = std::make_shared<Listener>();
    ASSERT_TRUE(
        manager->registerObject(listener, &Listener::received, LOCAL_CONNECTION_NOTIFICATION));
    ASSERT_TRUE(
        manager->registerObject(listener, &Listener::received, NO_LOCAL_CONNECTION_NOTIFICATION));
    ASSERT_TRUE(manager->registerObject(other, &Listener::received, LOCAL_CONNECTION_NOTIFICATION));

    EXPECT_TRUE(manager->deregisterObject(listener.get(), LOCAL_CONNECTION_NOTIFICATION));
    manager->sendNotification(LOCAL_CONNECTION_NOTIFICATION);
    manager->sendNotification(NO_LOCAL_CONNECTION_NOTIFICATION);
    ASSERT_EQ(listener->count(), 1u);
    EXPECT_EQ(listener->notes()[0].name, NO_LOCAL_CONNECTION_NOTIFICATION);
    EXPECT_EQ(other->count(), 1u);  // another object's observation stays

    manager->deregisterObjectForAllNotifications(listener.get());
    for (auto name : KXNotificationManager::kNotificationNames) manager->sendNotification(name);
    EXPECT_EQ(listener->count(), 1u);
    EXPECT_EQ(other->count(), 2u);
    manager->deregisterObjectForAllNotifications(other.get());
}

// `later` is registered second. Its count stays 0 because the first delivery ends its observation,
// and the second post reaches no one, since `first` also ended its own.
TEST(KXNotificationManagerTest, ObserverDeregisteredDuringADeliveryIsNotCalledAgain) {
    auto manager = KXNotificationManager::defaultManager();
    auto later = std::make_shared<Listener>();
    int firstCalls = 0;
    auto first = std::make_shared<Listener>();
    // The first observer ends the later one's observation, and its own, while the post runs.
    ASSERT_TRUE(manager->registerObject(
        first,
        [&](Listener& self, const pf::Notification&) {
            ++firstCalls;
            manager->deregisterObject(later.get(), GROUPS_CACHE_UPDATED_NOTIFICATION);
            // `&self` is the address `first` was registered under.
            manager->deregisterObjectForAllNotifications(&self);
        },
        GROUPS_CACHE_UPDATED_NOTIFICATION));
    ASSERT_TRUE(
        manager->registerObject(later, &Listener::received, GROUPS_CACHE_UPDATED_NOTIFICATION));

    manager->sendNotification(GROUPS_CACHE_UPDATED_NOTIFICATION);
    manager->sendNotification(GROUPS_CACHE_UPDATED_NOTIFICATION);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(later->count(), 0u);
}

// Dropping the only owner without deregistering leaves the weak pointer in the block unable to
// lock, so the selector never runs.
TEST(KXNotificationManagerTest, DestroyedObserverIsNeverCalled) {
    auto manager = KXNotificationManager::defaultManager();
    std::atomic<int> calls{0};
    auto listener = std::make_shared<Listener>();
    ASSERT_TRUE(manager->registerObject(
        listener, [&](Listener&, const pf::Notification&) { ++calls; },
        SCENES_CACHE_UPDATED_NOTIFICATION));
    listener.reset();  // never deregistered
    manager->sendNotification(SCENES_CACHE_UPDATED_NOTIFICATION);
    EXPECT_EQ(calls, 0);

    // An observer that deregisters in its destructor, destroyed by its own delivery.
    auto holder =
        std::make_shared<std::shared_ptr<SelfDeregistering>>(std::make_shared<SelfDeregistering>());
    // The lambda captures `holder`, the outer shared_ptr, rather than the object, so the selector
    // does not own the object, as registerObject requires.
    ASSERT_TRUE(manager->registerObject(
        *holder,
        [holder](SelfDeregistering& self, const pf::Notification& note) {
            self.received(note);
            // The strong pointer taken for the call keeps the object alive until the selector
            // returns. Its destructor then runs and deregisters it, inside the delivery.
            holder->reset();  // the delivery keeps the object alive until it returns
        },
        RULES_CACHE_UPDATED_NOTIFICATION));
    std::weak_ptr<SelfDeregistering> watch = *holder;
    manager->sendNotification(RULES_CACHE_UPDATED_NOTIFICATION);
    EXPECT_TRUE(watch.expired());
    // Nothing is left to call here, and the test requires only that this post completes.
    manager->sendNotification(RULES_CACHE_UPDATED_NOTIFICATION);
}

// Over 20 rounds, a poster thread posts continuously while the main thread drops the last owner. A
// call that sees `flag_` set would mean a delivery after destruction. Because each delivery holds
// a strong pointer, the destructor can only run after the check.
TEST(KXNotificationManagerTest, ObserverDestroyedOnAnotherThreadWhilePostsRun) {
    auto manager = KXNotificationManager::defaultManager();
    std::atomic<bool> destroyed{false};
    std::atomic<int> callsAfterDestruction{0};
    struct Watched : Listener {
        explicit Watched(std::atomic<bool>& flag) : flag_(flag) {}
        ~Watched() { flag_ = true; }
        std::atomic<bool>& flag_;
    };
    for (int round = 0; round < 20; ++round) {
        // `destroyed` outlives every round, so it is reset here, and each new Watched refers to
        // it.
        destroyed = false;
        auto watched = std::make_shared<Watched>(destroyed);
        ASSERT_TRUE(manager->registerObject(
            watched,
            [&](Watched& self, const pf::Notification&) {
                if (self.flag_) ++callsAfterDestruction;
            },
            SENSOR_CACHE_UPDATED_NOTIFICATION));
        std::atomic<bool> stop{false};
        std::thread poster([&] {
            while (!stop) manager->sendNotification(SENSOR_CACHE_UPDATED_NOTIFICATION);
        });
        watched.reset();
        stop = true;
        poster.join();
    }
    EXPECT_EQ(callsAfterDestruction, 0);
}

// Four threads each make 50 registrations, posts and deregistrations, so 200 posts in all. The
// name index (t*50+i)%27 spreads threads over the names, for example t=1, i=3 gives 53%27=26. Each
// post follows its own registration on the same thread, so it reaches at least that listener. It
// may also reach other threads' listeners of the same name, hence the check is >= and not ==.
TEST(KXNotificationManagerTest, RegistersPostsAndDeregistersFromManyThreads) {
    auto manager = KXNotificationManager::defaultManager();
    std::vector<std::thread> threads;
    std::atomic<int> delivered{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                auto listener = std::make_shared<Listener>();
                auto name = KXNotificationManager::kNotificationNames[(t * 50 + i) % 27];
                EXPECT_TRUE(manager->registerObject(
                    listener, [&](Listener&, const pf::Notification&) { ++delivered; }, name));
                EXPECT_TRUE(manager->sendNotification(name));
                manager->deregisterObjectForAllNotifications(listener.get());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Each post reached at least its own registered listener.
    EXPECT_GE(delivered, 200);
}

}  // namespace
