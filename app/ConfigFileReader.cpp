/*
 * Walks the XML once and writes what it knows straight into the caller's struct. A start element
 * is checked first for one of three attributes, then by its own name. Nothing is reset, so values
 * the file lacks keep what they had; a repeated entry overwrites the earlier one, except language
 * files, which add up.
 */
#include "app/ConfigFileReader.h"

#include <QIODevice>
#include <QXmlStreamReader>

void readConfigFile(QIODevice* device, ConfigFileValues& values)
{
    QXmlStreamReader xml(device);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        values.anyElement = true;
        const QXmlStreamAttributes attrs = xml.attributes();
        if (attrs.hasAttribute(QLatin1String("cursel"))) {
            // Text that is not a number gives 0, not the -1 the struct starts with.
            values.savedLanguage = attrs.value(QLatin1String("cursel")).toInt();
        } else if (attrs.hasAttribute(QLatin1String("name"))) {
            values.languageFiles.append(attrs.value(QLatin1String("name")).toString());
        } else if (attrs.hasAttribute(QLatin1String("curpro"))) {
            values.savedProtocol = attrs.value(QLatin1String("curpro")).trimmed() == QLatin1String("1") ? 1 : 0;
            values.savedProtocolPresent = true;
        }
        const auto name = xml.name();
        if (name == QLatin1String("Company")) {
            // Moves the reader to the end tag; a child element here is an XML error and ends the
            // loop.
            const QString text = xml.readElementText();
            bool ok = false;
            const int value = text.trimmed().toInt(&ok);
            values.edition = ok ? value : 0;
        } else if (name == QLatin1String("ActivationPassword")) {
            values.activationPassword = xml.readElementText();
            values.activationPasswordRead = true;
        } else if (name == QLatin1String("FirstLoginPassword")) {
            values.firstLoginPassword = xml.readElementText();
            values.firstLoginPasswordRead = true;
        } else if (name == QLatin1String("Version")) {
            values.version = xml.readElementText();
        } else if (name == QLatin1String("Password") && values.edition == 65) {
            // Company must come earlier in the file, unless the caller already set edition 65.
            values.storedPassword = xml.readElementText();
            values.storedPasswordRead = true;
        }
    }
    values.xmlError = xml.hasError();
    values.errorLine = xml.lineNumber();
    values.errorText = xml.errorString();
}
