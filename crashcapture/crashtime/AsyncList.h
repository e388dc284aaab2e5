#pragma once

// A list that crash-time readers walk without a lock while registration-time writers change
// it under a spin lock. Readers bracket a walk with set_reading(true/false) and follow head
// and next. A node removed while a reader is active keeps its next (so that reader can go
// on) and is retired; retired nodes are reused or freed only when no reader is active.
// Nodes come from the node allocator (AsyncSafe.h), never at crash time. Statically
// allocated lists are zero at start-up.

#include <atomic>
#include <cstddef>
#include <new>

#include "crashcapture/crashtime/AsyncSafe.h"

namespace cecrash {

template <class I, class V>
class AsyncList {
public:
    struct Node {
        V value;
        std::atomic<Node*> prev;
        std::atomic<Node*> next;
        Node* retiredNext;  // link of the retired list (guarded by lock_)
    };

    constexpr AsyncList() = default;
    AsyncList(const AsyncList&) = delete;
    AsyncList& operator=(const AsyncList&) = delete;

    // Adds value at the end; returns false when no node could be had.
    bool append(const V& value) {
        Lock lock(this);
        Node* node = obtainNode(value);
        if (!node) return false;
        Node* tail = tail_;
        if (tail) {
            node->prev.store(tail);
            Node* expected = nullptr;
            tail->next.compare_exchange_strong(expected, node);
            tail_ = node;
        } else {
            tail_ = node;
            Node* expected = nullptr;
            head_.compare_exchange_strong(expected, node);
        }
        return true;
    }

    // Adds value at the front; returns false when no node could be had.
    bool prepend(const V& value) {
        Lock lock(this);
        Node* node = obtainNode(value);
        if (!node) return false;
        Node* head = head_.load();
        if (head) {
            node->next.store(head);
            head->prev.store(node);
            head_.compare_exchange_strong(head, node);
        } else {
            tail_ = node;
            Node* expected = nullptr;
            head_.compare_exchange_strong(expected, node);
        }
        return true;
    }

    // Unlinks node when it is in the list; frees it, or retires it while readers walk.
    void remove(Node* node) {
        Lock lock(this);
        Node* at = head_.load();
        while (at && at != node) at = at->next.load();
        if (!at) return;
        Node* next = node->next.load();
        Node* prev = node->prev.load();
        if (head_.load() == node) {
            Node* expected = node;
            head_.compare_exchange_strong(expected, next);
        } else {
            Node* expected = node;
            prev->next.compare_exchange_strong(expected, next);
        }
        if (next) {
            next->prev.store(prev);
        } else {
            tail_ = prev;
        }
        if (readers_.load() > 0) {
            node->retiredNext = retired_;
            retired_ = node;
        } else {
            node->~Node();
            node_deallocate(node);
        }
    }

    // Announces (true) or ends (false) a reader's walk.
    void set_reading(bool reading) {
        if (reading) {
            readers_.fetch_add(1);
        } else {
            readers_.fetch_sub(1);
        }
    }

    Node* head() const { return head_.load(); }
    static Node* next(const Node* node) { return node->next.load(); }

    // Frees every live node, then every retired node (process exit, tests).
    void destroy() {
        Lock lock(this);
        Node* at = head_.exchange(nullptr);
        tail_ = nullptr;
        while (at) {
            Node* next = at->next.load();
            at->~Node();
            node_deallocate(at);
            at = next;
        }
        freeRetired();
    }

    // Nodes retired and not yet reused or freed (tests).
    std::size_t retiredCount() const {
        std::size_t n = 0;
        for (Node* at = retired_; at; at = at->retiredNext) ++n;
        return n;
    }

private:
    class Lock {
    public:
        explicit Lock(AsyncList* list) : list_(list) {
            while (list_->lock_.exchange(1, std::memory_order_acquire) != 0) {
            }
        }
        ~Lock() { list_->lock_.store(0, std::memory_order_release); }

    private:
        AsyncList* list_;
    };

    Node* obtainNode(const V& value) {
        Node* node = nullptr;
        if (retired_ && readers_.load() == 0) {
            node = retired_;
            retired_ = node->retiredNext;
            node->~Node();
        } else {
            node = static_cast<Node*>(node_allocate(sizeof(Node)));
            if (!node) return nullptr;
        }
        new (node) Node{value, {nullptr}, {nullptr}, nullptr};
        std::atomic_thread_fence(std::memory_order_seq_cst);
        return node;
    }

    void freeRetired() {
        while (retired_) {
            Node* node = retired_;
            retired_ = node->retiredNext;
            node->~Node();
            node_deallocate(node);
        }
    }

    std::atomic<int> lock_{0};
    std::atomic<Node*> head_{nullptr};
    Node* tail_ = nullptr;  // guarded by lock_
    std::atomic<int> readers_{0};
    Node* retired_ = nullptr;  // guarded by lock_
};

}  // namespace cecrash
