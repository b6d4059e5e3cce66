#pragma once
// Where the pages come from: one factory per stack index. A page registers its
// factory before the main window is built (start-up does it); an index without
// a factory gets a placeholder page that says the page is not available.
#include "shell/ToolBarEditions.h"

#include <QString>
#include <array>
#include <functional>

class MainPage;
class QWidget;

class PageCatalog final
{
public:
    using Factory = std::function<MainPage*(QWidget* parent)>;

    // The catalog the main window uses when it is given none.
    static PageCatalog& Default();

    void Register(int index, Factory factory);
    bool Has(int index) const;
    // Builds the page of an index: the registered one or a placeholder.
    MainPage* Create(int index, QWidget* parent) const;

    // English name of a page, for the placeholder and logs.
    static QString PageName(int index);

private:
    std::array<Factory, PageCount> m_factories;
};
