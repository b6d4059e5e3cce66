/*
 * Fills a flat element list through the fast reader, falling back to the Qt reader when the fast
 * one is undecided, and answers path queries by walking parent indexes up that list.
 */
#include "platform/devicelibs/SoapDocument.h"

#include "platform/devicelibs/SoapFastReader.h"
#include "platform/devicelibs/SoapQtReader.h"

namespace onvif {

bool SoapDocument::parse(const std::string& xml, Until until, const SoapLimits& limits)
{
    elements_.clear();
    if (xml.size() > limits.maxInput)
        return false;
    switch (SoapFastReader::read(xml, until, limits, &elements_)) {
    case SoapFastReader::Verdict::Parsed:
        return true;
    case SoapFastReader::Verdict::Refused:
        return false;
    case SoapFastReader::Verdict::Undecided:
        break;
    }
    return SoapQtReader::read(xml, until, limits, &elements_);
}

bool SoapDocument::pathEndsWith(std::size_t i, const std::string& suffix) const
{
    // Compares names from the last one back while climbing parents. For "Header/MessageID", end is
    // 16 and the slash at 6, so "MessageID" is tested first, then end becomes 6 and "Header" is
    // tested against the parent.
    std::size_t end = suffix.size();
    int at = int(i);
    while (true) {
        const std::size_t slash = suffix.rfind('/', end == 0 ? 0 : end - 1);
        const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
        if (at < 0 || suffix.compare(begin, end - begin, elements_[std::size_t(at)].name) != 0)
            return false;
        if (slash == std::string::npos)
            return true;
        end = slash;
        at = elements_[std::size_t(at)].parent;
    }
}

int SoapDocument::indexOf(const std::string& suffix) const
{
    for (std::size_t i = 0; i < elements_.size(); ++i)
        if (pathEndsWith(i, suffix))
            return int(i);
    return -1;
}

std::string SoapDocument::find(const std::string& suffix) const
{
    const int i = indexOf(suffix);
    return i < 0 ? std::string() : elements_[std::size_t(i)].text;
}

bool SoapDocument::within(std::size_t i, int ancestor) const
{
    // Starts at the parent, so an element does not lie within itself.
    for (int at = elements_[i].parent; at >= 0; at = elements_[std::size_t(at)].parent)
        if (at == ancestor)
            return true;
    return false;
}

std::string SoapDocument::bodyAction() const
{
    const int body = indexOf("Envelope/Body");
    // The suffix also matches an Envelope nested deeper; parent 0 accepts only a Body directly
    // under the root.
    if (body < 0 || elements_[std::size_t(body)].parent != 0)
        return std::string();
    for (std::size_t i = std::size_t(body) + 1; i < elements_.size(); ++i)
        if (elements_[i].parent == body)
            return elements_[i].name;
    return std::string();
}

} // namespace onvif
