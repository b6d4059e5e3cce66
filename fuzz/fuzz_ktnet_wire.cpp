// The KtNet road's wire format on both sides: TCP frames as the client and
// the device take them off a stream, sealed payloads, the record commands'
// words, and the network-change datagram a device checks.
#include "FuzzInput.h"

#include "platform/devicelibs/NetWire.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace netwire;
    // A stream cut into frames, as both sides read it.
    std::string buffer = fuzzinput::text(data, size);
    FrameHead head;
    std::string payload;
    bool malformed = false;
    static const std::string key = sessionKey(std::string(16, 'n'), "admin", "admin123");
    std::uint64_t counter = 0;
    while (takeFrame(buffer, &head, &payload, &malformed)) {
        std::string plain;
        openPayload(key, 0, counter, head.type, head.op, payload, &plain);
        openPayload(key, 1, counter++, head.type, head.op, payload, &plain);
        std::size_t pos = 0;
        std::uint32_t word = 0;
        while (getU32(payload, &pos, &word))
            recordSizeOf(word);
    }
    // The datagrams of port 9010.
    if (size >= sizeof(DatagramHead)) {
        DatagramHead datagram;
        std::memcpy(&datagram, data, sizeof datagram);
        for (DatagramKind kind : {kProbe, kAnswer, kSetNetwork, kSetNetworkAnswer})
            checkHead(datagram, kind);
    }
    if (size >= sizeof(SetNetworkRequest)) {
        SetNetworkRequest request;
        std::memcpy(&request, data, sizeof request);
        std::uint8_t proof[32];
        networkChangeProof(request, "admin123", proof);
        constantTimeEqual(proof, request.proof, sizeof proof);
    }
    return 0;
}
