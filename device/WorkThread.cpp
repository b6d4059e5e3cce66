#include "device/WorkThread.h"

#include "device/WorkerPool.h"

#include <QMutexLocker>

WorkThread::WorkThread(WorkerPool* pool, QObject* parent) : QThread(parent), m_pool(pool) {}

WorkThread::~WorkThread() = default;

void WorkThread::wake()
{
    QMutexLocker lock(&m_wakeMutex);
    m_woken = true;
    m_wakeCondition.wakeOne();
}

void WorkThread::run()
{
    for (;;) {
        {
            QMutexLocker lock(&m_wakeMutex);
            while (!m_woken && !m_pool->isStopping())
                m_wakeCondition.wait(&m_wakeMutex);
            m_woken = false;
        }
        if (m_pool->isStopping())
            return;
        WorkerTask task;
        while (m_pool->nextTask(this, task))
            task.function(task.argument);
    }
}
