/*
 * Pages that write selected calls, with their arguments, as text into a list, so a test can
 * compare both the content and the order. The search and login pages add settable fields that
 * answer queries. A catalog object registers one factory per page index; running a factory creates
 * the page, notes the index and stores a pointer to the page, so that tests can reach what the
 * main window received only as a MainPage. Register comes first, creation later, and inspecting
 * pages last.
 */
#pragma once
// Pages for the main-window tests: they record every call the main window makes.
#include "shell/MainPage.h"
#include "shell/PageCatalog.h"

#include <QMap>
#include <QSlider>
#include <QStringList>
#include <QWidget>

namespace shelltest {

class RecordingPage : public QWidget, public MainPage
{
public:
    RecordingPage(int index, QWidget* parent) : QWidget(parent), index(index) {}
    QWidget* Widget() override { return this; }
    void SetToolBar(ToolBarFrame* tb) override { toolBar = tb; calls << QStringLiteral("SetToolBar"); }
    void SetFilterColumn(int column) override { calls << QStringLiteral("SetFilterColumn(%1)").arg(column); }
    void SetFilterText(const QString& text) override { calls << QStringLiteral("SetFilterText(%1)").arg(text); }
    void OnBecameCurrent() override { calls << QStringLiteral("OnBecameCurrent"); }
    // Queries such as this one add no entry to calls, so a test's expected list does not depend on
    // how often they are asked.
    QList<QSlider*> PositionSliders() override { return sliders; }

    int index;
    ToolBarFrame* toolBar = nullptr;
    QStringList calls;
    QList<QSlider*> sliders;
};

// A recording page that is also a page interface: MainPage is inherited
// twice, so both sides are routed to the recording one.
template <class Interface>
class RecordingPageAs : public RecordingPage, public Interface
{
public:
    using RecordingPage::RecordingPage;
    QWidget* Widget() override { return this; }
    void SetToolBar(ToolBarFrame* tb) override { RecordingPage::SetToolBar(tb); }
    void SetFilterColumn(int c) override { RecordingPage::SetFilterColumn(c); }
    void SetFilterText(const QString& t) override { RecordingPage::SetFilterText(t); }
    void OnBecameCurrent() override { RecordingPage::OnBecameCurrent(); }
    // Stays empty whatever the inherited sliders list holds, so sliders appended to a search or
    // login page are not reported.
    QList<QSlider*> PositionSliders() override { return {}; }
};

class RecordingSearchPage final : public RecordingPageAs<SearchPageInterface>
{
public:
    using RecordingPageAs::RecordingPageAs;

    void SetPages(const QList<MainPage*>& p) override { pages = p; calls << QStringLiteral("SetPages"); }
    void StartSearch() override { calls << QStringLiteral("StartSearch"); }
    void ChangeSearchProtocol(int i) override { calls << QStringLiteral("ChangeSearchProtocol(%1)").arg(i); }
    void GetUserPassword(QString& u, QString& p) override { u = user; p = password; }
    DeviceInfo* GetCurrentDevice() override { return current; }
    // Only stored: a test plays the double click by calling doubleClick, which throws
    // std::bad_function_call while no handler is set.
    void SetDoubleClickHandler(std::function<void()> h) override { doubleClick = std::move(h); }
    // An address missing from webPorts yields 0, the default of QMap::value.
    int GetWebPortByIp(const QString& ip) const override { return webPorts.value(ip); }

    QList<MainPage*> pages;
    QMap<QString, int> webPorts;
    QString user = QStringLiteral("admin");
    QString password = QStringLiteral("pw");
    DeviceInfo* current = nullptr;
    std::function<void()> doubleClick;
};

class RecordingLoginPage final : public RecordingPageAs<LoginPageInterface>
{
public:
    using RecordingPageAs::RecordingPageAs;

    void SetDevice(DeviceInfo* d) override { device = d; calls << QStringLiteral("SetDevice"); }
    void SetUserPassword(const QString& u, const QString& p) override
    {
        // Both texts go in with one arg call, so a "%2" inside the user name stays as it is.
        calls << QStringLiteral("SetUserPassword(%1,%2)").arg(u, p);
    }
    DeviceInfo* device = nullptr;
};

// A catalog of recording pages for every index; pages[i] is filled on creation.
struct RecordingCatalog {
    PageCatalog catalog;
    RecordingPage* pages[PageCount] = {};
    RecordingSearchPage* search = nullptr;
    RecordingLoginPage* login = nullptr;
    QList<int> creationOrder;

    RecordingCatalog()
    {
        for (int i = 0; i < PageCount; ++i) {
            // The factories capture this, so the object must stay at its address while the catalog
            // can still run them; a copy's factories would fill the original.
            catalog.Register(i, [this, i](QWidget* parent) -> MainPage* {
                creationOrder.append(i);
                if (i == PageSearch) {
                    search = new RecordingSearchPage(i, parent);
                    pages[i] = search;
                    // MainPage is a base twice, so a direct conversion is ambiguous; the cast
                    // selects the one inside the interface.
                    return static_cast<SearchPageInterface*>(search);
                }
                if (i == PageLogin) {
                    login = new RecordingLoginPage(i, parent);
                    pages[i] = login;
                    return static_cast<LoginPageInterface*>(login);
                }
                auto* page = new RecordingPage(i, parent);
                // Four sliders, 200 wide and 30 apart: the last one sits at y 90.
                if (i == PageOSDConfig)
                    for (int s = 0; s < 4; ++s) {
                        auto* slider = new QSlider(Qt::Horizontal, page);
                        slider->setRange(0, 100);
                        slider->setGeometry(0, 30 * s, 200, 20);
                        page->sliders.append(slider);
                    }
                pages[i] = page;
                return page;
            });
        }
    }
    // Needs a created page for every index, because each entry is dereferenced.
    void clearCalls()
    {
        for (RecordingPage* p : pages)
            p->calls.clear();
    }
};

} // namespace shelltest
