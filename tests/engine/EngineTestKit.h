#pragma once
// Pieces shared by the engine tests: pages that record their task-done calls,
// a device with a search record, and task bodies that record what ran.
#include "device/DeviceInfo.h"
#include "device/DeviceTaskListener.h"
#include "operations/DeviceTaskBodies.h"
#include "pages/DevicePageContracts.h"

#include <QVector>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace enginetest {

struct PageCall
{
    DeviceInfo* device;
    bool finished;
};

// A page as the device sees it; any thread may call it.
class RecordingPage final : public DeviceTaskListener, public VideoFormatRowListener
{
public:
    void OnDeviceTaskDone(DeviceInfo* device, bool finished) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({device, finished});
    }
    void UpdateDeviceRow(DeviceInfo*) override { m_rowUpdates.fetch_add(1); }

    QVector<PageCall> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    int count() const { return calls().size(); }
    // -1 when not called, else the finished flag of the last call.
    int lastFinished() const
    {
        const QVector<PageCall> c = calls();
        return c.isEmpty() ? -1 : int(c.last().finished);
    }
    bool heardFinished() const
    {
        for (const PageCall& c : calls())
            if (c.finished)
                return true;
        return false;
    }
    int rowUpdates() const { return m_rowUpdates.load(); }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
        m_rowUpdates.store(0);
    }

private:
    mutable std::mutex m_mutex; // std::mutex: visible to thread checkers
    QVector<PageCall> m_calls;
    std::atomic<int> m_rowUpdates{0};
};

// Fills the search record of a device.
inline void setRecord(DeviceInfo& device, const char* ip, int webPort, int mediaPort, const char* mac,
                      bool activated = true, const char* devId = "", const char* devEnc = "")
{
    device.record.update([&](SearchDevRsp& r) {
        std::memset(&r, 0, sizeof r);
        std::strncpy(r.ip, ip, sizeof r.ip - 1);
        std::strncpy(r.mac, mac, sizeof r.mac - 1);
        std::strncpy(r.devId, devId, sizeof r.devId - 1);
        std::strncpy(r.devEnc, devEnc, sizeof r.devEnc - 1);
        r.webPort = webPort;
        r.mediaPort = mediaPort;
        r.notActivated = activated ? 0 : 1;
    });
}

// Puts every task body and step back to the built-in fallback afterwards.
class TaskBodiesReset final
{
public:
    TaskBodiesReset() = default;
    ~TaskBodiesReset()
    {
        for (int i = 0; i < int(DeviceTask::Count); ++i)
            DeviceTaskBodies::install(DeviceTask(i), nullptr);
        for (int i = 0; i < int(DeviceStep::Count); ++i)
            DeviceTaskBodies::install(DeviceStep(i), nullptr);
        for (int i = 0; i < int(DeviceReplyStep::Count); ++i)
            DeviceTaskBodies::install(DeviceReplyStep(i), nullptr);
    }
};

} // namespace enginetest
