/*
 * Decodes a text field as UTF-8 and, if a byte is invalid or a sequence is left unfinished, reads
 * the whole field as Latin-1 instead.
 */
#include "discovery/SearchDevRsp.h"

#include <QTextCodec>

QString SearchDevRsp::decodeText(const QByteArray& bytes)
{
    static QTextCodec* const utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    const QString text = utf8->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return QString::fromLatin1(bytes);
    return text;
}
