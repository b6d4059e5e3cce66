#pragma once
// The end of every task body: the status (current and the operation's
// family), the task-done call of the page that started the operation
// (finished = false; the page's busy poll ends the batch), then the logout,
// which closes the session and clears the busy flag.
class DeviceInfo;

namespace TaskEnd {

// pageKind: the table kind of the page slot to notify (DeviceTableKind).
void finish(DeviceInfo* device, int status, int pageKind);
// The same for an operation that more than one page runs: the page that
// started it hears the end (fallbackKind when no page started it).
void finishToStartingPage(DeviceInfo* device, int status, int fallbackKind);

} // namespace TaskEnd
