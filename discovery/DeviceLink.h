#pragma once
// The link column of the device tables: opens a device's web page. With the
// row's https box ticked the page is https on port 443; otherwise a short
// TLS probe (300 ms at most) chooses the scheme on the web port. The probe
// runs off the GUI thread; the browser is started from the GUI thread.
class DeviceInfo;

namespace DeviceLink {

void open(DeviceInfo* device, bool httpsChecked);

} // namespace DeviceLink
