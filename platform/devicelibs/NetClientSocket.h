#pragma once
// Small blocking TCP helpers for the library clients.

#include <string>

namespace devicelibs {

// Connects with a time-out; returns the socket or -1.
int connectTcp(const std::string& ip, int port, int timeoutMs);
void closeSocket(int& fd);
// Random 32-bit value for nonces and job identifiers.
unsigned int randomU32();

} // namespace devicelibs
