#pragma once
// The one place where the pages of the main window are made known: each page
// adds its factory here, at its stack index. Start-up calls it before the main
// window is built; indexes left out show a placeholder page.
class PageCatalog;

void RegisterPages(PageCatalog& catalog);
