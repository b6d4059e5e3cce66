// The 632-byte search record and the datagram that carries it: every field
// read the way the table, the device object and the roads read it.
#include "FuzzInput.h"

#include "device/IPv4Text.h"
#include "discovery/SearchDevRsp.h"
#include "platform/devicelibs/NetWire.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    netwire::SearchAnswer answer;
    // Input shorter than the answer leaves the rest zero and input beyond its size is ignored, so
    // every length gives a fully initialised record.
    std::memset(&answer, 0, sizeof answer);
    std::memcpy(&answer, data, std::min(size, sizeof answer));
    // The verdict stops nothing: the fields below are read even when the head is refused, so
    // inputs without a valid head still reach the field readers.
    const bool isAnswer = netwire::checkHead(answer.head, netwire::kAnswer);
    const SearchDevRsp& r = answer.record;
    QString all;
    for (const QString& t : {SearchDevRsp::fieldText(r.ip), SearchDevRsp::fieldText(r.hostName),
                             SearchDevRsp::fieldText(r.netmask), SearchDevRsp::fieldText(r.gateway),
                             SearchDevRsp::fieldText(r.dns1), SearchDevRsp::fieldText(r.dns2),
                             SearchDevRsp::fieldText(r.devType), SearchDevRsp::fieldText(r.software),
                             SearchDevRsp::fieldText(r.devName), SearchDevRsp::fieldText(r.mac),
                             SearchDevRsp::fieldText(r.p2pId), SearchDevRsp::fieldText(r.manufacture),
                             SearchDevRsp::fieldText(r.serialNumber), SearchDevRsp::fieldText(r.devId),
                             SearchDevRsp::fieldText(r.devEnc), SearchDevRsp::fieldText(r.ipv6)})
        all += t;
    std::uint32_t address = 0;
    for (const char* field : {r.ip, r.netmask, r.gateway, r.dns1, r.dns2}) {
        // The list of pointers drops the field sizes, so each field must hold at least 16 bytes.
        // The 17th byte of the copy stays zero and ends the text even when a field fills all 16.
        char copy[17] = {};
        std::memcpy(copy, field, 16);
        parseIPv4(copy, &address);
    }
    // The media port is tested only if the address passes with the web port.
    const bool usable = isDeviceAddress(SearchDevRsp::fieldText(r.ip), r.webPort)
                        && isDeviceAddress(SearchDevRsp::fieldText(r.ip), r.mediaPort);
    (void)usable;
    (void)isAnswer;
    SearchDevRsp::decodeText(SearchDevRsp::fieldBytes(r.devName));
    return 0;
}
