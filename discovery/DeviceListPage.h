#pragma once
// A page that shows the LAN list of the last search round. The search page
// calls RefreshDeviceList on the GUI thread after each round; the page then
// reads DeviceInfoMng's LAN list itself.
class DeviceListPage
{
public:
    virtual ~DeviceListPage() = default;
    virtual void RefreshDeviceList() = 0;
};
