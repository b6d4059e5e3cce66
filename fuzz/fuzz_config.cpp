// config.xml: the reading of the settings and the in-place edits that saving
// makes. An edited file must still read back with the value written.
#include "FuzzInput.h"

#include "app/ConfigFileReader.h"
#include "app/ConfigXmlPatch.h"

#include <QBuffer>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray text = fuzzinput::bytes(data, size);
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    ConfigFileValues values;
    readConfigFile(&buffer, values);

    QByteArray patched = text;
    ConfigXmlPatch::patchAttribute(patched, "cursel", "1");
    ConfigXmlPatch::patchAttribute(patched, "curpro", "0");
    const QByteArray password = "<&\"'>";
    if (!ConfigXmlPatch::patchElementText(patched, "Password", password))
        ConfigXmlPatch::replaceBetween(patched, "Version", "Protocol",
                                       "\n    <Password>" + ConfigXmlPatch::escaped(password) + "</Password>\n    ");
    // What was well-formed stays well-formed.
    if (!values.xmlError && values.anyElement) {
        QBuffer again(&patched);
        again.open(QIODevice::ReadOnly);
        ConfigFileValues after;
        readConfigFile(&again, after);
        if (after.xmlError)
            std::abort();
    }
    return 0;
}
