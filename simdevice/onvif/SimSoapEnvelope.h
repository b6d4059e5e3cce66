#pragma once
// What a SOAP node checks of a request before it looks at the call: the
// envelope's version (by its namespace), the header blocks it must
// understand, and the call (the first element of the Body) by namespace and
// local name, with its direct children (a Probe's Scopes and their MatchBy).
// Read only from documents SoapDocument already accepted (well-formed, no DTD,
// within its limits).

#include <map>
#include <string>
#include <vector>

namespace sim {

class SimSoapEnvelope final {
public:
    static constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
    static constexpr const char* kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";

    struct Element {
        std::string ns;
        std::string name;   // local name
        std::string text;
        std::map<std::string, std::string> attributes;   // by local name
    };
    struct HeaderBlock {
        std::string ns;
        std::string name;
        bool mustUnderstand = false;
    };

    bool read(const std::string& xml);

    // The root's namespace and local name.
    const std::string& envelopeNamespace() const { return envelopeNs_; }
    bool isSoap12Envelope() const { return envelopeNs_ == kSoap12 && envelopeName_ == "Envelope"; }
    const std::vector<HeaderBlock>& headerBlocks() const { return headers_; }
    const Element& call() const { return call_; }
    const std::vector<Element>& callChildren() const { return children_; }

private:
    std::string envelopeNs_;
    std::string envelopeName_;
    std::vector<HeaderBlock> headers_;
    Element call_;
    std::vector<Element> children_;
};

} // namespace sim
