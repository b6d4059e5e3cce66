#pragma once
// The reader for the SOAP devices send: UTF-8, ASCII names, the predefined
// entities and character references, comments, CDATA. One pass over the
// bytes, no conversion to UTF-16. It gives a result only where it is sure
// SoapQtReader gives the same one; anything else (another encoding, a name
// outside ASCII, any error) it leaves undecided and SoapDocument asks
// SoapQtReader. A passed limit or a DTD it refuses itself, so hostile input
// of those kinds costs one cheap pass.

#include <string>
#include <vector>

#include "platform/devicelibs/SoapDocument.h"

namespace onvif {

class SoapFastReader final {
public:
    enum class Verdict {
        Parsed,      // *elements is the document, as SoapQtReader reads it
        Refused,     // SoapQtReader refuses it too
        Undecided,   // ask SoapQtReader
    };
    static Verdict read(const std::string& xml, SoapDocument::Until until, const SoapLimits& limits,
                        std::vector<SoapElement>* elements);
};

} // namespace onvif
