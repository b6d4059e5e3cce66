#pragma once
// Small text helpers that fill device-library records.
#include <QString>

#include <cstddef>
#include <cstdint>

// 1 and the four octets in out (first octet in the lowest-addressed byte)
// when text is a strict dotted quad; 0 and out untouched otherwise.
int parseIPv4(const char* text, std::uint32_t* out);
// "%u.%u.%u.%u" of the four bytes into dest; null (nothing written) when the
// text would not fit in destSize bytes with its terminating 0.
char* formatIPv4(const std::uint8_t* octets, char* dest, int destSize);
// The Latin-1 bytes of text, at most destSize - 1 of them, and a 0 byte.
char* copyLatin1(const QString& text, char* dest, int destSize);

// Ports a device names (search records, login answers, ONVIF replies): a
// port is 1..65535; anything else is refused, never wrapped or masked.
bool isPortNumber(long long port);
// A port written as text: only decimal digits, 1..65535; 0 for anything else.
int parsePortText(const char* text, std::size_t length);
// The one check every road makes before a request to a device: a strict
// dotted IPv4 address (no name, no user part, no port or path) and a port
// in 1..65535. Nothing is sent when it fails.
bool isDeviceAddress(const char* ip, long long port);
bool isDeviceAddress(const QString& ip, long long port);
