/*
 * Builds terminated text in a caller's buffer and writes bytes to a descriptor. All characters
 * pass through append(char), which checks the space, so a full buffer drops further ones and keeps
 * the truncated flag until clear. The buffer stays the caller's and must outlive the object's use.
 */
#include "platform/crash/CrashText.h"

#include <cerrno>
#include <unistd.h>

namespace crash {

CrashText::CrashText(char* buffer, std::size_t capacity) noexcept
    : m_buffer(buffer), m_capacity(capacity)
{
    clear();
}

void CrashText::clear() noexcept
{
    m_length = 0;
    // With no capacity not even the terminator fits, so the text counts as truncated from the
    // start.
    m_truncated = m_capacity == 0;
    if (m_capacity > 0)
        m_buffer[0] = '\0';
}

CrashText& CrashText::append(char c) noexcept
{
    // One byte stays reserved for the terminator: capacity 4 holds three characters.
    if (m_length + 1 < m_capacity) {
        m_buffer[m_length++] = c;
        m_buffer[m_length] = '\0';
    } else {
        m_truncated = true;
    }
    return *this;
}

CrashText& CrashText::append(const char* text) noexcept
{
    if (!text)
        return *this;
    for (; *text; ++text)
        append(*text);
    return *this;
}

CrashText& CrashText::appendDec(long long value, int width, char pad) noexcept
{
    char digits[24];
    int count = 0;
    const bool negative = value < 0;
    // Work on the negative side so that the smallest long long needs no special case.
    long long rest = negative ? value : -value;
    do {
        // rest is never positive, so its remainder is subtracted: -42 leaves -2 and stores '2'
        // first, which is why the digits are emitted backwards below.
        digits[count++] = char('0' - rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (negative)
        digits[count++] = '-';
    for (int i = count; i < width; ++i)
        append(pad);
    while (count > 0)
        append(digits[--count]);
    return *this;
}

CrashText& CrashText::appendHex(std::uintptr_t value) noexcept
{
    static const char hexDigits[] = "0123456789abcdef";
    append("0x");
    for (int shift = int(sizeof(value) * 8) - 4; shift >= 0; shift -= 4)
        append(hexDigits[(value >> shift) & 0xf]);
    return *this;
}

std::size_t textLength(const char* text) noexcept
{
    std::size_t n = 0;
    while (text && text[n])
        ++n;
    return n;
}

bool writeAll(int fd, const char* data, std::size_t size) noexcept
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Retrying a zero-byte write could loop forever.
        if (done == 0)
            return false;
        data += done;
        size -= std::size_t(done);
    }
    return true;
}

} // namespace crash
