#pragma once
// Per-edition data of the tool bar and the main window: which page tabs an
// edition offers and in which order, their sizes, which follow the protocol
// choice, the filter item lists and the column each item filters. Widget-free, so
// every edition can be walked in tests.
#include <QSize>
#include <QVector>

// The tool bar's tabs, in member order; Hover is the three-choice tab.
enum class TabId {
    Search, Upgrade, Config, DeviceInfo, ImportExport, ChangePassword, ExportExcel, Extranet,
    StreamConfig, OSDConfig, Recovery, InitialDevice, Reboot, ChangeDevice, Developer,
    AutoUpgrade, VideoFormat, Hover
};
constexpr int kTabCount = 18;

// Stack index of every page in the main window.
enum PageIndex {
    PageSearch = 0, PageUpgrade = 1, PageLogin = 2, PageDeviceInfo = 3, PageImportExport = 4,
    PageExportExcel = 5, PageExtranet = 6, PageChangePassword = 7, PageStreamConfig = 8,
    PageOSDConfig = 9, PageRecovery = 10, PageInitialDevice = 11, PageReboot = 12,
    PageChangeDevice = 13, PageDeveloper = 14, PageAutoUpgrade = 15, PageVideoFormat = 16,
    PageCount = 17
};

// A tab's size range; min == max means a fixed size.
struct TabSize {
    QSize min;
    QSize max;
    bool operator==(const TabSize& o) const { return min == o.min && max == o.max; }
};

struct FilterItem {
    int data;
    int text; // language text number
    bool operator==(const FilterItem& o) const { return data == o.data && text == o.text; }
};

namespace ToolBarEditions {

// Tabs laid out in the edition's tool bar, in flow order.
QVector<TabId> tabs(int edition);
// Size of one tab in the edition; language is the settings' currentLanguage.
TabSize tabSize(int edition, int language, TabId tab);
// Editions whose width row depends on the language or is re-applied on retranslation.
bool reappliesSizesOnRetranslate(int edition);
// The ten editions that show the protocol caption and combo on the search page;
// only they hide tabs when the second protocol is chosen.
bool showsProtocolCombo(int edition);
// Tabs whose visibility follows SetProtocolTabsVisible(visible) in that edition;
// the result maps each laid-out tab to its visibility after the call, given its
// current visibility.
bool tabVisibleAfterProtocolChange(int edition, TabId tab, bool visible, bool currentlyVisible);
// The page a tab switches to, or -1 for the hover tab.
int pageOfTab(TabId tab);

// The device-table kind of a page (-1: the login page, which has none).
int tableKindOfPage(int page);
// The column title a filter item (by its data) names.
int filterItemTitle(int itemData);
// Filter items offered on a page of that table kind: the stream list on the
// stream page, the search list elsewhere (IP only in the search page's ONVIF
// view), each only where the edition's table has its column.
QVector<FilterItem> filterItems(int edition, int protocolIndex, int kind);
QVector<FilterItem> searchFilterItems(int edition, int protocolIndex);
QVector<FilterItem> streamFilterItems(int protocolIndex);
// The column of the page's table that a filter item filters, in that
// edition. It is final: pages take it as it is (MainFrame::GetFilterColumn).
int filterColumn(int edition, int kind, int itemData);

// Double-click on the title area also flips the title bar's max/restore buttons.
bool titleDoubleClickFlipsButtons(int edition);
// Editions that start restored (the constructor already toggles once).
bool startsRestored(int edition);

} // namespace ToolBarEditions
