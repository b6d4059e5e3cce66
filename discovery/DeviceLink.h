#pragma once
// The link column of the device tables: opens a device's web page. With the
// row's https box ticked the page is https on port 443; otherwise a short
// TLS probe (300 ms at most) chooses the scheme on the web port. The probe
// runs off the GUI thread; the browser is started from the GUI thread.
#include <QString>

#include <functional>

class DeviceInfo;
class QObject;

namespace DeviceLink {

// Called on the GUI thread when no browser took the page, with the address
// to open by hand (the page's URL, or the bare device address when no URL
// could be made of it).
using NotOpened = std::function<void(const QString& address)>;

// A page that asks passes itself as `context`: when it is gone by the time
// the probe ends, nothing is opened and nothing is shown.
void open(DeviceInfo* device, bool httpsChecked, QObject* context = nullptr, NotOpened notOpened = {});

} // namespace DeviceLink
