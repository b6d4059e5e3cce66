#include "simdevice/onvif/SimSoapEnvelope.h"

#include <QXmlStreamReader>

namespace sim {

bool SimSoapEnvelope::read(const std::string& xml)
{
    *this = SimSoapEnvelope();
    QXmlStreamReader reader(QByteArray::fromRawData(xml.data(), int(xml.size())));
    int depth = 0;
    bool inHeader = false;
    bool inBody = false;
    bool haveCall = false;
    bool inCall = false;
    Element* current = nullptr;   // the call or one of its children, while its text is read
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::DTD)
            return false;
        if (token == QXmlStreamReader::Characters && current)
            current->text += reader.text().toString().trimmed().toStdString();
        if (token == QXmlStreamReader::EndElement) {
            current = nullptr;
            if (--depth == 1)
                inHeader = inBody = false;
            else if (depth == 2)
                inCall = false;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++depth;
        const std::string ns = reader.namespaceUri().toString().toStdString();
        const std::string name = reader.name().toString().toStdString();
        current = nullptr;
        if (depth == 1) {
            envelopeNs_ = ns;
            envelopeName_ = name;
        } else if (depth == 2 && ns == envelopeNs_) {
            inHeader = name == "Header";
            inBody = name == "Body";
        } else if (depth == 3 && inHeader) {
            HeaderBlock block{ns, name, false};
            for (const auto& a : reader.attributes())
                if (a.name() == QLatin1String("mustUnderstand") && a.namespaceUri().toString().toStdString() == envelopeNs_)
                    block.mustUnderstand = a.value() == QLatin1String("1") || a.value() == QLatin1String("true");
            headers_.push_back(block);
        } else if ((depth == 3 && inBody && !haveCall) || (depth == 4 && inCall && children_.size() < 64)) {
            Element element{ns, name, std::string(), {}};
            for (const auto& a : reader.attributes())
                element.attributes[a.name().toString().toStdString()] = a.value().toString().toStdString();
            if (depth == 3) {
                haveCall = inCall = true;
                call_ = element;
                current = &call_;
            } else {
                children_.push_back(element);
                current = &children_.back();
            }
        }
    }
    return !reader.hasError();
}

} // namespace sim
