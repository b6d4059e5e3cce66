#pragma once
// The end of every task body: the status (current and the operation's
// family), the task-done call of the page that started the operation
// (finished = false; the page's busy poll ends the batch), then the logout,
// which closes the session and clears the busy flag.
class DeviceInfo;

namespace TaskEnd {

// pageKind: the table kind of the page slot to notify (DeviceTableKind).
void finish(DeviceInfo* device, int status, int pageKind);

} // namespace TaskEnd
