/*
 * Keeps one page factory per stack index and turns an index into a page: the registered one or,
 * failing that, a placeholder carrying the page's name.
 */
#include "shell/PageCatalog.h"

#include "shell/PlaceholderPage.h"

PageCatalog& PageCatalog::Default()
{
    static PageCatalog catalog;
    return catalog;
}

void PageCatalog::Register(int index, Factory factory)
{
    // An index outside the stack is ignored; a second factory for the same index replaces the
    // first.
    if (index >= 0 && index < PageCount)
        m_factories[static_cast<size_t>(index)] = std::move(factory);
}

bool PageCatalog::Has(int index) const
{
    return index >= 0 && index < PageCount && m_factories[static_cast<size_t>(index)];
}

MainPage* PageCatalog::Create(int index, QWidget* parent) const
{
    // A factory that returns null leads to the placeholder too, so the caller gets a page either
    // way.
    if (Has(index))
        if (MainPage* page = m_factories[static_cast<size_t>(index)](parent))
            return page;
    return new PlaceholderPage(PageName(index), parent);
}

QString PageCatalog::PageName(int index)
{
    // The order follows the stack indices: index 2 gives "Device login".
    static const char* const names[PageCount] = {
        "Search", "Upgrade", "Device login", "Device information", "Import/Export", "Export Excel",
        "Extranet search", "Change password", "Stream configuration", "OSD configuration",
        "Recovery", "Initialise devices", "Reboot", "Change device", "Developer", "Auto upgrade",
        "Video format"};
    return (index >= 0 && index < PageCount) ? QString::fromLatin1(names[index]) : QString();
}
