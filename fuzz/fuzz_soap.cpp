// The ONVIF SOAP documents: WS-Discovery ProbeMatches and Probe, device
// service replies (faults, clock, network answers) and the UsernameToken a
// device reads. The fast reader must read each input as the full reader does
// (or leave it to it), with default and with tight limits: a difference aborts.
#include "FuzzInput.h"

#include <cstdlib>

#include "platform/devicelibs/OnvifSoap.h"
#include "platform/devicelibs/SoapDocument.h"
#include "platform/devicelibs/SoapFastReader.h"
#include "platform/devicelibs/SoapQtReader.h"

namespace {

// Compares element by element in order, parent included; the size test comes first so that b[i]
// stays in range.
bool same(const std::vector<onvif::SoapElement>& a, const std::vector<onvif::SoapElement>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].text != b[i].text || a[i].token != b[i].token || a[i].parent != b[i].parent)
            return false;
    return true;
}

// Undecided ends the comparison before the full reader runs, as the fast reader then claims
// nothing. Otherwise both must agree on success, and their element lists must match even when both
// refuse the document, so elements gathered before a failure count too.
void compareReaders(const std::string& xml, onvif::SoapDocument::Until until, const onvif::SoapLimits& limits)
{
    std::vector<onvif::SoapElement> fast, full;
    const auto verdict = onvif::SoapFastReader::read(xml, until, limits, &fast);
    if (verdict == onvif::SoapFastReader::Verdict::Undecided)
        return;
    const bool parsed = onvif::SoapQtReader::read(xml, until, limits, &full);
    if ((verdict == onvif::SoapFastReader::Verdict::Parsed) != parsed || !same(fast, full))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string xml = fuzzinput::text(data, size);
    // Small enough for short inputs to reach, so how both readers apply the limits is compared
    // too. Limits not set here keep their defaults.
    onvif::SoapLimits tight;
    tight.maxDepth = 6;
    tight.maxElements = 40;
    tight.maxName = 12;
    tight.maxAttribute = 8;
    // Four comparisons per input: each end point with default and with tight limits.
    for (const auto until : {onvif::SoapDocument::Until::End, onvif::SoapDocument::Until::BodyStart}) {
        compareReaders(xml, until, onvif::SoapLimits());
        compareReaders(xml, until, tight);
    }
    onvif::SoapDocument doc;
    if (doc.parse(xml)) {
        doc.bodyAction();
        if (doc.isFault())
            doc.faultSubcode();
        doc.find("NetworkGateway/IPv4Address");
        // The index is passed on unchecked, so within must also accept what indexOf gives when no
        // such element exists.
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
    // The two parsers below take the raw text and run even when doc refused it, so they meet
    // broken XML as well.
    std::vector<onvif::ProbeMatch> matches;
    onvif::parseProbeMatches(xml, "urn:uuid:00000000-0000-0000-0000-000000000001", &matches);
    std::string messageId;
    onvif::parseProbe(xml, &messageId);
    return 0;
}
