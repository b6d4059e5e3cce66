/*
 * Turns a SOAP message into a flat element list in one forward scan. read() checks the size,
 * reserves the list and runs a Scanner, whose scan() first validates the bytes and then picks a
 * method by the markup at p_. That method moves p_ past what it consumed and updates the shared
 * stacks of open elements and declared prefixes. Names and raw values stay views into the input
 * string until they are copied into an element, so the string must stay unchanged during the scan.
 * The first verdict other than Parsed ends the scan, and read() then empties the list.
 */
#include "platform/devicelibs/SoapFastReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace onvif {
namespace {

using View = std::string_view;
using Verdict = SoapFastReader::Verdict;

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// ASCII only, and without ':', which qName() handles as the separator. A letter outside ASCII ends
// the name early, and the tag then comes out Undecided.
bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Whether every character is one XML allows, in well-formed UTF-8. Stricter
// than XML where that is cheaper (a byte-order mark, U+FFFE/U+FFFF of any
// plane): those go to the full reader.
bool allowedCharacters(View xml)
{
    const auto* p = reinterpret_cast<const unsigned char*>(xml.data());
    const auto* const end = p + xml.size();
    while (p < end) {
        // Eight plain characters at a time: no byte below 0x20 or above 0x7F.
        if (end - p >= 8) {
            std::uint64_t word;
            // Copying the bytes avoids an unaligned read through a cast pointer.
            std::memcpy(&word, p, sizeof word);
            constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
            // Subtracting 0x20 sets the high bit of a byte below 0x20 (0x0A becomes 0xEA), and
            // or-ing the word itself catches bytes from 0x80 up. A borrow into the next byte can
            // only start at a byte below 0x20, so it cannot hide one. A tab or line end also fails
            // here and is judged singly below, after which the word test resumes.
            if ((((word - ones * 0x20) | word) & highs) == 0) {
                p += 8;
                continue;
            }
        }
        const unsigned c = *p;
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return false;
            ++p;
            continue;
        }
        unsigned cp = 0;
        int more = 0;
        // C0 and C1 are left out because they could only start overlong forms, and F5 and above
        // because they would pass U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            more = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            more = 3;
        } else {
            return false;
        }
        // The lead byte and its continuation bytes must all fit before end, or the loop below
        // would read past it.
        if (end - p <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), surrogates, and the last
        // two code points of a plane: 0x1FFFF & 0xFFFE is 0xFFFE.
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF))
            || (cp >= 0xD800 && cp <= 0xDFFF) || (cp & 0xFFFE) == 0xFFFE || cp == 0xFEFF)
            return false;
        p += more + 1;
    }
    return true;
}

// QChar::isSpace(), the test QString::trimmed() applies.
bool isQtSpace(unsigned cp)
{
    return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680
        || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F
        || cp == 0x3000;
}

// The character at `at` of valid UTF-8 and its length.
unsigned decodeAt(View text, std::size_t at, std::size_t* length)
{
    // Relies on text checked by allowedCharacters() or built by decode(). For C2 A0, more is 1 and
    // cp is (0x02 << 6) | 0x20 = 0xA0, with length 2.
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const int more = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    unsigned cp = more == 0 ? c : more == 1 ? (c & 0x1Fu) : more == 2 ? (c & 0x0Fu) : (c & 0x07u);
    for (int i = 1; i <= more && at + std::size_t(i) < text.size(); ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[at + std::size_t(i)]) & 0x3Fu);
    *length = std::size_t(more) + 1;
    return cp;
}

// `text` (valid UTF-8) as QString::trimmed() leaves it.
View trimmed(View text)
{
    std::size_t begin = 0, length = 0;
    while (begin < text.size() && isQtSpace(decodeAt(text, begin, &length)))
        begin += length;
    std::size_t end = text.size();
    // Going backwards, steps over continuation bytes to the lead byte, so a multi-byte space such
    // as U+3000 is recognised and removed whole. The result is a view into the argument, valid
    // only as long as its storage.
    while (end > begin) {
        std::size_t lead = end - 1;
        while (lead > begin && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80)
            --lead;
        if (!isQtSpace(decodeAt(text, lead, &length)))
            break;
        end = lead;
    }
    return text.substr(begin, end - begin);
}

// The caller has already ruled out surrogates and values above 0x10FFFF. U+00E9 takes the second
// branch and gives C3 A9.
void appendUtf8(unsigned cp, std::string* out)
{
    if (cp < 0x80) {
        out->push_back(char(cp));
    } else if (cp < 0x800) {
        out->push_back(char(0xC0 | (cp >> 6)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(char(0xE0 | (cp >> 12)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (cp >> 18)));
        out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    }
}

// The reference at `raw` (just after '&', up to and including ';'), resolved
// onto *out; *used is its length after the '&'. False for anything but the
// five predefined entities and references to allowed characters.
bool resolveReference(View raw, std::string* out, std::size_t* used)
{
    const std::size_t semicolon = raw.find(';');
    // The longest code point needs 8 characters before the ';' ("#x10FFFF"), so 12 leaves room for
    // a few leading zeros; longer spellings return false.
    if (semicolon == View::npos || semicolon == 0 || semicolon > 12)
        return false;
    const View name = raw.substr(0, semicolon);
    *used = semicolon + 1;
    if (name[0] != '#') {
        static const struct {
            const char* name;
            char value;
        } predefined[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
        for (const auto& entity : predefined)
            if (name == entity.name) {
                out->push_back(entity.value);
                return true;
            }
        return false;
    }
    const bool hex = name.size() > 1 && name[1] == 'x';
    const View digits = name.substr(hex ? 2 : 1);
    if (digits.empty())
        return false;
    unsigned cp = 0;
    for (const char c : digits) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return false;
        cp = cp * (hex ? 16 : 10) + digit;
        // Testing after each digit also prevents overflow: cp is at most 0x10FFFF before the next
        // multiplication by 16, which fits in 32 bits. For "#x41" cp goes 4, then 4 * 16 + 1 = 65,
        // 'A'.
        if (cp > 0x10FFFF)
            return false;
    }
    // A reference could name a character that the byte check would have rejected, so the same set
    // is applied again to the number.
    const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF)
        || (cp >= 0xE000 && cp <= 0xFFFD && cp != 0xFEFF) || (cp >= 0x10000 && (cp & 0xFFFE) != 0xFFFE);
    if (!allowed)
        return false;
    appendUtf8(cp, out);
    return true;
}

// Character data or an attribute value with references resolved and line
// ends normalised (in a value, white space becomes a space, as XML says).
bool decode(View raw, bool attribute, std::string* out)
{
    // Clears *out before reading, so raw must not view the string that out points to.
    out->clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '&') {
            std::size_t used = 0;
            if (!resolveReference(raw.substr(i + 1), out, &used))
                return false;
            // Lands on the ';' and leaves the loop's ++i to step past it. In "&lt;b", used is 3,
            // so i goes from 0 to 3 and then to 4, the 'b'.
            i += used;
        } else if (c == '\r') {
            // CR LF counts as one line end. A CR written as "&#13;" does not come through here and
            // is kept as it is.
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
            out->push_back(attribute ? ' ' : '\n');
        } else if (attribute && (c == '\n' || c == '\t')) {
            out->push_back(' ');
        } else {
            out->push_back(c);
        }
    }
    return true;
}

// Counts the 16-bit units a QString would hold, without converting: continuation bytes add
// nothing, and a four-byte character adds 2 for its surrogate pair.
std::size_t utf16Length(View text)
{
    std::size_t units = 0;
    for (const char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if ((b & 0xC0) != 0x80)
            units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

struct Attribute {
    View name;     // qualified
    View prefix;
    View local;
    View raw;      // value as written, between the quotes
};

// Serves one scan of one message. It keeps a reference to the limits and pointers into the xml
// string, so both must outlive it.
class Scanner final {
public:
    Scanner(const std::string& xml, SoapDocument::Until until, const SoapLimits& limits,
            std::vector<SoapElement>* elements)
        : begin_(xml.data()), p_(xml.data()), end_(xml.data() + xml.size()), until_(until), limits_(limits),
          elements_(elements)
    {
    }

    Verdict scan();

private:
    View rest() const { return View(p_, std::size_t(end_ - p_)); }
    bool startsWith(const char* text) const
    {
        const std::size_t n = std::strlen(text);
        return std::size_t(end_ - p_) >= n && std::memcmp(p_, text, n) == 0;
    }
    void skipSpace()
    {
        while (p_ < end_ && isXmlSpace(*p_))
            ++p_;
    }
    // An XML name without ':' (empty if none here).
    View ncName()
    {
        const char* start = p_;
        if (p_ < end_ && isNameStart(*p_))
            while (++p_ < end_ && isNameChar(*p_)) {
            }
        return View(start, std::size_t(p_ - start));
    }
    // prefix:local or local; false if it is neither.
    bool qName(View* name, View* prefix, View* local)
    {
        // Fills the outputs only on success. "a:b" splits into a and b; "a:", ":b" and "a:b:c" are
        // turned down.
        const char* start = p_;
        View first = ncName();
        if (first.empty())
            return false;
        if (p_ < end_ && *p_ == ':') {
            ++p_;
            const View second = ncName();
            if (second.empty() || (p_ < end_ && *p_ == ':'))
                return false;
            *prefix = first;
            *local = second;
        } else {
            *prefix = View();
            *local = first;
        }
        *name = View(start, std::size_t(p_ - start));
        return true;
    }
    // Asks only whether the prefix is in scope, not what it is bound to; "xml" needs no
    // declaration.
    bool declared(View prefix) const
    {
        if (prefix == "xml")
            return true;
        for (auto it = prefixes_.rbegin(); it != prefixes_.rend(); ++it)
            if (it->first == prefix)
                return true;
        return false;
    }

    Verdict text();
    Verdict comment();
    Verdict processingInstruction();
    bool xmlDeclaration();
    Verdict cdata();
    Verdict endTag();
    Verdict startTag();
    void close();

    const char* const begin_;
    const char* p_;
    const char* const end_;
    const SoapDocument::Until until_;
    const SoapLimits& limits_;
    std::vector<SoapElement>* const elements_;
    // Its size is the current depth. It holds indexes because elements_ may reallocate, and the
    // name as spelled because an end tag must repeat it exactly.
    std::vector<std::pair<int, View>> open_;            // element index, qualified name
    // Depths do not decrease from front to back, which lets close() drop a scope by popping from
    // the end.
    std::vector<std::pair<View, std::size_t>> prefixes_;   // declared prefix, depth of its element
    std::vector<Attribute> attributes_;
    // Reused so that decoding does not allocate a fresh string each time; its content lasts only
    // until the next decode.
    std::string scratch_;
    bool rootSeen_ = false;
    bool rootClosed_ = false;
    bool stopped_ = false;   // Until::BodyStart reached
};

// Character data up to the next '<': outside the root only white space.
Verdict Scanner::text()
{
    const char* lt = static_cast<const char*>(std::memchr(p_, '<', std::size_t(end_ - p_)));
    if (!lt)
        lt = end_;
    const View raw(p_, std::size_t(lt - p_));
    p_ = lt;
    if (open_.empty()) {
        for (const char c : raw)
            if (!isXmlSpace(c))
                return Verdict::Undecided;
        return Verdict::Parsed;
    }
    // XML forbids this sequence in plain character data.
    if (raw.find("]]>") != View::npos)
        return Verdict::Undecided;
    std::string& into = (*elements_)[std::size_t(open_.back().first)].text;
    if (raw.find_first_of("&\r") == View::npos) {
        // Trims this run by itself before joining it to earlier ones, so "a <!--x--> b" inside an
        // element gives "ab".
        into.append(trimmed(raw));
        return Verdict::Parsed;
    }
    if (!decode(raw, false, &scratch_))
        return Verdict::Undecided;
    // Trimming follows decoding, so a space written as "&#32;" at either end is removed too.
    into.append(trimmed(scratch_));
    return Verdict::Parsed;
}

// Begins searching after the four opening characters, so the dashes of "<!-->" cannot also serve
// as its end. A single dash, as in "a-b", is stepped over.
Verdict Scanner::comment()
{
    // "--" only as the end.
    const char* at = p_ + 4;
    while (true) {
        const char* dash = static_cast<const char*>(std::memchr(at, '-', std::size_t(end_ - at)));
        if (!dash || end_ - dash < 3)
            return Verdict::Undecided;
        if (dash[1] == '-') {
            if (dash[2] != '>')
                return Verdict::Undecided;
            p_ = dash + 3;
            return Verdict::Parsed;
        }
        at = dash + 1;
    }
}

Verdict Scanner::processingInstruction()
{
    // Taken before p_ moves: an XML declaration is accepted only at the very first byte, and even
    // a space before it makes the result Undecided.
    const bool atStart = p_ == begin_;
    p_ += 2;
    const View target = ncName();
    if (target.empty())
        return Verdict::Undecided;
    // Or-ing 0x20 folds case, so the reserved spellings "XML" or "Xml" are caught here and then
    // fail the exact comparison.
    if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l') {
        if (!atStart || target != "xml" || !xmlDeclaration())
            return Verdict::Undecided;
        return Verdict::Parsed;
    }
    if (startsWith("?>")) {
        p_ += 2;
        return Verdict::Parsed;
    }
    if (p_ >= end_ || !isXmlSpace(*p_))
        return Verdict::Undecided;
    const std::size_t close = rest().find("?>");
    if (close == View::npos)
        return Verdict::Undecided;
    p_ += close + 2;
    return Verdict::Parsed;
}

// <?xml version="1.0" [encoding="UTF-8"] [standalone="yes"|"no"] ?>, p_ after "xml".
bool Scanner::xmlDeclaration()
{
    // Puts p_ back only when the name or the space before it is missing. After a later failure p_
    // stays where it stopped, so the callers restore it themselves.
    const auto pseudoAttribute = [this](const char* name, View* value) {
        const char* mark = p_;
        skipSpace();
        if (p_ == mark || !startsWith(name)) {
            p_ = mark;
            return false;
        }
        p_ += std::strlen(name);
        skipSpace();
        if (p_ >= end_ || *p_ != '=')
            return false;
        ++p_;
        skipSpace();
        if (p_ >= end_ || (*p_ != '"' && *p_ != '\''))
            return false;
        const char quote = *p_++;
        const char* close = static_cast<const char*>(std::memchr(p_, quote, std::size_t(end_ - p_)));
        if (!close)
            return false;
        *value = View(p_, std::size_t(close - p_));
        p_ = close + 1;
        return true;
    };
    View value;
    if (!pseudoAttribute("version", &value) || value != "1.0")
        return false;
    const char* mark = p_;
    if (pseudoAttribute("encoding", &value)) {
        // Only UTF-8, in either letter case, is taken, since the bytes were already checked as
        // such; another encoding goes to the Qt reader.
        if (value.size() != 5 || (value[0] | 0x20) != 'u' || (value[1] | 0x20) != 't' || (value[2] | 0x20) != 'f'
            || value[3] != '-' || value[4] != '8')
            return false;
        mark = p_;
    } else {
        // A malformed encoding is not forgiven by this step back: "standalone" does not match
        // there, nor does "?>", so the declaration fails.
        p_ = mark;
    }
    if (pseudoAttribute("standalone", &value)) {
        if (value != "yes" && value != "no")
            return false;
    } else {
        p_ = mark;
    }
    skipSpace();
    if (!startsWith("?>"))
        return false;
    p_ += 2;
    return true;
}

Verdict Scanner::cdata()
{
    if (open_.empty())
        return Verdict::Undecided;
    p_ += 9;   // <![CDATA[
    const std::size_t close = rest().find("]]>");
    if (close == View::npos)
        return Verdict::Undecided;
    const View raw(p_, close);
    p_ += close + 3;
    std::string& into = (*elements_)[std::size_t(open_.back().first)].text;
    // References are not resolved in CDATA, so '&' stays literal and only a CR needs the slower
    // copy.
    if (raw.find('\r') == View::npos) {
        into.append(trimmed(raw));
        return Verdict::Parsed;
    }
    scratch_.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
            scratch_.push_back('\n');
        } else {
            scratch_.push_back(raw[i]);
        }
    }
    into.append(trimmed(scratch_));
    return Verdict::Parsed;
}

void Scanner::close()
{
    open_.pop_back();
    // Must follow the pop. Closing an element at depth 3 leaves size 2, so its prefixes (3 > 2) go
    // and those of depth 2 stay; before the pop, 3 > 3 would keep them.
    while (!prefixes_.empty() && prefixes_.back().second > open_.size())
        prefixes_.pop_back();
    if (open_.empty())
        rootClosed_ = true;
}

Verdict Scanner::endTag()
{
    p_ += 2;
    View name, prefix, local;
    // Compares the qualified spelling, so "</b:x>" does not close "<a:x>" even if both prefixes
    // mean the same namespace.
    if (open_.empty() || !qName(&name, &prefix, &local) || name != open_.back().second)
        return Verdict::Undecided;
    skipSpace();
    if (p_ >= end_ || *p_ != '>')
        return Verdict::Undecided;
    ++p_;
    close();
    return Verdict::Parsed;
}

Verdict Scanner::startTag()
{
    if (rootClosed_)
        return Verdict::Undecided;   // a second root
    ++p_;
    View name, prefix, local;
    if (!qName(&name, &prefix, &local))
        return Verdict::Undecided;
    attributes_.clear();
    bool empty = false;
    while (true) {
        const char* mark = p_;
        skipSpace();
        if (p_ >= end_)
            return Verdict::Undecided;
        if (*p_ == '>') {
            ++p_;
            break;
        }
        if (*p_ == '/') {
            if (end_ - p_ < 2 || p_[1] != '>')
                return Verdict::Undecided;
            p_ += 2;
            empty = true;
            break;
        }
        Attribute attribute;
        // p_ still at mark means no white space came before this name, as in a="1"b="2", which XML
        // does not allow.
        if (p_ == mark || !qName(&attribute.name, &attribute.prefix, &attribute.local))
            return Verdict::Undecided;
        skipSpace();
        if (p_ >= end_ || *p_ != '=')
            return Verdict::Undecided;
        ++p_;
        skipSpace();
        if (p_ >= end_ || (*p_ != '"' && *p_ != '\''))
            return Verdict::Undecided;
        const char quote = *p_++;
        const char* close = static_cast<const char*>(std::memchr(p_, quote, std::size_t(end_ - p_)));
        if (!close)
            return Verdict::Undecided;
        attribute.raw = View(p_, std::size_t(close - p_));
        p_ = close + 1;
        if (attribute.raw.find('<') != View::npos)
            return Verdict::Undecided;
        // Two attributes of one local name could be one name in two spellings.
        for (const Attribute& other : attributes_)
            if (other.local == attribute.local)
                return Verdict::Undecided;
        attributes_.push_back(attribute);
    }

    // Namespace declarations first: they hold for this element's own names.
    const std::size_t depth = open_.size() + 1;
    for (const Attribute& a : attributes_) {
        const bool bindsDefault = a.prefix.empty() && a.local == "xmlns";
        if (!bindsDefault && a.prefix != "xmlns")
            continue;
        // The two reserved namespace names get no ordinary handling here, and a value with a
        // reference cannot be compared without decoding it first.
        if (a.raw.find('&') != View::npos || a.raw == "http://www.w3.org/XML/1998/namespace"
            || a.raw == "http://www.w3.org/2000/xmlns/")
            return Verdict::Undecided;
        if (bindsDefault)
            continue;
        // An empty value may undo the default namespace, which is why that case has already been
        // skipped, but it may not be bound to a prefix.
        if (a.raw.empty() || a.local == "xml" || a.local == "xmlns")
            return Verdict::Undecided;
        prefixes_.emplace_back(a.local, depth);
    }
    // Runs after the loop above so that <s:Envelope xmlns:s="..."> may use the prefix it declares
    // itself.
    if (prefix == "xmlns" || (!prefix.empty() && !declared(prefix)))
        return Verdict::Undecided;
    const Attribute* token = nullptr;
    for (const Attribute& a : attributes_) {
        if (!a.prefix.empty() && a.prefix != "xmlns" && !declared(a.prefix))
            return Verdict::Undecided;
        // Decoded only to verify the references; the text is discarded, and the token is decoded
        // again below.
        if (a.raw.find('&') != View::npos && !decode(a.raw, true, &scratch_))
            return Verdict::Undecided;
        // Tests the qualified name, so a prefixed "x:token" is not taken.
        if (a.name == "token")
            token = &a;
    }

    // Comes after the tag's syntax and prefixes were checked, so a faulty tag is Undecided rather
    // than Refused. open_ does not yet include this element: with maxDepth 32, the 33rd level is
    // refused.
    if (local.size() > limits_.maxName || open_.size() >= limits_.maxDepth || elements_->size() >= limits_.maxElements)
        return Verdict::Refused;
    SoapElement element;
    if (token) {
        if (token->raw.find_first_of("&\r\n\t") == View::npos) {
            element.token.assign(token->raw);
        } else {
            // The result needs no test: any reference in this value was resolved once in the loop
            // above, and white space cannot fail.
            decode(token->raw, true, &scratch_);
            element.token = scratch_;
        }
        if (utf16Length(element.token) > limits_.maxAttribute)
            return Verdict::Refused;
    }
    element.name.assign(local);
    element.parent = open_.empty() ? -1 : open_.back().first;
    elements_->push_back(std::move(element));
    open_.emplace_back(int(elements_->size()) - 1, name);
    rootSeen_ = true;
    // Size 2 after the push means a direct child of the root. Body itself is in the list by now,
    // and testing before the empty-tag close makes "<Body/>" stop here as well.
    if (until_ == SoapDocument::Until::BodyStart && open_.size() == 2 && local == "Body"
        && (*elements_)[std::size_t(open_[0].first)].name == "Envelope") {
        stopped_ = true;
        return Verdict::Parsed;
    }
    // An empty tag has no end tag to do this; without it, following elements would become its
    // children and its prefixes would stay in scope.
    if (empty)
        close();
    return Verdict::Parsed;
}

Verdict Scanner::scan()
{
    // Covers the whole message, even when the scan will stop at Body, and lets the methods below
    // assume valid UTF-8.
    if (!allowedCharacters(View(begin_, std::size_t(end_ - begin_))))
        return Verdict::Undecided;
    // The longer openings are tested before the plain '<'. Any other "<!" reaches startTag(),
    // where '!' is no name start, and ends Undecided.
    while (p_ < end_) {
        Verdict verdict = Verdict::Undecided;
        if (*p_ != '<')
            verdict = text();
        else if (startsWith("<!--"))
            verdict = comment();
        else if (startsWith("<?"))
            verdict = processingInstruction();
        else if (startsWith("<![CDATA["))
            verdict = cdata();
        else if (startsWith("<!DOCTYPE"))
            verdict = rootSeen_ ? Verdict::Undecided : Verdict::Refused;   // no entity is ever expanded
        else if (startsWith("</"))
            verdict = endTag();
        else
            verdict = startTag();
        if (verdict != Verdict::Parsed || stopped_)
            return verdict;
    }
    // Input that ends with elements still open, or that holds no root at all, is not accepted
    // here.
    return rootClosed_ ? Verdict::Parsed : Verdict::Undecided;
}

} // namespace

SoapFastReader::Verdict SoapFastReader::read(const std::string& xml, SoapDocument::Until until,
                                              const SoapLimits& limits, std::vector<SoapElement>* elements)
{
    elements->clear();
    if (xml.size() > limits.maxInput)
        return Verdict::Refused;
    // About one element per '<': one allocation for the list.
    std::size_t tags = 0;
    // Counting stops at maxElements, so a message made of '<' alone cannot force a larger
    // reservation. End tags and comments count too, so the figure is usually too high, which only
    // costs spare capacity.
    for (const char* at = xml.data(); tags < limits.maxElements;) {
        at = static_cast<const char*>(std::memchr(at, '<', std::size_t(xml.data() + xml.size() - at)));
        if (!at)
            break;
        ++at;
        ++tags;
    }
    elements->reserve(tags);
    const Verdict verdict = Scanner(xml, until, limits, elements).scan();
    // Leaves no half-read elements behind for the caller. A stop at Body is Parsed, so the header
    // elements are kept.
    if (verdict != Verdict::Parsed)
        elements->clear();
    return verdict;
}

} // namespace onvif
