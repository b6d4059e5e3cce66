#pragma once
// Text building for the crash handler: a fixed buffer, no allocation, no locale,
// no stdio, so every call is safe inside a signal handler.
#include <cstddef>
#include <cstdint>

namespace crash {

class CrashText final
{
public:
    CrashText(char* buffer, std::size_t capacity) noexcept;

    CrashText& append(const char* text) noexcept;
    CrashText& append(char c) noexcept;
    // Decimal with at least `width` characters, padded on the left with `pad`.
    CrashText& appendDec(long long value, int width = 0, char pad = ' ') noexcept;
    // "0x" followed by 16 lower-case hex digits.
    CrashText& appendHex(std::uintptr_t value) noexcept;

    const char* text() const noexcept { return m_buffer; }
    std::size_t length() const noexcept { return m_length; }
    // True when something did not fit; the text is then cut but still terminated.
    bool truncated() const noexcept { return m_truncated; }
    void clear() noexcept;

private:
    char* m_buffer;
    std::size_t m_capacity;
    std::size_t m_length = 0;
    bool m_truncated = false;
};

// Length of a terminated string, without libc.
std::size_t textLength(const char* text) noexcept;
// Writes all of [data, data + size) to fd, retrying short writes and EINTR.
bool writeAll(int fd, const char* data, std::size_t size) noexcept;

} // namespace crash
