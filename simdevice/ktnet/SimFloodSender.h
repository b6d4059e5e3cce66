#pragma once
// A flooding device's made-up search answers, sent on a thread of their own:
// sent from the road's loop they would hold up every other device's answers
// (and the next rounds') for seconds. A new flood (the next probe's) replaces
// the one in progress, whose answers the searcher no longer takes.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace sim {

class SimFloodSender final {
public:
    SimFloodSender() = default;
    // Stops the flood in progress (between two answers).
    ~SimFloodSender();
    SimFloodSender(const SimFloodSender&) = delete;
    SimFloodSender& operator=(const SimFloodSender&) = delete;

    // Calls sendOne(n) for n = 0..count-1 on the sender's thread, in place
    // of the flood in progress.
    void start(int count, std::function<void(int n)> sendOne);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;                        // the next flood's, taken by the thread
    std::function<void(int)> m_sendOne;
    unsigned m_generation = 0;              // bumps with every flood started
    bool m_stopping = false;
    std::thread m_thread;   // made with the first flood
};

} // namespace sim
