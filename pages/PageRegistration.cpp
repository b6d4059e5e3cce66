#include "pages/PageRegistration.h"

#include "discovery/ExtranetsearchFrame.h"
#include "discovery/SearchFrame.h"
#include "pages/ChangePassword.h"
#include "pages/ImportExportFrame.h"
#include "pages/RebootDevice.h"
#include "shell/PageCatalog.h"

void RegisterPages(PageCatalog& catalog)
{
    catalog.Register(PageSearch, [](QWidget* parent) -> MainPage* { return new SearchFrame(parent); });
    catalog.Register(PageChangePassword, [](QWidget* parent) -> MainPage* { return new ChangePassword(parent); });
    catalog.Register(PageImportExport, [](QWidget* parent) -> MainPage* { return new ImportExportFrame(parent); });
    catalog.Register(PageExtranet, [](QWidget* parent) -> MainPage* { return new ExtranetsearchFrame(parent); });
    catalog.Register(PageReboot, [](QWidget* parent) -> MainPage* { return new RebootDevice(parent); });
}
