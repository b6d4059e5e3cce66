#pragma once
// Request/answer rounds of the wrapper's JSON wire (WrapperWire.h) on a
// library event loop. Every round on a loop shares that loop's one UDP socket,
// so a thousand device jobs at once open no socket and hold no thread each.
//
// A datagram is read once and goes to the round whose request id ("seq") it
// echoes, and only when it came from where that round sent its request: from
// one of its destinations (address and port), or, when the round went to a
// broadcast or multicast address (which any device answers from its own
// address), from the destinations' port. Anything else is dropped.

#include "platform/devicelibs/UdpRound.h"

#include <json/value.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace devicelibs {

class AsyncJob;
class LibEventLoop;

// Any thread: an id no round on this loop's socket uses (never 0), kept for
// the round that startLoopUdpRound then begins with it; its requests must
// carry it as "seq".
std::uint32_t reserveLoopUdpRoundId(LibEventLoop& loop);

// Any thread, with an id from reserveLoopUdpRoundId. The first requests go
// out on the calling thread (no hop to the loop before they leave); the
// repeats, the replies, the deadline and the end are the loop's. `onReply`
// gets each accepted reply and its sender and returns true once the round has
// all it waits for. The round ends then, at its deadline, or soon after `job`
// is stopped; `onEnd(sentAny)` runs once in every case. Both run on the loop
// thread. `spec.requests` go to every destination, repeated as the spec says.
void startLoopUdpRound(LibEventLoop& loop, std::shared_ptr<AsyncJob> job, UdpRoundSpec spec, std::uint32_t requestId,
                       std::function<bool(const Json::Value& reply, const sockaddr_in& from)> onReply,
                       std::function<void(bool sentAny)> onEnd);

// Whether a round that sent to `destinations` takes a datagram from `from`.
bool loopUdpRoundAccepts(const std::vector<sockaddr_in>& destinations, const sockaddr_in& from);

// Rounds not ended yet, on every loop (any thread; for the tests).
std::size_t openLoopUdpRounds();
// Round ids reserved or in use on every loop's socket (for the tests).
std::size_t loopUdpRoundIdsHeld();

} // namespace devicelibs
