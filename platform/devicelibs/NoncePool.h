#pragma once
// Random nonces for WS-Security tokens, drawn from OpenSSL's generator a few
// kilobytes at a time: a draw of 16 bytes costs about a microsecond of
// generator setup, a slice of a batch almost nothing. Every byte is handed
// out once; each thread has its own batch, and a forked child draws anew.

#include <cstddef>

namespace devicelibs {

class NoncePool final {
public:
    // Fills out[0..size) with bytes never handed out before; false (and
    // nothing filled) when the generator fails.
    static bool take(unsigned char* out, std::size_t size);
};

} // namespace devicelibs
