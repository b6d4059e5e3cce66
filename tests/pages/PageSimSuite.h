#pragma once
// A page suite against simulated devices: one simulator for the suite, the
// devices a test names published as the search's list, and after each test
// the list emptied once every device is idle.
#include "device/DeviceInfoMng.h"
#include "operations/OperationSimFixture.h"
#include "pages/PageTestKit.h"

#include <gtest/gtest.h>

namespace pagetest {

template <int DeviceCount>
class PageSimSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sim = new optest::OperationSim(DeviceCount);
        ASSERT_TRUE(sim->start());
    }
    static void TearDownTestSuite()
    {
        sim->stop();
        delete sim;
        sim = nullptr;
    }
    void TearDown() override
    {
        for (DeviceInfo* d : DeviceInfoMng::GetInstance()->lanList())
            testutil::waitFor([d] { return !d->isBusy(); }, 3000);
        DeviceInfoMng::GetInstance()->replaceLanList({});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static QList<DeviceInfo*> publish(const QVector<int>& indexes)
    {
        QList<DeviceInfo*> devices;
        for (int i : indexes)
            devices.append(sim->device(std::size_t(i)).release());
        DeviceInfoMng::GetInstance()->replaceLanList(devices);
        return devices;
    }
    static Json::Value state(int i) { return sim->sim().device(sim->address(std::size_t(i))); }

    static optest::OperationSim* sim;
    MessageRecorder m_messages;
};

template <int DeviceCount>
optest::OperationSim* PageSimSuite<DeviceCount>::sim = nullptr;

} // namespace pagetest
