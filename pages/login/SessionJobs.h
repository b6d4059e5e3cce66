#pragma once
// Runs the blocking requests of the login page and its configuration window
// on the worker pool and hands each result back to the GUI thread. A result
// that arrives after this object is gone is dropped; the work itself only
// uses what it was given (a VdSession copy), never the widgets.
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

class SessionJobs final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SessionJobs)

public:
    explicit SessionJobs(QObject* parent = nullptr);
    ~SessionJobs() override;

    // work() on a worker, then done(result) on this object's thread.
    template <class R>
    void run(std::function<R()> work, std::function<void(R)> done)
    {
        std::shared_ptr<Gate> gate = m_gate;
        ++m_running;
        start([gate, work, done] {
            R result = work();
            std::lock_guard<std::mutex> lock(gate->mutex);
            if (!gate->receiver)
                return;
            QMetaObject::invokeMethod(
                gate->receiver,
                [receiver = gate->receiver, done, result] {
                    --receiver->m_running;
                    done(result);
                },
                Qt::QueuedConnection);
        });
    }

    // Requests started and not yet answered on the GUI thread.
    int Running() const { return m_running; }

    // Runs body on a worker; when the pool no longer takes tasks (shut-down)
    // it runs at once on the calling thread. For work that must happen
    // (closing a session), never for work whose caller may be gone.
    static void RunSurely(std::function<void()> body);

private:
    struct Gate
    {
        std::mutex mutex;
        SessionJobs* receiver = nullptr;
    };
    void start(std::function<void()> body);

    std::shared_ptr<Gate> m_gate;
    int m_running = 0;
};
