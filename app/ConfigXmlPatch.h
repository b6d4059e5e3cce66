#pragma once
// Edits of config.xml in place: the file is rewritten byte for byte except
// the one value that changes. Markup is found by scanning the text as XML
// (comments, CDATA, processing instructions and declarations are skipped,
// attribute values are read inside their quotes), so a word that appears in
// a comment, a text or another attribute's value is never taken for an
// attribute or element of its own. What is written is escaped for XML.
#include <QByteArray>

namespace ConfigXmlPatch {

// Replaces the value of the first attribute called name (of any element).
// False when no element carries it.
bool patchAttribute(QByteArray& text, const QByteArray& name, const QByteArray& value);

// Replaces the text of the first element called element (an empty element
// <x/> becomes <x>value</x>). False when there is none, or when it holds
// child elements.
bool patchElementText(QByteArray& text, const QByteArray& element, const QByteArray& value);

// Replaces whatever lies between the first end tag of after and the start
// tag of before with insert (which is written as given). False unless that
// start tag is the next tag after the end tag.
bool replaceBetween(QByteArray& text, const QByteArray& after, const QByteArray& before, const QByteArray& insert);

// value with &, <, >, " and ' written as entities.
QByteArray escaped(const QByteArray& value);

} // namespace ConfigXmlPatch
