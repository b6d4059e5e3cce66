/*
 * Decides whether the ticked factory fields are acceptable and packs six of them into a fixed
 * 1032-byte block. check() goes through the rules in a fixed order and returns at the first broken
 * one with the text number to show; buildBlock() relies on it having accepted the same fields.
 * Both take offsets and widths from one table indexed by Field, so enumeration and table must keep
 * the same order. KeyId and BoardId are checked here but not packed.
 */
#include "pages/FactoryFieldRules.h"

#include "device/FactoryExtraTexts.h"

#include <QDebug>
#include <QVector>

#include <cstring>

namespace FactoryFieldRules {
namespace {

constexpr int kAccepted = 79;
constexpr int kFillInText = 104;
constexpr int kFunctionCodeText = 107;
constexpr int kBoardLengthText = 108;
constexpr int kKeyIdText = 109;
constexpr int kTooLongText = 485;
constexpr int kKeyDigitsText = 488;
constexpr int kBoardAsciiText = 489;

// Main board name prefixes by edition (edition 8 has firmware-specific ones).
struct MainBoardRow
{
    QVector<int> editions;
    MainBoardRule rule;
};
// The first matching row wins and an empty edition list matches any edition, so that row has to
// stay last.
const QVector<MainBoardRow>& mainBoardRows()
{
    static const QVector<MainBoardRow> rows = {
        {{8}, {{QStringLiteral("VD8-DM-"), QStringLiteral("VD8-CM-")}, 106}},
        {{}, {{QStringLiteral("VD-DM-"), QStringLiteral("VD-CM-")}, 105}},
    };
    return rows;
}

// The block's fields lie end to end from 16 to 239: CustomType fills 200 to 231 and FunctionCode
// follows at 232, although the enumeration names them the other way round.
constexpr BlockField kBlockFields[FieldCount] = {
    {0, 0, 0},        // KeyId: the key block
    {0, 0, 0},        // BoardId: the key block
    {16, 56, 0x01},   // MainBoardName
    {72, 64, 0x08},   // ProductType
    {136, 32, 0x10},  // DeviceType
    {168, 32, 0x20},  // DeviceName
    {232, 8, 0x80},   // FunctionCode: signed 64-bit
    {200, 32, 0x40},  // CustomType
};

const char* const kDebugLabels[FieldCount] = {"", "", "MainBoardName:", "ProductType:", "DeviceType:",
                                              "DeviceName:", "FunctionCode:", "CustomType:"};

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

} // namespace

const MainBoardRule& mainBoardRule(int edition)
{
    for (const MainBoardRow& row : mainBoardRows()) {
        if (row.editions.isEmpty() || row.editions.contains(edition))
            return row.rule;
    }
    return mainBoardRows().last().rule;
}

BlockField blockField(Field field)
{
    return kBlockFields[field];
}

Verdict check(const Fields& f, int edition)
{
    Verdict v;
    bool any = false;
    for (bool t : f.ticked)
        any = any || t;
    if (!any) {
        v.text = kFillInText;
        return v;
    }
    // Past this loop no ticked field is empty, which name.at(name.size() - 1) below depends on.
    for (int i = 0; i < FieldCount; ++i) {
        if (f.ticked[i] && f.text[i].isEmpty()) {
            v.text = kFillInText;
            return v;
        }
    }
    if (f.ticked[MainBoardName]) {
        const QString& name = f.text[MainBoardName];
        const MainBoardRule& rule = mainBoardRule(edition);
        bool prefixOk = false;
        for (const QString& prefix : rule.prefixes)
            prefixOk = prefixOk || name.startsWith(prefix, Qt::CaseSensitive);
        // In edition 8, VD8-DM-2B passes with 9 characters against a prefix of 7, while VD8-DM-2
        // and VD8-DM-2b are refused with text 106. The length is compared with the first prefix,
        // so the prefixes of a rule need equal lengths.
        const QChar last = name.at(name.size() - 1);
        const bool endOk = last >= QLatin1Char('A') && last <= QLatin1Char('Z')
            && name.size() > (rule.prefixes.isEmpty() ? 0 : rule.prefixes.first().size());
        if (!prefixOk || !endOk) {
            v.text = rule.refusalText;
            v.focus = MainBoardName;
            return v;
        }
    }
    if (f.ticked[FunctionCode]) {
        bool ok = false;
        // Decimal only: -5 passes, while 0x10 and 9223372036854775808, one above the signed 64-bit
        // maximum, do not.
        f.text[FunctionCode].toLongLong(&ok, 10);
        if (!ok) {
            v.text = kFunctionCodeText;
            v.clearFunctionCode = true;
            return v;
        }
    }
    if (f.ticked[BoardId]) {
        const QString& board = f.text[BoardId];
        if (board.size() < 1 || board.size() > FactoryExtraTexts::MaxBoardBytes) {
            v.text = kBoardLengthText;
            return v;
        }
        if (!FactoryExtraTexts::boardIdFits(board)) {
            v.text = kBoardAsciiText;
            return v;
        }
    }
    if (f.ticked[KeyId]) {
        const QString& key = f.text[KeyId];
        // A wrong shape such as 0x1G gets text 109; a well-formed key that does not parse gets 488
        // further down.
        bool shape = key.size() >= 2 && key.at(0) == QLatin1Char('0')
            && (key.at(1) == QLatin1Char('x') || key.at(1) == QLatin1Char('X'));
        for (int i = 2; shape && i < key.size(); ++i)
            shape = isHexDigit(key.at(i));
        if (!shape) {
            v.text = kKeyIdText;
            return v;
        }
        if (!FactoryExtraTexts::parseKeyId(key, nullptr)) {
            v.text = kKeyDigitsText; // more than the 32-bit key holds
            return v;
        }
    }
    // Each text keeps a terminating zero in its field; a longer one is refused.
    for (int i = MainBoardName; i < FieldCount; ++i) {
        const BlockField bf = kBlockFields[i];
        // A width of 32 takes 31 bytes of UTF-8: ten three-byte characters make 30 and pass,
        // eleven make 33 and are refused. The loop leaves out KeyId and BoardId, whose width of 0
        // would refuse any text.
        if (f.ticked[i] && i != FunctionCode && f.text[i].toUtf8().size() > bf.width - 1) {
            v.text = kTooLongText;
            v.focus = i;
            return v;
        }
    }
    v.text = kAccepted;
    return v;
}

QByteArray buildBlock(const Fields& f)
{
    // The zero fill is also what ends each text with its terminating zero.
    QByteArray block(1032, '\0');
    char* data = block.data();
    const quint32 size = 1032;
    quint32 mask = 0;
    std::memcpy(data, &size, 4);
    // Starting at MainBoardName keeps the two fields with offset 0 from overwriting the size.
    for (int i = MainBoardName; i < FieldCount; ++i) {
        if (!f.ticked[i])
            continue;
        const BlockField bf = kBlockFields[i];
        if (i == FunctionCode) {
            const qint64 code = f.text[i].toLongLong(nullptr, 10);
            std::memcpy(data + bf.offset, &code, 8);
            qDebug().noquote() << kDebugLabels[i] << code;
        } else {
            const QByteArray bytes = f.text[i].toUtf8().left(bf.width - 1);
            std::memcpy(data + bf.offset, bytes.constData(), std::size_t(bytes.size()));
            qDebug().noquote() << kDebugLabels[i] << f.text[i];
        }
        mask |= bf.bit;
    }
    // The mask tells which fields are set: DeviceType and FunctionCode ticked give 0x10 | 0x80 =
    // 0x90. It is written last because the loop gathers it.
    std::memcpy(data + 4, &mask, 4);
    return block;
}

} // namespace FactoryFieldRules
