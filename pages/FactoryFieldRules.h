#pragma once
// The factory fields of the device information page's Set: their checks, in
// the page's order, and the 1032-byte block built from six of them. Texts
// that do not fit their field are refused, never cut. Widget-free.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>

namespace FactoryFieldRules {

enum Field : int { KeyId, BoardId, MainBoardName, ProductType, DeviceType, DeviceName, FunctionCode, CustomType, FieldCount };

struct Fields
{
    std::array<QString, FieldCount> text;
    std::array<bool, FieldCount> ticked{};
};

struct Verdict
{
    int text = 79;         // 79 accepted, else the refusal's language text
    int focus = -1;        // the field whose edit takes the focus, or -1
    bool clearFunctionCode = false;
};

// Main board names: the prefixes an edition accepts and the refusal's text.
struct MainBoardRule
{
    QStringList prefixes;
    int refusalText;
};
const MainBoardRule& mainBoardRule(int edition);

// Block field of a text field: offset, width and mask bit (width 0: not in the block).
struct BlockField
{
    int offset;
    int width;
    quint32 bit;
};
BlockField blockField(Field field);

Verdict check(const Fields& fields, int edition);

// The block of the ticked block fields (call after check accepted them).
QByteArray buildBlock(const Fields& fields);

} // namespace FactoryFieldRules
