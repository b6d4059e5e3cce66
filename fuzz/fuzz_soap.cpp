// The ONVIF SOAP documents: WS-Discovery ProbeMatches and Probe, device
// service replies (faults, clock, network answers) and the UsernameToken a
// device reads.
#include "FuzzInput.h"

#include "platform/devicelibs/OnvifSoap.h"
#include "platform/devicelibs/SoapDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string xml = fuzzinput::text(data, size);
    onvif::SoapDocument doc;
    if (doc.parse(xml)) {
        doc.bodyAction();
        if (doc.isFault())
            doc.faultSubcode();
        doc.find("NetworkGateway/IPv4Address");
        const int interfaces = doc.indexOf("NetworkInterfaces");
        for (std::size_t i = 0; i < doc.elements().size(); ++i)
            doc.within(i, interfaces);
        onvif::UsernameToken token;
        onvif::readUsernameToken(doc, &token);
        std::int64_t seconds = 0;
        onvif::readDeviceClock(doc, &seconds);
        onvif::parseDateTime(doc.find("Created"), &seconds);
    }
    onvif::SoapDocument head;
    head.parse(xml, onvif::SoapDocument::Until::BodyStart);
    std::vector<onvif::ProbeMatch> matches;
    onvif::parseProbeMatches(xml, "urn:uuid:00000000-0000-0000-0000-000000000001", &matches);
    std::string messageId;
    onvif::parseProbe(xml, &messageId);
    return 0;
}
