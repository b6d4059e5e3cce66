#pragma once
// Small text helpers that fill device-library records.
#include <QString>

#include <cstdint>

// 1 and the four octets in out (first octet in the lowest-addressed byte)
// when text is a strict dotted quad; 0 and out untouched otherwise.
int parseIPv4(const char* text, std::uint32_t* out);
// "%u.%u.%u.%u" of the four bytes into dest; null (nothing written) when the
// text would not fit in destSize bytes with its terminating 0.
char* formatIPv4(const std::uint8_t* octets, char* dest, int destSize);
// The Latin-1 bytes of text, at most destSize - 1 of them, and a 0 byte.
char* copyLatin1(const QString& text, char* dest, int destSize);
