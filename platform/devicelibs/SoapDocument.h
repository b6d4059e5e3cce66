#pragma once
// A parsed SOAP/XML message as a flat list of elements, each with its local
// name, its own text and its parent. Memory grows with the input only: no
// element keeps a copy of its path, names and depth are bounded, and a DTD
// (entity expansion) is refused. Used for every document a device or a LAN
// host can send, so the limits hold against hostile input.

#include <cstddef>
#include <string>
#include <vector>

namespace onvif {

struct SoapElement {
    std::string name;    // local name, without prefix
    std::string text;    // trimmed character data directly inside it
    std::string token;   // the "token" attribute (ONVIF configuration tokens)
    int parent = -1;     // index in elements(), -1 for the root
};

struct SoapLimits {
    std::size_t maxInput = 1024 * 1024;
    std::size_t maxName = 128;       // local names of real messages are far shorter
    std::size_t maxDepth = 32;
    std::size_t maxElements = 20000;
    std::size_t maxAttribute = 1024; // token values
};

class SoapDocument final {
public:
    enum class Until { End, BodyStart };

    // False for a document that is not well-formed, has a DTD, or passes a
    // limit. Until::BodyStart stops at the opening of Envelope/Body (the
    // header alone is read); that counts as success.
    bool parse(const std::string& xml, Until until = Until::End, const SoapLimits& limits = SoapLimits());

    const std::vector<SoapElement>& elements() const { return elements_; }
    // Whether element i's local-name path ends with `suffix` ("Header/MessageID").
    bool pathEndsWith(std::size_t i, const std::string& suffix) const;
    // Text of the first element whose path ends with `suffix` (empty if none).
    std::string find(const std::string& suffix) const;
    // Index of the first such element, or -1.
    int indexOf(const std::string& suffix) const;
    // Whether element i lies inside element ancestor.
    bool within(std::size_t i, int ancestor) const;
    // Local name of the first element inside Envelope/Body (the call or reply).
    std::string bodyAction() const;
    // A SOAP fault: its subcode value (e.g. "ter:NotAuthorized"), or empty.
    bool isFault() const { return indexOf("Body/Fault") >= 0; }
    std::string faultSubcode() const { return find("Fault/Code/Subcode/Value"); }

private:
    std::vector<SoapElement> elements_;
};

} // namespace onvif
