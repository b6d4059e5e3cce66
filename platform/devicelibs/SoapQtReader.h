#pragma once
// The full XML reader behind SoapDocument (QXmlStreamReader): every encoding,
// every well-formedness rule, namespaces checked. SoapDocument asks it for
// the documents SoapFastReader leaves undecided.

#include <string>
#include <vector>

#include "platform/devicelibs/SoapDocument.h"

namespace onvif {

class SoapQtReader final {
public:
    // Fills *elements as SoapDocument::parse documents; false (and nothing
    // kept) for a document that is not well-formed, has a DTD or passes a limit.
    static bool read(const std::string& xml, SoapDocument::Until until, const SoapLimits& limits,
                     std::vector<SoapElement>* elements);
};

} // namespace onvif
