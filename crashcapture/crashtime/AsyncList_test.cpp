#include "crashcapture/crashtime/AsyncList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "crashcapture/Support.h"

namespace cecrash {
namespace {

// magic must stay the first member. The deallocator casts the node pointer to Item*, and that
// lands on the node's value, which is Node's first member.
struct Item {
    std::uint64_t magic;
    int id;
};
constexpr std::uint64_t kLive = 0x11ce11ce11ce11ceULL;

using List = AsyncList<RPT, Item>;

// The counter is global because the allocator callbacks are captureless lambdas converted to
// function pointers.
std::atomic<int> liveNodes{0};

// Counts nodes and poisons freed ones, so a reader that reached a freed node would see it.
void useCountingAllocator() {
    set_node_allocator({[](std::size_t size) -> void* {
                            liveNodes.fetch_add(1);
                            return std::malloc(size);
                        },
                        [](void* p) {
                            liveNodes.fetch_sub(1);
                            static_cast<Item*>(p)->magic = 0xdead;
                            std::free(p);
                        }});
}

// Walks the list the way a crash-time reader does, bracketed by set_reading.
std::vector<int> ids(List& list) {
    std::vector<int> out;
    list.set_reading(true);
    for (auto* n = list.head(); n; n = List::next(n)) out.push_back(n->value.id);
    list.set_reading(false);
    return out;
}

TEST(AsyncListTest, AppendPrependRemoveKeepOrder) {
    useCountingAllocator();
    List list;
    list.append({kLive, 1});
    list.append({kLive, 2});
    list.prepend({kLive, 0});
    list.append({kLive, 3});
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), ids(list));
    // Removes from the middle, then from the head, then from the tail, so each branch of remove's
    // relinking is exercised.
    list.remove(List::next(list.head()));  // 1, in the middle
    list.remove(list.head());              // 0, the head
    EXPECT_EQ((std::vector<int>{2, 3}), ids(list));
    auto* last = List::next(list.head());
    list.remove(last);  // 3, the tail
    // Landing after 2 shows that removing the tail moved tail_ back to the previous node.
    list.append({kLive, 4});
    EXPECT_EQ((std::vector<int>{2, 4}), ids(list));
    Item stray{kLive, 9};
    // This node was never linked. remove searches from the head, fails to find it, and returns
    // without touching or freeing it.
    List::Node notInList{stray, {nullptr}, {nullptr}, nullptr};
    list.remove(&notInList);  // nothing happens
    EXPECT_EQ((std::vector<int>{2, 4}), ids(list));
    list.destroy();
    EXPECT_EQ(0, liveNodes.load());
}

TEST(AsyncListTest, ANodeRemovedUnderAReaderIsRetiredKeepsItsNextAndIsReusedAfterwards) {
    useCountingAllocator();
    List list;
    list.append({kLive, 1});
    list.append({kLive, 2});
    // With a reader active, remove must retire the node instead of freeing it.
    list.set_reading(true);
    auto* first = list.head();
    list.remove(first);
    EXPECT_EQ(1u, list.retiredCount());
    // The retired node keeps its next pointer, so a reader standing on it can still reach node 2.
    ASSERT_NE(nullptr, List::next(first));  // the reader on it can go on
    EXPECT_EQ(2, List::next(first)->value.id);
    list.append({kLive, 3});  // a reader is active: a new node, not the retired one
    EXPECT_EQ(1u, list.retiredCount());
    list.set_reading(false);
    int before = liveNodes.load();
    list.append({kLive, 4});  // no reader: the retired node is reused
    EXPECT_EQ(0u, list.retiredCount());
    // An unchanged count shows that the retired node was reused without a new allocation.
    EXPECT_EQ(before, liveNodes.load());
    EXPECT_EQ((std::vector<int>{2, 3, 4}), ids(list));
    list.destroy();
    EXPECT_EQ(0, liveNodes.load());
}

TEST(AsyncListTest, FailsWithoutANodeAllocator) {
    // Null functions make node_allocate return null, so append fails and the list stays empty.
    set_node_allocator({nullptr, nullptr});
    List list;
    EXPECT_FALSE(list.append({kLive, 1}));
    EXPECT_EQ(nullptr, list.head());
    install_heap_node_allocator();
}

TEST(AsyncListTest, StressNoReaderSeesANodeTwiceOrFreed) {
    useCountingAllocator();
    List list;
    std::atomic<bool> stop{false};
    std::atomic<long> walks{0};
    std::atomic<int> faults{0};
    std::vector<std::thread> readers;
    // Three readers check every node they reach for the live magic and for having been seen
    // earlier in the same walk. The 10000-node cap ends a walk that would otherwise loop forever
    // on a cycle.
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            std::vector<const void*> seen;
            while (!stop.load()) {
                seen.clear();
                list.set_reading(true);
                for (auto* n = list.head(); n; n = List::next(n)) {
                    if (n->value.magic != kLive) faults.fetch_add(1);
                    for (const void* s : seen) {
                        if (s == n) faults.fetch_add(1);
                    }
                    seen.push_back(n);
                    if (seen.size() > 10000) break;
                }
                list.set_reading(false);
                walks.fetch_add(1);
            }
        });
    }
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            unsigned seed = 7u + static_cast<unsigned>(w);
            for (int i = 0; i < 20000; ++i) {
                // A linear congruential step drives the choices. When (seed >> 16) % 3 is nonzero
                // (two cases in three), a node is inserted at either end. Otherwise the writer
                // removes the node 0 to 7 steps from the head.
                seed = seed * 1103515245u + 12345u;
                if ((seed >> 16) % 3 != 0) {
                    if ((seed >> 20) % 2)
                        list.append({kLive, i});
                    else
                        list.prepend({kLive, i});
                } else {
                    // Remove some node; the walk is a reader's too.
                    list.set_reading(true);
                    auto* n = list.head();
                    for (unsigned k = (seed >> 8) % 8; n && k > 0; --k) n = List::next(n);
                    list.set_reading(false);
                    // n may already be gone: remove looks it up under the lock first.
                    if (n) list.remove(n);
                }
            }
        });
    }
    for (auto& t : writers) t.join();
    // Readers are stopped only after both writers finish, so every change happens while walks are
    // running.
    stop.store(true);
    for (auto& t : readers) t.join();
    EXPECT_EQ(0, faults.load());
    // At least one walk must have completed, or the fault count would prove nothing.
    EXPECT_GT(walks.load(), 0);
    list.destroy();
    EXPECT_EQ(0, liveNodes.load());
    install_heap_node_allocator();
}

}  // namespace
}  // namespace cecrash
