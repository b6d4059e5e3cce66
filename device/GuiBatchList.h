#pragma once
// Items handed from any thread to the GUI thread in batches: pushing takes no
// lock (low-priority workers and the library's loops must never wait for one
// another or for the GUI thread), and the first item of a batch posts the one
// call that takes the whole batch.
//
//   struct Item { ...; Item* next = nullptr; };
//   GuiBatchList<Item> list;
//   list.push(new Item{...}, [] { take(list.takeOldestFirst()); });
#include <QCoreApplication>

#include <atomic>
#include <utility>

template <typename Node>
class GuiBatchList final
{
public:
    // Any thread; the list owns `node` until it is taken. `take` runs on the
    // GUI thread when this node begins a batch (or is the first for a new
    // application: the old one's posted call died with it). False without an
    // application: the node is deleted, as no event loop would take it.
    template <typename Take>
    bool push(Node* node, Take take)
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            delete node;
            return false;
        }
        Node* head = m_head.load(std::memory_order_relaxed);
        do {
            node->next = head;
        } while (!m_head.compare_exchange_weak(head, node, std::memory_order_release, std::memory_order_relaxed));
        const bool newApp = m_for.exchange(app) != app;
        if (!head || newApp)
            QMetaObject::invokeMethod(app, std::move(take), Qt::QueuedConnection);
        return true;
    }
    // GUI thread: every node pushed so far, newest first (linked by `next`).
    Node* takeNewestFirst() { return m_head.exchange(nullptr, std::memory_order_acquire); }
    // GUI thread: the same, oldest first.
    Node* takeOldestFirst()
    {
        Node* taken = takeNewestFirst();
        Node* ordered = nullptr;
        while (taken) {
            Node* next = taken->next;
            taken->next = ordered;
            ordered = taken;
            taken = next;
        }
        return ordered;
    }

private:
    std::atomic<Node*> m_head{nullptr};
    std::atomic<QCoreApplication*> m_for{nullptr};   // the application whose loop takes them
};
