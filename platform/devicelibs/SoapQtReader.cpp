/*
 * Walks an XML text token by token and flattens it into a list of elements in document order, with
 * parents given as indexes into that list. A stack of the open elements' indexes links a new
 * element to its parent and sends character data to the innermost open one. A DTD, an entity
 * reference, a passed limit or malformed XML empties the list and returns false, so a failure
 * leaves no partial result.
 */
#include "platform/devicelibs/SoapQtReader.h"

#include <QByteArray>
#include <QXmlStreamReader>

namespace onvif {

bool SoapQtReader::read(const std::string& xml, SoapDocument::Until until, const SoapLimits& limits,
                        std::vector<SoapElement>* elements)
{
    elements->clear();
    // Wraps the caller's bytes without copying them; xml outlives the reader, which ends with this
    // call.
    QXmlStreamReader reader(QByteArray::fromRawData(xml.data(), int(xml.size())));
    std::vector<int> open;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            elements->clear();
            return false;
        case QXmlStreamReader::StartElement: {
            const QStringRef name = reader.name();
            if (std::size_t(name.size()) > limits.maxName || open.size() >= limits.maxDepth
                || elements->size() >= limits.maxElements) {
                elements->clear();
                return false;
            }
            SoapElement element;
            element.name = name.toString().toStdString();
            element.parent = open.empty() ? -1 : open.back();
            const QStringRef token = reader.attributes().value(QLatin1String("token"));
            if (std::size_t(token.size()) > limits.maxAttribute) {
                elements->clear();
                return false;
            }
            element.token = token.toString().toStdString();
            elements->push_back(std::move(element));
            open.push_back(int(elements->size()) - 1);
            // Size 2 means a direct child of the root, so a deeper Body does not match. What
            // follows the Body start tag is neither read nor checked.
            if (until == SoapDocument::Until::BodyStart && open.size() == 2 && elements->back().name == "Body"
                && (*elements)[std::size_t(open[0])].name == "Envelope")
                return true;
            break;
        }
        case QXmlStreamReader::Characters:
            if (!open.empty() && !reader.isWhitespace())
                (*elements)[std::size_t(open.back())].text += reader.text().toString().trimmed().toStdString();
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
        elements->clear();
        return false;
    }
    return true;
}

} // namespace onvif
