// Small shared pieces: the credential validator, JSON <-> bytes, the combo
// width rule and the address line edit.
#include "app/ComboWidth.h"
#include "app/IPLineEdit.h"
#include "app/JsonBytes.h"
#include "app/customValidator.h"

#include <QComboBox>
#include <QJsonArray>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

TEST(CustomValidator, AcceptsPrintableAsciiWithoutSpace)
{
    customValidator v;
    QString all;
    // From "!" (33) to "~" (126), 94 characters. Space (32) and delete (127) lie just outside and
    // appear among the refused cases.
    for (int c = 33; c <= 126; ++c)
        all.append(QChar(c));
    // The empty text is accepted, so a field can be cleared.
    struct Case { QString text; bool ok; } cases[] = {
        {"", true},
        {"a:b[1]~", true},
        {all, true},
        {"\\", true},
        {"\"quote'", true},
        {"pass word", false},
        {" ", false},
        {QString::fromUtf8("caf\xc3\xa9"), false},
        {QString::fromUtf8("\xe5\xaf\x86\xe7\xa0\x81"), false},
        {"tab\there", false},
        {"line\n", false},
        {QString(QChar(127)), false},
        {QString(QChar(0)), false},
    };
    for (const Case& c : cases) {
        QString text = c.text;
        int pos = text.size();
        // The refusal is Invalid and not Intermediate, so a line edit using this validator rejects
        // the input straight away.
        EXPECT_EQ(v.validate(text, pos), c.ok ? QValidator::Acceptable : QValidator::Invalid) << c.text.toStdString();
        // validate() takes both arguments by reference and could change them; neither the text nor
        // the cursor position may be altered.
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(pos, c.text.size());
    }
}

TEST(JsonBytes, OnlyObjectsComeBack)
{
    EXPECT_EQ(jsonFromBytes(R"({"result":"success","data":{"n":1}})").value("result").toString(), QString("success"));
    EXPECT_EQ(jsonFromBytes(R"({"data":{"n":1}})").value("data").toObject().value("n").toInt(), 1);
    // Arrays, bare values, cut-off text and an object followed by garbage all give an empty
    // object. A caller cannot tell them from a valid "{}".
    for (const QByteArray& bad : {QByteArray("[1,2]"), QByteArray("not json"), QByteArray(""), QByteArray("42"),
                                  QByteArray("{\"a\":"), QByteArray("\"text\""), QByteArray("{}garbage")})
        EXPECT_TRUE(jsonFromBytes(bad).isEmpty()) << bad.toStdString();
}

TEST(JsonBytes, CompactUtf8Text)
{
    EXPECT_EQ(bytesFromJson(QJsonObject()), QByteArray("{}"));
    QJsonObject o;
    o.insert("name", QString::fromUtf8("\xc3\xa9t\xc3\xa9"));
    o.insert("list", QJsonArray{1, 2});
    const QByteArray bytes = bytesFromJson(o);
    EXPECT_EQ(bytes, QByteArray("{\"list\":[1,2],\"name\":\"\xc3\xa9t\xc3\xa9\"}"));
    EXPECT_EQ(jsonFromBytes(bytes), o);
}

TEST(FitComboWidth, WidestItemPlusForty)
{
    QComboBox empty;
    fitComboWidth(&empty);
    // Without items the widest text is 0, so 0 + 40 remains. Equal minimum and maximum fix the
    // width.
    EXPECT_EQ(empty.minimumWidth(), 40);
    EXPECT_EQ(empty.maximumWidth(), 40);

    QComboBox combo;
    combo.addItems({"a", "a much longer entry", "mid"});
    fitComboWidth(&combo);
    // Measured with the combo's own font, since the widest entry is decided in pixels and not by
    // its number of characters.
    const int widest = QFontMetrics(combo.font()).horizontalAdvance("a much longer entry");
    EXPECT_EQ(combo.width(), widest + 40);
    EXPECT_EQ(combo.maximumWidth(), widest + 40);
    // A null pointer is accepted and ignored.
    fitComboWidth(nullptr);
}

TEST(IPLineEditWidget, IsAPlainLineEditWithParent)
{
    QWidget parent;
    // The parent owns the edit and deletes it at the end of the test, so there is no delete here.
    auto* edit = new IPLineEdit(&parent);
    EXPECT_EQ(edit->parentWidget(), &parent);
    edit->setText("192.168.1.10");
    EXPECT_EQ(edit->text(), QString("192.168.1.10"));
    // No validator is attached, so the widget itself does not restrict what is entered.
    EXPECT_EQ(edit->validator(), nullptr);
}

} // namespace
