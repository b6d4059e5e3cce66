/*
 * Builds fault replies as XML text, each with its HTTP status and content type. Sender and
 * receiver faults share codeFault(), which nests the subcodes and has onvif::response() wrap the
 * result. Version and mustUnderstand faults need header blocks of their own, so they write the
 * whole envelope here.
 */
#include "simdevice/onvif/SimSoapFault.h"

#include "platform/devicelibs/OnvifSoap.h"

namespace sim {
namespace {

// The s prefix is not declared in this block; it relies on the envelope that envelope12() puts
// around it.
constexpr const char* kUpgrade =
    "<s:Upgrade><s:SupportedEnvelope qname=\"s12:Envelope\" xmlns:s12=\"http://www.w3.org/2003/05/soap-envelope\"/>"
    "</s:Upgrade>";

std::string reasonText(const std::string& reason)
{
    return "<s:Reason><s:Text xml:lang=\"en\">" + onvif::escape(reason) + "</s:Text></s:Reason>";
}

// Subcodes are built from the innermost out, so the list runs backwards: for "A", "B" the text for
// B is made first and then placed inside A's Subcode, after A's Value. An empty list gives no
// Subcode at all.
SimSoapFault codeFault(const char* code, const std::vector<std::string>& subcodes, const std::string& reason)
{
    std::string nested;
    for (auto it = subcodes.rbegin(); it != subcodes.rend(); ++it)
        nested = "<s:Subcode><s:Value>" + onvif::escape(*it) + "</s:Value>" + nested + "</s:Subcode>";
    SimSoapFault fault;
    fault.status = std::string(code) == "s:Sender" ? 400 : 500;
    fault.body = onvif::response("<s:Fault><s:Code><s:Value>" + std::string(code) + "</s:Value>" + nested + "</s:Code>"
                                 + reasonText(reason) + "</s:Fault>");
    return fault;
}

// A SOAP 1.2 envelope with a header of its own around a Fault.
std::string envelope12(const std::string& header, const std::string& fault)
{
    // Header and fault go in as they are, so callers must have escaped any text in them.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
           "<s:Header>" + header + "</s:Header><s:Body>" + fault + "</s:Body></s:Envelope>";
}

} // namespace

SimSoapFault senderFault(const std::vector<std::string>& subcodes, const std::string& reason)
{
    return codeFault("s:Sender", subcodes, reason);
}

SimSoapFault receiverFault(const std::vector<std::string>& subcodes, const std::string& reason)
{
    return codeFault("s:Receiver", subcodes, reason);
}

SimSoapFault versionMismatchFault(const std::string& envelopeNamespace)
{
    SimSoapFault fault;
    // Only the exact SOAP 1.1 namespace takes this branch; an empty or unknown one gets the SOAP
    // 1.2 form. Both leave the status at its default of 500.
    if (envelopeNamespace == SimSoapEnvelope::kSoap11) {
        fault.contentType = "text/xml; charset=utf-8";
        fault.body = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"")
            + SimSoapEnvelope::kSoap11 + "\"><SOAP-ENV:Header><s:Upgrade xmlns:s=\"" + SimSoapEnvelope::kSoap12
            + "\"><s:SupportedEnvelope qname=\"s12:Envelope\" xmlns:s12=\"" + SimSoapEnvelope::kSoap12
            + "\"/></s:Upgrade></SOAP-ENV:Header><SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:VersionMismatch"
              "</faultcode><faultstring>Version Mismatch</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>"
              "</SOAP-ENV:Envelope>";
        return fault;
    }
    fault.body = envelope12(kUpgrade, "<s:Fault><s:Code><s:Value>s:VersionMismatch</s:Value></s:Code>"
                                          + reasonText("Version Mismatch") + "</s:Fault>");
    return fault;
}

SimSoapFault mustUnderstandFault(const std::vector<SimSoapEnvelope::HeaderBlock>& notUnderstood)
{
    std::string header;
    // Each element declares h for itself, so blocks from different namespaces can share the
    // prefix: "Foo" in "urn:x" gives qname="h:Foo" with xmlns:h="urn:x". A block without a
    // namespace is named without a prefix, since a prefix cannot be bound to an empty name.
    for (const auto& block : notUnderstood)
        header += block.ns.empty() ? "<s:NotUnderstood qname=\"" + onvif::escape(block.name) + "\"/>"
                                   : "<s:NotUnderstood qname=\"h:" + onvif::escape(block.name) + "\" xmlns:h=\""
                + onvif::escape(block.ns) + "\"/>";
    SimSoapFault fault;
    fault.body = envelope12(header, "<s:Fault><s:Code><s:Value>s:MustUnderstand</s:Value></s:Code>"
                                        + reasonText("Header not understood") + "</s:Fault>");
    return fault;
}

} // namespace sim
