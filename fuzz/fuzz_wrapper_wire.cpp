// The KtSDKWrapper road on both sides: UDP datagrams and login replies as
// the library parses them, the sealed passwords a device opens, and the
// device side's JSON request parse.
#include "FuzzInput.h"

#include "platform/devicelibs/WrapperSeal.h"
#include "platform/devicelibs/WrapperWire.h"
#include "simdevice/SimJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = fuzzinput::text(data, size);
    Json::Value root;
    if (wrapperwire::parseDatagram(text.data(), text.size(), &root))
        wrapperwire::compact(root);
    wrapperwire::parseText(text, &root);
    sim::parseJson(text, &root);
    std::string bytes;
    devicelibs::base64Decode(text, &bytes);
    static const std::string devicePrivate(32, '\x42');
    static const std::string devicePublic(32, '\x17');
    std::string plain;
    devicelibs::unsealOnDevice(text, devicePrivate, devicePublic, &plain);
    return 0;
}
