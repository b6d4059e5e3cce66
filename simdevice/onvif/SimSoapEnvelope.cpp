/*
 * Reads a request in one forward pass and keeps the root's name, the header blocks, and the call
 * with its direct children. read() steps from one '<' to the next, readTag() takes a tag apart,
 * and Scopes turns prefixes into namespaces as elements open and close. The depth counter gives
 * each element its role: 1 is the envelope, 2 Header or Body, 3 a header block or the call, 4 a
 * child of the call. Reading stops as soon as the call is closed.
 */
#include "simdevice/onvif/SimSoapEnvelope.h"

#include <cstdlib>
#include <utility>

namespace sim {
namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trimmed(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Writes one code point as one to four bytes, six bits in each byte after the first: 0x20AC
// becomes e2 82 ac.
void appendUtf8(unsigned long code, std::string* out)
{
    if (code < 0x80) {
        *out += char(code);
    } else if (code < 0x800) {
        *out += char(0xc0 | (code >> 6));
        *out += char(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        *out += char(0xe0 | (code >> 12));
        *out += char(0x80 | ((code >> 6) & 0x3f));
        *out += char(0x80 | (code & 0x3f));
    } else {
        *out += char(0xf0 | (code >> 18));
        *out += char(0x80 | ((code >> 12) & 0x3f));
        *out += char(0x80 | ((code >> 6) & 0x3f));
        *out += char(0x80 | (code & 0x3f));
    }
}

// Character data with its references resolved (the document is known to be
// well-formed, so every reference is one of these).
std::string decoded(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t end = text[i] == '&' ? text.find(';', i) : std::string::npos;
        if (end == std::string::npos) {
            out += text[i];
            continue;
        }
        const std::string name = text.substr(i + 1, end - i - 1);
        if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "amp")
            out += '&';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.size() > 1 && name[0] == '#')
            appendUtf8(name[1] == 'x' ? std::strtoul(name.c_str() + 2, nullptr, 16) : std::strtoul(name.c_str() + 1, nullptr, 10),
                       &out);
        // Goes on after the ';', so what a reference yields is not decoded again: "&amp;lt;"
        // becomes the text "&lt;".
        i = end;
    }
    return out;
}

std::pair<std::string, std::string> split(const std::string& qname)
{
    const std::size_t colon = qname.find(':');
    return colon == std::string::npos ? std::make_pair(std::string(), qname)
                                      : std::make_pair(qname.substr(0, colon), qname.substr(colon + 1));
}

// The namespace bindings in scope while the document is read.
class Scopes {
public:
    // Each mark is the number of bindings before the element opened, and close() cuts the list
    // back to it. Every close() needs an open() before it, since it reads the last mark.
    void open() { marks_.push_back(bindings_.size()); }
    void close()
    {
        bindings_.resize(marks_.back());
        marks_.pop_back();
    }
    void bind(std::string prefix, std::string uri) { bindings_.emplace_back(std::move(prefix), std::move(uri)); }
    // False for a prefix bound nowhere (no prefix: the default namespace, or none).
    bool resolve(const std::string& prefix, std::string* uri) const
    {
        // Newest first, so a prefix bound again on an inner element hides the outer binding until
        // that element closes.
        for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
            if (it->first == prefix) {
                *uri = it->second;
                return true;
            }
        if (prefix == "xml") {
            *uri = "http://www.w3.org/XML/1998/namespace";
            return true;
        }
        uri->clear();
        return prefix.empty();
    }

private:
    std::vector<std::pair<std::string, std::string>> bindings_;
    std::vector<std::size_t> marks_;
};

struct Tag {
    std::string qname;
    std::vector<std::pair<std::string, std::string>> attributes;   // qname, decoded value
    bool empty = false;
    bool closing = false;
};

// Reads the tag that starts at xml[at] ('<'); false when it is not a whole tag.
bool readTag(const std::string& xml, std::size_t* at, Tag* tag)
{
    std::size_t i = *at + 1;
    tag->closing = i < xml.size() && xml[i] == '/';
    if (tag->closing)
        ++i;
    const std::size_t nameEnd = xml.find_first_of(" \t\r\n/>", i);
    if (nameEnd == std::string::npos || nameEnd == i)
        return false;
    tag->qname = xml.substr(i, nameEnd - i);
    // The caller uses one Tag for the whole document, so the last tag's attributes have to go.
    tag->attributes.clear();
    i = nameEnd;
    for (;;) {
        while (i < xml.size() && isSpace(xml[i]))
            ++i;
        if (i >= xml.size())
            return false;
        if (xml[i] == '>' || xml.compare(i, 2, "/>") == 0) {
            tag->empty = xml[i] == '/';
            *at = i + (tag->empty ? 2 : 1);
            return true;
        }
        const std::size_t eq = xml.find('=', i);
        if (eq == std::string::npos)
            return false;
        std::size_t nameLast = eq;
        while (nameLast > i && isSpace(xml[nameLast - 1]))
            --nameLast;
        const std::size_t quote = xml.find_first_of("\"'", eq + 1);
        // The value runs to the same quote character that opened it, so a '>' or the other kind of
        // quote inside it does not end the tag.
        const std::size_t close = quote == std::string::npos ? quote : xml.find(xml[quote], quote + 1);
        if (close == std::string::npos)
            return false;
        tag->attributes.emplace_back(xml.substr(i, nameLast - i), decoded(xml.substr(quote + 1, close - quote - 1)));
        i = close + 1;
    }
}

} // namespace

// Starts from a blank object, so one envelope can read several documents. After a false return the
// members may hold what was read up to that point.
bool SimSoapEnvelope::read(const std::string& xml)
{
    *this = SimSoapEnvelope();
    Scopes scopes;
    int depth = 0;
    bool inHeader = false;
    bool inBody = false;
    bool inCall = false;
    Element* current = nullptr;   // the call or one of its children, while its text is read
    std::string text;
    std::size_t at = 0;
    // Ends an element, for a closing tag as well as for "/>". Depth is lowered first: reaching 1
    // means Header or Body has closed, and reaching 2 with inCall set means the call has.
    const auto endElement = [&]() {
        if (current)
            current->text = trimmed(decoded(text));
        current = nullptr;
        scopes.close();
        if (--depth == 1)
            inHeader = inBody = false;
        return !(depth == 2 && inCall);   // false: the call is read whole, the rest is not looked at
    };
    Tag tag;
    while (at < xml.size()) {
        const std::size_t open = xml.find('<', at);
        if (open == std::string::npos)
            break;
        // Text is gathered raw, in pieces around comments and CDATA, and is decoded and trimmed
        // once when the element ends.
        if (current)
            text.append(xml, at, open - at);
        at = open;
        if (xml.compare(at, 4, "<!--") == 0 || xml.compare(at, 2, "<?") == 0) {
            const bool comment = xml[at + 1] == '!';
            const std::size_t end = xml.find(comment ? "-->" : "?>", at + 2);
            if (end == std::string::npos)
                return false;
            at = end + (comment ? 3 : 2);
            continue;
        }
        if (xml.compare(at, 9, "<![CDATA[") == 0) {
            const std::size_t end = xml.find("]]>", at + 9);
            if (end == std::string::npos)
                return false;
            if (current)   // its text is literal: escaped so that decoding leaves it as it is
                for (std::size_t i = at + 9; i < end; ++i)
                    text += xml[i] == '&' ? std::string("&amp;") : std::string(1, xml[i]);
            at = end + 3;
            continue;
        }
        // Comments and CDATA also begin with "<!", so they have to be dealt with before this test.
        if (xml.compare(at, 2, "<!") == 0)
            return false;   // a DTD
        if (!readTag(xml, &at, &tag))
            return false;
        if (tag.closing) {
            // Only the depth is checked here; the name in the end tag is not compared with the
            // start tag's.
            if (depth == 0)
                return false;
            if (!endElement())
                return true;
            continue;
        }
        ++depth;
        scopes.open();
        // Bindings are made before the element's own name is resolved, because an xmlns on an
        // element applies to that element too.
        for (const auto& a : tag.attributes) {
            if (a.first == "xmlns")
                scopes.bind(std::string(), a.second);
            else if (a.first.compare(0, 6, "xmlns:") == 0)
                scopes.bind(a.first.substr(6), a.second);
        }
        const auto name = split(tag.qname);
        std::string ns;
        if (!scopes.resolve(name.first, &ns))
            return false;   // a prefix bound nowhere
        // A nested start tag ends the gathering for its parent, so the call or a child gets text
        // only when it has no elements inside it.
        current = nullptr;
        if (depth == 1) {
            envelopeNs_ = ns;
            envelopeName_ = name.second;
        } else if (depth == 2) {
            // Header and Body must be in the root's own namespace, whichever that is, so SOAP 1.1
            // and 1.2 envelopes are read alike.
            inHeader = ns == envelopeNs_ && name.second == "Header";
            inBody = ns == envelopeNs_ && name.second == "Body";
        } else if (depth == 3 && inHeader) {
            HeaderBlock block{ns, name.second, false};
            for (const auto& a : tag.attributes) {
                const auto attribute = split(a.first);
                std::string attributeNs;
                // An attribute without a prefix is in no namespace, but resolve() would give it
                // the default one, so the prefix is tested first.
                if (!attribute.first.empty() && attribute.second == "mustUnderstand"
                    && scopes.resolve(attribute.first, &attributeNs) && attributeNs == envelopeNs_)
                    block.mustUnderstand = a.second == "1" || a.second == "true";
            }
            headers_.push_back(block);
        } else if ((depth == 3 && inBody) || (depth == 4 && inCall && children_.size() < 64)) {
            // Children after the 64th are not stored, though their depth and bindings are still
            // followed so that the end of the call is found.
            Element element{ns, name.second, std::string(), {}};
            // The prefix is dropped from the key, so of two attributes with the same local name
            // the later one stays.
            for (const auto& a : tag.attributes)
                element.attributes[split(a.first).second] = a.second;
            if (depth == 3) {
                inCall = true;
                call_ = element;
                current = &call_;
            } else {
                children_.push_back(element);
                // push_back may move the earlier children, so the pointer is taken afresh after
                // each one and is cleared before the next is added.
                current = &children_.back();
            }
            text.clear();
        }
        // No closing tag will follow "/>", so the element is ended here to keep depth and bindings
        // in step.
        if (tag.empty && !endElement())
            return true;
    }
    // Reached when no call was found, for example with an empty Body. That still counts as read,
    // with call() left blank, as long as there was a root and every element was closed.
    return depth == 0 && !envelopeName_.empty();
}

} // namespace sim
