#pragma once
// The one QNetworkAccessManager of the Qt network road. It lives on the GUI
// thread and is created on first use there; it is never deleted.
class QNetworkAccessManager;

namespace DeviceNetworkAccess {
QNetworkAccessManager* manager();
}
