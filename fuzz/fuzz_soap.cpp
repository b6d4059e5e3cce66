// The ONVIF SOAP documents: WS-Discovery ProbeMatches and Probe, device
// service replies and the UsernameToken a device reads.
#include "FuzzInput.h"

#include "platform/devicelibs/OnvifSoap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string xml = fuzzinput::text(data, size);
    std::vector<onvif::XmlItem> items;
    if (onvif::flatten(xml, &items)) {
        onvif::find(items, "Body/Fault/Code/Value");
        onvif::find(items, "NetworkGateway/IPv4Address");
        onvif::UsernameToken token;
        onvif::readUsernameToken(items, &token);
    }
    std::vector<onvif::ProbeMatch> matches;
    onvif::parseProbeMatches(xml, "urn:uuid:00000000-0000-0000-0000-000000000001", &matches);
    std::string messageId;
    onvif::parseProbe(xml, &messageId);
    return 0;
}
