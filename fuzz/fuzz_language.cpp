// A language file: its ordered "string" texts.
#include "FuzzInput.h"

#include "app/LanguageTable.h"

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray text = fuzzinput::bytes(data, size);
    // The buffer reads straight from text, so text must outlive it and stay unchanged until
    // parseDevice has finished reading.
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    QStringList texts;
    LanguageTable::parseDevice(&buffer, texts);
    return 0;
}
