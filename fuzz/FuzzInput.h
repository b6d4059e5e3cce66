#pragma once
// Small helpers shared by the fuzz targets.
#include <QByteArray>
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzinput {

inline std::string text(const std::uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

inline QByteArray bytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), int(size));
}

// Splits the input at its first zero byte: two independent texts.
inline void split(const std::string& all, std::string* first, std::string* second)
{
    const std::size_t zero = all.find('\0');
    *first = all.substr(0, zero);
    *second = zero == std::string::npos ? std::string() : all.substr(zero + 1);
}

} // namespace fuzzinput
