#pragma once
// A UDP request/answer round on a library event loop: the round runUdpRound
// makes, but no thread waits for the answers, so a thousand device jobs at
// once hold no thread each.

#include "platform/devicelibs/UdpRound.h"

#include <netinet/in.h>

#include <cstddef>
#include <functional>
#include <memory>

namespace devicelibs {

class AsyncJob;
class LibEventLoop;

// `onDatagram` gets each datagram and its sender and returns true once the
// round has all it waits for. The round ends then, at its deadline, or soon
// after `job` is stopped; `onEnd(sentAny)` runs once in every case. Both run
// on the loop thread.
void startLoopUdpRound(LibEventLoop& loop, std::shared_ptr<AsyncJob> job, UdpRoundSpec spec,
                       std::function<bool(const char* data, std::size_t size, const sockaddr_in& from)> onDatagram,
                       std::function<void(bool sentAny)> onEnd);

} // namespace devicelibs
