#pragma once
// The key id and board id that the device-information write sends after its
// block, in the 32-byte key block: a 32-bit key and a 16-byte board field.
// Both the page and the write check them, so nothing is cut or guessed.
#include <QString>

namespace FactoryExtraTexts {

constexpr int MaxKeyDigits = 8;
constexpr int MaxBoardBytes = 16;

// "0x" (x in either case) and up to 8 hexadecimal digits, after trimming;
// "0x" alone is key 0.
bool parseKeyId(const QString& text, quint32* value);
// 1 to 16 printable ASCII characters, after trimming.
bool boardIdFits(const QString& text);

} // namespace FactoryExtraTexts
