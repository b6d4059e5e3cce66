#include "platform/devicelibs/SoapDocument.h"

#include <QByteArray>
#include <QXmlStreamReader>

namespace onvif {

bool SoapDocument::parse(const std::string& xml, Until until, const SoapLimits& limits)
{
    elements_.clear();
    if (xml.size() > limits.maxInput)
        return false;
    QXmlStreamReader reader(QByteArray::fromRawData(xml.data(), int(xml.size())));
    std::vector<int> open;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            elements_.clear();
            return false;
        case QXmlStreamReader::StartElement: {
            const QStringRef name = reader.name();
            if (std::size_t(name.size()) > limits.maxName || open.size() >= limits.maxDepth
                || elements_.size() >= limits.maxElements) {
                elements_.clear();
                return false;
            }
            SoapElement element;
            element.name = name.toString().toStdString();
            element.parent = open.empty() ? -1 : open.back();
            const QStringRef token = reader.attributes().value(QLatin1String("token"));
            if (std::size_t(token.size()) > limits.maxAttribute) {
                elements_.clear();
                return false;
            }
            element.token = token.toString().toStdString();
            elements_.push_back(std::move(element));
            open.push_back(int(elements_.size()) - 1);
            if (until == Until::BodyStart && open.size() == 2 && elements_.back().name == "Body"
                && elements_[std::size_t(open[0])].name == "Envelope")
                return true;
            break;
        }
        case QXmlStreamReader::Characters:
            if (!open.empty() && !reader.isWhitespace())
                elements_[std::size_t(open.back())].text += reader.text().toString().trimmed().toStdString();
            break;
        case QXmlStreamReader::EndElement:
            if (!open.empty())
                open.pop_back();
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        elements_.clear();
        return false;
    }
    return true;
}

bool SoapDocument::pathEndsWith(std::size_t i, const std::string& suffix) const
{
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
    for (int at = elements_[i].parent; at >= 0; at = elements_[std::size_t(at)].parent)
        if (at == ancestor)
            return true;
    return false;
}

std::string SoapDocument::bodyAction() const
{
    const int body = indexOf("Envelope/Body");
    if (body < 0 || elements_[std::size_t(body)].parent != 0)
        return std::string();
    for (std::size_t i = std::size_t(body) + 1; i < elements_.size(); ++i)
        if (elements_[i].parent == body)
            return elements_[i].name;
    return std::string();
}

} // namespace onvif
