/*
 * Edits one spot of an XML text by byte offset. scan() lists the start and end tags with their
 * positions, and each patch function picks its tag from a fresh scan and replaces the bytes
 * between two offsets. Offsets fit only the text they were scanned from, so a call makes at most
 * one replacement and returns. When nothing matches, the text is left as it was and the result is
 * false.
 */
#include "app/ConfigXmlPatch.h"

#include <QVector>

namespace {

// Offsets count from the start of the whole text, not of the tag. With <a b="cd"> at offset 0,
// valueBegin is 6 and valueEnd is 8; the two are equal for an empty value.
struct Attribute {
    QByteArray name;
    int valueBegin = 0; // inside the quotes
    int valueEnd = 0;
};

// One tag of the document with its byte span.
struct Tag {
    enum Kind { Start, End } kind = Start;
    QByteArray name;
    int begin = 0;      // '<'
    int end = 0;        // one past '>'
    bool empty = false; // <x/>
    QVector<Attribute> attributes;
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameEnd(char c)
{
    return isSpace(c) || c == '>' || c == '/' || c == '=';
}

// Every start and end tag in document order. A tag that is cut off ends
// the scan (what comes before it still counts).
QVector<Tag> scan(const QByteArray& text)
{
    QVector<Tag> tags;
    const int n = text.size();
    int i = 0;
    // Gives the position after the marker, or the end of the text when the marker is missing, so
    // an unclosed comment hides all that follows it.
    auto skipPast = [&](const char* marker, int from) {
        const int at = text.indexOf(marker, from);
        return at < 0 ? n : at + int(qstrlen(marker));
    };
    while (i < n) {
        const int open = text.indexOf('<', i);
        if (open < 0)
            break;
        if (text.mid(open, 4) == "<!--") {
            i = skipPast("-->", open + 4);
            continue;
        }
        if (text.mid(open, 9) == "<![CDATA[") {
            i = skipPast("]]>", open + 9);
            continue;
        }
        if (text.mid(open, 2) == "<?") {
            i = skipPast("?>", open + 2);
            continue;
        }
        if (text.mid(open, 2) == "<!") {
            // A declaration, perhaps with an internal subset in brackets.
            int depth = 0;
            int j = open + 2;
            for (; j < n; ++j) {
                // Brackets are counted because the subset has '>' of its own: <!DOCTYPE a
                // [<!ELEMENT b ANY>]> ends at the last one.
                if (text[j] == '[')
                    ++depth;
                else if (text[j] == ']')
                    --depth;
                else if (text[j] == '>' && depth <= 0)
                    break;
            }
            // Without a closing '>' j is n, and n + 1 still ends the outer loop.
            i = j + 1;
            continue;
        }
        Tag tag;
        tag.begin = open;
        int j = open + 1;
        if (j < n && text[j] == '/') {
            tag.kind = Tag::End;
            ++j;
        }
        const int nameBegin = j;
        while (j < n && !isNameEnd(text[j]))
            ++j;
        tag.name = text.mid(nameBegin, j - nameBegin);
        bool closed = false;
        // Each pass moves j forward or leaves the loop, so malformed markup cannot stall the scan.
        while (j < n) {
            while (j < n && isSpace(text[j]))
                ++j;
            if (j >= n)
                break;
            if (text[j] == '>') {
                closed = true;
                ++j;
                break;
            }
            // A slash inside a quoted value never gets here, as the value is skipped whole below;
            // b="1/2" does not make the tag empty.
            if (text[j] == '/') {
                tag.empty = true;
                ++j;
                continue;
            }
            const int attrBegin = j;
            while (j < n && !isNameEnd(text[j]))
                ++j;
            Attribute attribute;
            attribute.name = text.mid(attrBegin, j - attrBegin);
            while (j < n && isSpace(text[j]))
                ++j;
            if (j >= n || text[j] != '=') {
                if (j == attrBegin)
                    ++j; // a stray character: step over it
                continue;
            }
            ++j;
            while (j < n && isSpace(text[j]))
                ++j;
            // An unquoted value is not recorded, so it cannot be patched; its characters are read
            // as the next word.
            if (j >= n || (text[j] != '"' && text[j] != '\''))
                continue;
            const char quote = text[j];
            // The value ends at the same quote character that opened it, so a '>' or the other
            // quote inside is plain text.
            const int close = text.indexOf(quote, j + 1);
            if (close < 0) {
                j = n;
                break;
            }
            attribute.valueBegin = j + 1;
            attribute.valueEnd = close;
            tag.attributes.append(attribute);
            j = close + 1;
        }
        // A tag that ran into the end of the text has no usable span, and nothing after it can be
        // located.
        if (!closed || tag.name.isEmpty())
            break;
        tag.end = j;
        tags.append(tag);
        i = j;
    }
    return tags;
}

} // namespace

namespace ConfigXmlPatch {

// Handles each input byte once, so the '&' of an entity just written is not escaped again. Input
// that is already escaped is escaped a second time: "&amp;" becomes "&amp;amp;".
QByteArray escaped(const QByteArray& value)
{
    QByteArray out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

bool patchAttribute(QByteArray& text, const QByteArray& name, const QByteArray& value)
{
    for (const Tag& tag : scan(text)) {
        if (tag.kind != Tag::Start)
            continue;
        for (const Attribute& a : tag.attributes) {
            if (a.name == name) {
                // The quotes themselves stay. As escaped() converts both kinds, the new value fits
                // whichever kind the file uses.
                text.replace(a.valueBegin, a.valueEnd - a.valueBegin, escaped(value));
                return true;
            }
        }
    }
    return false;
}

bool patchElementText(QByteArray& text, const QByteArray& element, const QByteArray& value)
{
    const QVector<Tag> tags = scan(text);
    for (int k = 0; k < tags.size(); ++k) {
        const Tag& tag = tags[k];
        if (tag.kind != Tag::Start || tag.name != element)
            continue;
        if (tag.empty) {
            QByteArray open = text.mid(tag.begin, tag.end - tag.begin);
            // Attribute values may hold slashes too, so the last one is taken: <x a="1/2"/> with
            // value v becomes <x a="1/2">v</x>.
            const int slash = open.lastIndexOf('/');
            open.remove(slash, 1);
            text.replace(tag.begin, tag.end - tag.begin, open + escaped(value) + "</" + element + ">");
            return true;
        }
        // The next tag must be its own end tag: an element with children is not replaced.
        if (k + 1 >= tags.size() || tags[k + 1].kind != Tag::End || tags[k + 1].name != element)
            return false;
        // Comments and CDATA sections are not in the tag list, so any inside the element are
        // replaced along with its text.
        text.replace(tag.end, tags[k + 1].begin - tag.end, escaped(value));
        return true;
    }
    return false;
}

bool replaceBetween(QByteArray& text, const QByteArray& after, const QByteArray& before, const QByteArray& insert)
{
    // Only when the start tag directly follows the end tag: anything but
    // text and comments in between would be cut out of the document.
    int from = -1;
    int to = -1;
    // Once from is set, the very next tag decides the outcome and the loop ends either way.
    for (const Tag& tag : scan(text)) {
        if (from >= 0) {
            if (tag.kind == Tag::Start && tag.name == before)
                to = tag.begin;
            break;
        }
        if (tag.kind == Tag::End && tag.name == after)
            from = tag.end;
    }
    if (from < 0 || to < 0)
        return false;
    // When the two tags touch, the span is empty and this is a pure insertion.
    text.replace(from, to - from, insert);
    return true;
}

} // namespace ConfigXmlPatch
