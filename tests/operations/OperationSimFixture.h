#pragma once
// Device operations against the simulated devices, on the road a test picks:
// the device-library road (protocol 1, KtNet session) or the web road
// (protocol 0, wrapper login with its web session). Each case uses a device
// of its own, so reboots and password changes do not meet.
#include "engine/EngineTestKit.h"
#include "support/LibCallbacks.h"
#include "support/LibSim.h"
#include "support/SettingsOverride.h"
#include "support/TestWait.h"

#include "device/DeviceInfo.h"
#include "operations/DeviceOperations.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtSDKWrapper.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace optest {

constexpr const char* kUser = "admin";
constexpr const char* kPassword = "admin123";

enum class Road { Library, Web };
inline const char* roadName(Road r) { return r == Road::Library ? "Library" : "Web"; }

struct DeviceDeleter
{
    void operator()(DeviceInfo* device) const
    {
        testutil::waitFor([device] { return !device->isBusy(); }, 3000);
        DeviceInfo::retire(device);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};
using DeviceHandle = std::unique_ptr<DeviceInfo, DeviceDeleter>;

class OperationSim
{
public:
    explicit OperationSim(int count) : m_lib(count) {}

    bool start()
    {
        if (!m_lib.start())
            return false;
        KtNetInit();
        KtNetSetEncryption(1);
        DeviceOperations::installAll();
        testutil::SearchCollector collector;
        NetSearchBlock block;
        block.callback = &testutil::SearchCollector::callback;
        block.user = &collector;
        KtNetSearchDev(&block);
        if (!collector.waitEnd())
            return false;
        std::lock_guard<std::mutex> lock(collector.mutex);
        for (const SearchDevRsp& r : collector.records)
            m_records[SearchDevRsp::fieldBytes(r.ip).toStdString()] = r;
        // Short reboots keep the tests fast.
        for (std::size_t i = 0; i < m_lib.count(); ++i)
            sim().patch(address(i), std::string(R"({"lib":{"rebootMs":400}})"));
        return m_records.size() == m_lib.count();
    }
    void stop()
    {
        KtNetRelease();
        m_lib.stop();
    }

    testutil::SimDevice& sim() { return m_lib.sim(); }
    std::string address(std::size_t i) const { return m_lib.address(i); }
    std::size_t count() const { return m_lib.count(); }

    // Adds the wrapper library's keys ("dev id", "dev enc") of one JSON
    // multi-search to the records, as the wrapper road's search gives them.
    bool addWrapperKeys()
    {
        testutil::JsonCollector collector;
        const KtJobHandle job =
            kt_start_multi_search(R"({"delay":200,"timeout":1500})", &testutil::JsonCollector::callback, &collector);
        if (job == 0)
            return false;
        collector.waitFor(0, 1);
        kt_stop_multi_search(job);
        std::lock_guard<std::mutex> lock(collector.mutex);
        std::size_t keyed = 0;
        for (const std::string& text : collector.texts) {
            Json::Value v;
            Json::Reader().parse(text, v);
            auto it = m_records.find(v["wired ip"].asString());
            if (it == m_records.end())
                continue;
            SearchDevRsp::setField(it->second.devId, QByteArray::fromStdString(v["dev id"].asString()));
            SearchDevRsp::setField(it->second.devEnc, QByteArray::fromStdString(v["dev enc"].asString()));
            ++keyed;
        }
        return keyed == m_records.size();
    }

    // The record the search gave for device i.
    const SearchDevRsp& record(std::size_t i) const { return m_records.at(address(i)); }

    // A device as a search found it, with the page's credentials.
    DeviceHandle device(std::size_t i, const QString& password = QString::fromLatin1(kPassword))
    {
        DeviceHandle d(new DeviceInfo);
        d->origin = 0;
        const SearchDevRsp r = m_records.at(address(i));
        d->setSearchResult(&r, std::string(), false);
        d->setLoginAndStreamParams(QString::fromLatin1(kUser), password, QString(), QString(), QString(), QString(),
                                   QString(), 0, 0, 0, 0, 0, 0);
        return d;
    }

    // Runs a starter as a page does (registered in its slot) and waits until
    // the device has a final status and is no longer busy.
    static bool run(DeviceInfo* d, void (*starter)(DeviceInfo*), int pageKind, enginetest::RecordingPage& page,
                    int ms = 20000)
    {
        d->registerPage(pageKind, &page);
        if (!DeviceInfo::addTask(starter, d, 0))
            return false;
        static const std::set<int> passing = {-1, 0, 4, 38};
        const bool ended = testutil::waitFor([&] { return !d->isBusy() && passing.count(d->status.load()) == 0; }, ms);
        // The worker tells the page after the status is final: the page (often
        // the caller's local) must outlive that call.
        testutil::waitForPoolIdle(ms);
        return ended;
    }

    // Paths (web) or library requests the device received, in order.
    std::vector<std::string> receivedPaths(const std::string& ip, const char* service = nullptr)
    {
        std::vector<std::string> out;
        for (const Json::Value& r : sim().received(ip)) {
            if (!service || r["service"].asString() == service)
                out.push_back(r["path"].asString());
        }
        return out;
    }
    // The last request on path, or null.
    Json::Value lastReceived(const std::string& ip, const std::string& path)
    {
        Json::Value found;
        for (const Json::Value& r : sim().received(ip))
            if (r["path"].asString() == path)
                found = r;
        return found;
    }

private:
    testutil::LibSim m_lib;
    std::map<std::string, SearchDevRsp> m_records;
};

inline bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

} // namespace optest
