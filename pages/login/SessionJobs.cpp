/*
 * Packs a closure into a heap-allocated Job so that it can pass through the pool's
 * function-and-pointer interface.
 */
#include "pages/login/SessionJobs.h"

#include "device/WorkerPool.h"

namespace {

struct Job
{
    std::function<void()> body;
};

void runJob(void* argument)
{
    std::unique_ptr<Job> job(static_cast<Job*>(argument));
    job->body();
}

void dropJob(void* argument)
{
    delete static_cast<Job*>(argument);
}

} // namespace

SessionJobs::SessionJobs(QObject* parent) : QObject(parent), m_gate(std::make_shared<Gate>())
{
    m_gate->receiver = this;
}

SessionJobs::~SessionJobs()
{
    // Waits for a worker that is just posting its result; later workers find a null receiver and
    // drop theirs.
    std::lock_guard<std::mutex> lock(m_gate->mutex);
    m_gate->receiver = nullptr;
}

void SessionJobs::start(std::function<void()> body)
{
    WorkerPool* pool = WorkerPool::GetInstance();
    // A request dropped at shut-down is never answered; nobody waits for it then.
    pool->addTask(&runJob, new Job{std::move(body)}, 0, &dropJob);
}

void SessionJobs::RunSurely(std::function<void()> body)
{
    WorkerPool* pool = WorkerPool::GetInstance();
    if (pool->isStopping()) {
        body();
        return;
    }
    // runJob also takes the place of the drop function, so a discarded task still executes its
    // body.
    pool->addTask(&runJob, new Job{std::move(body)}, 1, &runJob);
}
