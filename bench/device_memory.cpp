// Memory per device: resident set before and after creating 10,000 devices,
// each filled as a search round and a batch page fill them.
// Usage: bench_device_memory [devices]
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "BenchAppData.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <unistd.h>
#include <vector>

namespace {

// The second field of statm is the resident set in pages, so it is multiplied by the page size:
// 2500 pages of 4096 bytes are 10,240,000 bytes. Gives -1 if the file can't be opened or has too
// few fields.
long residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * sysconf(_SC_PAGESIZE) : -1;
}

SearchDevRsp recordFor(int i)
{
    SearchDevRsp r = SearchDevRsp::zeroed();
    const QByteArray n = QByteArray::number(i);
    // Splits i into three address bytes: 9999 gives 10.0.39.15.
    SearchDevRsp::setField(r.ip, "10." + QByteArray::number(i / 65536) + "." + QByteArray::number((i / 256) % 256) + "." + QByteArray::number(i % 256));
    SearchDevRsp::setField(r.netmask, "255.255.0.0");
    SearchDevRsp::setField(r.gateway, "10.0.0.1");
    // The number is padded to six digits and split by two colons; the second position already
    // counts the first colon. 9999 becomes 009999, then 00:9999, then 00:99:99.
    SearchDevRsp::setField(r.mac, "00:11:22:" + n.rightJustified(6, '0').insert(2, ':').insert(5, ':'));
    SearchDevRsp::setField(r.devName, "Camera " + n);
    SearchDevRsp::setField(r.devType, "IPC-4MP");
    SearchDevRsp::setField(r.software, "V5.2.1 build 240101");
    SearchDevRsp::setField(r.devId, "ID" + n);
    SearchDevRsp::setField(r.devEnc, "KEY" + n);
    SearchDevRsp::setField(r.ipv6, "fe80::" + QByteArray::number(i, 16));
    r.mediaPort = 9000;
    r.webPort = 80;
    r.channelNum = 1;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    const bench::TemporaryAppData appData;
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    VdAppSetting::GetInstance()->protocol = 0; // whole copies of JSON results

    // Warm up the singletons and the allocator's first arenas.
    {
        DeviceInfo warm;
        warm.origin = 1;
        const SearchDevRsp r = recordFor(0);
        warm.setSearchResult(&r, std::string(), false);
    }
    // Hands free heap memory back to the system before the baseline is read. Otherwise the devices
    // could fill pages already counted as resident, and the growth would come out too small.
    malloc_trim(0);
    const long before = residentBytes();

    std::vector<DeviceInfo*> devices;
    // One allocation up front keeps outgrown buffers of a growing vector out of the figure. The
    // pointers themselves still count, 8 bytes per device on a 64-bit machine.
    devices.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        auto* d = new DeviceInfo;
        d->origin = 1;
        const SearchDevRsp r = recordFor(i);
        d->setSearchResult(&r, R"({"wired_dns1":true,"wired_dns2":true})", false);
        d->setLoginAndStreamParams("admin", "password1", "password2", "", "25", "H265", "1920*1080", 0,
                                   0, 4096, 4096, 1, 50);
        devices.push_back(d);
    }
    // Has to be read while all devices are still alive, hence before the deletes at the end.
    const long after = residentBytes();
    // A growth of 40,000,000 bytes over 10,000 devices is 4000 per device; less the 632-byte
    // record that leaves 3368, which meets the target.
    const double perDevice = double(after - before) / count;
    std::printf("%d devices: resident %ld KiB before, %ld KiB after\n", count, before / 1024, after / 1024);
    std::printf("sizeof(DeviceInfo) %zu bytes (record %zu bytes inside)\n", sizeof(DeviceInfo), sizeof(SearchDevRsp));
    std::printf("RESULT device_memory %.0f bytes per device, %.0f beyond the 632-byte record "
                "(target < 4096): %s\n",
                perDevice, perDevice - 632, perDevice - 632 < 4096 ? "met" : "NOT met");
    for (DeviceInfo* d : devices)
        delete d;
    // The exit code is 0 whether or not the target was met; the verdict is in the RESULT line.
    return 0;
}
