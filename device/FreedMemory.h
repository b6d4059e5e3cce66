#pragma once
// Hands freed heap pages back to the system after a large batch of small
// objects was freed (a search round's devices and records). Those objects are
// made on library and pool threads, each with a heap arena of its own, and
// the next round runs on other threads: without this, every round's freed
// memory stayed resident and a host flooding the searches grew the process
// round after round.
namespace FreedMemory {

// Any thread. Coalesced: one return runs on a pool thread a short while
// after the last request (by then the devices retired with it are deleted).
// Does nothing without an application object.
void returnSoon();

// Milliseconds between the request and the return.
constexpr int kDelayMs = 1000;

} // namespace FreedMemory
