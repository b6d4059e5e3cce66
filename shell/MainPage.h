#pragma once
// How the main window sees a page. Each page of the stack implements MainPage
// (usually a QWidget subclass that also derives from it and returns itself
// from Widget()); the search and login pages implement the larger interfaces
// below. The main window never names a concrete page class.
#include <QList>
#include <QString>
#include <functional>

class DeviceInfo;
class QSlider;
class QWidget;
class ToolBarFrame;

class MainPage
{
public:
    virtual ~MainPage() = default;

    virtual QWidget* Widget() = 0;
    // The tool bar, handed over once after every page is constructed.
    virtual void SetToolBar(ToolBarFrame* toolBar) { Q_UNUSED(toolBar) }
    // Filter routing: the column is final, the one of this page's table in
    // this edition that the tool bar's item names (ToolBarEditions::filterColumn);
    // a page takes it as it is and never remaps it.
    virtual void SetFilterColumn(int column) { Q_UNUSED(column) }
    virtual void SetFilterText(const QString& text) { Q_UNUSED(text) }
    // The page became current through a tool-bar switch.
    virtual void OnBecameCurrent() {}
    // Sliders that jump to the clicked point (the OSD page's four position sliders).
    virtual QList<QSlider*> PositionSliders() { return {}; }
};

class SearchPageInterface : public MainPage
{
public:
    // The other pages that receive each finished device list, in the order the
    // main window gives: upgrade, device information, import/export, password,
    // Excel export, stream, OSD, recovery, initialise, reboot, change device,
    // developer, automatic upgrade, video format. Missing pages are skipped.
    virtual void SetPages(const QList<MainPage*>& pages) = 0;
    virtual void StartSearch() = 0;
    virtual void ChangeSearchProtocol(int index) = 0;
    virtual void GetUserPassword(QString& user, QString& password) = 0;
    virtual DeviceInfo* GetCurrentDevice() = 0;
    // Called on a double-click in the search table.
    virtual void SetDoubleClickHandler(std::function<void()> handler) = 0;
    // The web port of the listed device with that address; 0 when none.
    virtual int GetWebPortByIp(const QString& ip) const
    {
        Q_UNUSED(ip)
        return 0;
    }
};

class LoginPageInterface : public MainPage
{
public:
    virtual void SetDevice(DeviceInfo* device) = 0;
    virtual void SetUserPassword(const QString& user, const QString& password) = 0;
};
