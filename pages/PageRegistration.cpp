#include "pages/PageRegistration.h"

#include "shell/PageCatalog.h"

void RegisterPages(PageCatalog& catalog)
{
    // One line per page, for example:
    //   catalog.Register(PageUpgrade, [](QWidget* parent) -> MainPage* { return new UpgradeFrame(parent); });
    Q_UNUSED(catalog)
}
