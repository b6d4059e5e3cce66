#pragma once
// The SOAP faults the device service sends, with the HTTP status the SOAP 1.2
// HTTP binding gives each (env:Sender 400, every other code 500).

#include <string>
#include <vector>

#include "simdevice/onvif/SimSoapEnvelope.h"

namespace sim {

struct SimSoapFault {
    int status = 500;
    std::string contentType = "application/soap+xml; charset=utf-8";
    std::string body;
};

// env:Sender or env:Receiver with ONVIF subcodes ("ter:NotAuthorized", or
// several, outermost first: "ter:ActionNotSupported", "ter:NoSuchService").
SimSoapFault senderFault(const std::vector<std::string>& subcodes, const std::string& reason);
SimSoapFault receiverFault(const std::vector<std::string>& subcodes, const std::string& reason);
// The envelope is not a SOAP 1.2 one: a SOAP 1.1 envelope gets the fault in
// SOAP 1.1 terms, anything else in SOAP 1.2 terms; both name the envelope
// this node speaks (an Upgrade header).
SimSoapFault versionMismatchFault(const std::string& envelopeNamespace);
// Header blocks marked mustUnderstand that this node does not process.
SimSoapFault mustUnderstandFault(const std::vector<SimSoapEnvelope::HeaderBlock>& notUnderstood);

} // namespace sim
