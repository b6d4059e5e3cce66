#pragma once
// Grows the process's descriptor table once, up front.

namespace os {

// Makes room for as many descriptors as the open-file limit allows (at most
// 64 Ki). The kernel otherwise doubles the table as sockets are opened, and in
// a threaded process each doubling waits for an RCU grace period (ms to tens
// of ms) while every socket(), accept() and open() of the process waits
// behind it: a few thousand connections opened at once lost most of their
// time there. Call it at start, before many threads run; cheap to repeat.
void reserveDescriptorTable();

} // namespace os
