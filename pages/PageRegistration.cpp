/*
 * Fills the page catalog with factories for the pages of the main window. Each Register call pairs
 * a page constant with a captureless lambda that creates the page under the given parent and hands
 * it back as a MainPage pointer. The lambda bodies run only when a factory is called, so nothing
 * in this function itself constructs a page.
 */
#include "pages/PageRegistration.h"

#include "discovery/ExtranetsearchFrame.h"
#include "discovery/SearchFrame.h"
#include "pages/AutoUpgrade.h"
#include "pages/ChangeDevice.h"
#include "pages/ChangePassword.h"
#include "pages/ExportExcel.h"
#include "pages/ImportExportFrame.h"
#include "pages/DeveloperPage.h"
#include "pages/DeviceInfoFrame.h"
#include "pages/InitialDevice.h"
#include "pages/OSDConfig.h"
#include "pages/RecoveryDevice.h"
#include "pages/RebootDevice.h"
#include "pages/StreamConfigFrame.h"
#include "pages/UpgradeFrame.h"
#include "pages/VideoFormatFrame.h"
#include "pages/login/LoginFrame.h"
#include "shell/PageCatalog.h"

// A new page needs its header included above and one line here: the class must be complete for the
// new expression and for the conversion to MainPage.
void RegisterPages(PageCatalog& catalog)
{
    // The explicit return type makes the lambda yield a MainPage pointer; by deduction it would be
    // SearchFrame*, and the factories would differ in type.
    catalog.Register(PageSearch, [](QWidget* parent) -> MainPage* { return new SearchFrame(parent); });
    catalog.Register(PageLogin, [](QWidget* parent) -> MainPage* { return new LoginFrame(parent); });
    catalog.Register(PageChangePassword, [](QWidget* parent) -> MainPage* { return new ChangePassword(parent); });
    catalog.Register(PageImportExport, [](QWidget* parent) -> MainPage* { return new ImportExportFrame(parent); });
    catalog.Register(PageExtranet, [](QWidget* parent) -> MainPage* { return new ExtranetsearchFrame(parent); });
    catalog.Register(PageUpgrade, [](QWidget* parent) -> MainPage* { return new UpgradeFrame(parent); });
    catalog.Register(PageRecovery, [](QWidget* parent) -> MainPage* { return new RecoveryDevice(parent); });
    catalog.Register(PageInitialDevice, [](QWidget* parent) -> MainPage* { return new InitialDevice(parent); });
    catalog.Register(PageExportExcel, [](QWidget* parent) -> MainPage* { return new ExportExcel(parent); });
    // RebootDevice derives from QFrame first and MainPage second, so the returned pointer need not
    // equal the widget's address; Widget() leads back to the QWidget.
    catalog.Register(PageReboot, [](QWidget* parent) -> MainPage* { return new RebootDevice(parent); });
    catalog.Register(PageChangeDevice, [](QWidget* parent) -> MainPage* { return new ChangeDevice(parent); });
    catalog.Register(PageDeveloper, [](QWidget* parent) -> MainPage* { return new DeveloperPage(parent); });
    catalog.Register(PageStreamConfig, [](QWidget* parent) -> MainPage* { return new StreamConfigFrame(parent); });
    catalog.Register(PageOSDConfig, [](QWidget* parent) -> MainPage* { return new OSDConfig(parent); });
    catalog.Register(PageAutoUpgrade, [](QWidget* parent) -> MainPage* { return new AutoUpgrade(parent); });
    catalog.Register(PageVideoFormat, [](QWidget* parent) -> MainPage* { return new VideoFormatFrame(parent); });
    catalog.Register(PageDeviceInfo, [](QWidget* parent) -> MainPage* { return new DeviceInfoFrame(parent); });
}
