// The simulated device's reading of a SOAP request by namespace, on
// envelopes as clients write them: prefixes of their own, default
// namespaces, bindings made inside the document, comments, CDATA and
// references; a prefix bound nowhere is refused.

#include <gtest/gtest.h>

#include <string>

#include "simdevice/onvif/SimSoapEnvelope.h"

namespace {

// The cases build their documents from these names and then compare the results with them, so a
// case passes only if the reader resolves each prefix to its URI. The device namespace arrives
// both as tds: and as a default namespace and must come out as kDevice both times.
constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kDevice = "http://www.onvif.org/ver10/device/wsdl";
constexpr const char* kWsse = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";

TEST(SimSoapEnvelope, ReadsEnvelopesAsClientsWriteThem)
{
    // Header blocks and call children are expected as one flat string each, so a single comparison
    // covers order, number and content. A refused case leaves its expectations empty, since the
    // loop never reaches them.
    struct Case {
        const char* what;
        std::string xml;
        bool read;
        const char* envelopeNs;
        const char* callNs;
        const char* call;
        std::string headers;    // "ns name mustUnderstand;" per block
        std::string children;   // "name=text[@attribute=value];" per child of the call
    } cases[] = {
        {"own prefixes, declared at the root",
         std::string("<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + kSoap12 + "\" xmlns:tds=\"" + kDevice
             + "\" xmlns:wsse=\"" + kWsse + "\"><SOAP-ENV:Header><wsse:Security SOAP-ENV:mustUnderstand=\"1\">"
               "<wsse:UsernameToken/></wsse:Security></SOAP-ENV:Header><SOAP-ENV:Body><tds:GetHostname/></SOAP-ENV:Body>"
               "</SOAP-ENV:Envelope>",
         true, kSoap12, kDevice, "GetHostname", std::string(kWsse) + " Security 1;", ""},
        {"default namespaces where they are used",
         std::string("<s:Envelope xmlns:s=\"") + kSoap12 + "\"><s:Header><Security s:mustUnderstand=\"true\" xmlns=\"" + kWsse
             + "\"/></s:Header><s:Body><GetCapabilities xmlns=\"" + kDevice
             + "\"><Category>All</Category></GetCapabilities></s:Body></s:Envelope>",
         true, kSoap12, kDevice, "GetCapabilities", std::string(kWsse) + " Security 1;", "Category=All;"},
        {"comments, CDATA, references, single quotes, a prefix bound again inside",
         std::string("<!-- x --><e:Envelope xmlns:e='") + kSoap12 + "'><e:Header><h:Route xmlns:h='urn:r' e:mustUnderstand = '0'/>"
             + "<h:Trace xmlns:h='urn:t' mustUnderstand='1'/></e:Header><e:Body><?pi x?><p:Probe xmlns:p='urn:d'>"
               "<p:Scopes MatchBy='urn:rule&amp;1'> a&amp;b <![CDATA[<c>&amp;]]> </p:Scopes><!-- y --></p:Probe>"
               "</e:Body></e:Envelope>",
         true, kSoap12, "urn:d", "Probe", "urn:r Route 0;urn:t Trace 0;", "Scopes=a&b <c>&amp;@MatchBy=urn:rule&1;"},
        {"SOAP 1.1", std::string("<E:Envelope xmlns:E=\"") + kSoap11 + "\"><E:Body><tds:GetHostname xmlns:tds=\"" + kDevice
                         + "\"/></E:Body></E:Envelope>",
         true, kSoap11, kDevice, "GetHostname", "", ""},
        {"a prefix bound nowhere",
         std::string("<s:Envelope xmlns:s=\"") + kSoap12 + "\"><s:Body><tds:GetHostname/></s:Body></s:Envelope>", false, "",
         "", "", "", ""},
    };
    for (const auto& c : cases) {
        sim::SimSoapEnvelope envelope;
        // A wrong verdict ends the whole test here, because the getters below have something to
        // compare only after a read that succeeded.
        ASSERT_EQ(envelope.read(c.xml), c.read) << c.what;
        if (!c.read)
            continue;
        EXPECT_EQ(envelope.envelopeNamespace(), c.envelopeNs) << c.what;
        EXPECT_EQ(envelope.call().ns, c.callNs) << c.what;
        EXPECT_EQ(envelope.call().name, c.call) << c.what;
        // In the third case Route carries e:mustUnderstand = '0' and Trace a bare
        // mustUnderstand='1', and both must give 0: an attribute without a prefix is in no
        // namespace, so Trace's is not the SOAP one.
        std::string headers;
        for (const auto& h : envelope.headerBlocks())
            headers += h.ns + " " + h.name + " " + (h.mustUnderstand ? "1" : "0") + ";";
        EXPECT_EQ(headers, c.headers) << c.what;
        std::string children;
        for (const auto& child : envelope.callChildren()) {
            // For Scopes in the third case, the &amp; outside CDATA becomes & while the one inside
            // stays as written, and the outer spaces go but the one before the CDATA stays. That
            // gives "a&b <c>&amp;", followed by the attribute, whose own reference is resolved, as
            // "@MatchBy=urn:rule&1".
            children += child.name + "=" + child.text;
            for (const auto& a : child.attributes)
                children += "@" + a.first + "=" + a.second;
            children += ";";
        }
        EXPECT_EQ(children, c.children) << c.what;
    }
}

} // namespace
