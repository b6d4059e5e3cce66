/*
 * Answers from fixed tables how the tool bar and the device tables of an edition are set up. A tab
 * leads through pageOfTab to a page and through tableKindOfPage to a table kind; filterItems and
 * filterColumn combine that kind with TableColumnSets, so that the filter offers what the table
 * shows. Nothing but constant tables is kept between calls, so they may come in any order.
 * Editions without an entry get defaults, and -1 stands for no page, no table or no title.
 */
#include "shell/ToolBarEditions.h"

#include "table/TableColumnSets.h"

#include <QMap>
#include <algorithm>
#include <initializer_list>

namespace ToolBarEditions {
namespace {

using T = TabId;

bool inList(int edition, std::initializer_list<int> editions)
{
    return std::find(editions.begin(), editions.end(), edition) != editions.end();
}

bool inList(int edition, const QVector<int>& editions)
{
    return editions.contains(edition);
}

// Both ends belong to the range.
bool inRange(int edition, int lo, int hi)
{
    return edition >= lo && edition <= hi;
}

struct TabRow {
    QVector<int> editions;
    QVector<TabId> tabs;
};

// Built on the first call and shared afterwards. Each edition stands in one row; if it stood in
// two, tabs would take the earlier. The order within a row is the order returned: editions 0 and
// 15 have the same tabs, but 0 ends with Reboot and 15 with ChangePassword.
const QVector<TabRow>& tabRows()
{
    static const QVector<TabRow> rows = {
        {{0, 4, 28, 29, 49, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68},
         {T::Search, T::Upgrade, T::Config, T::StreamConfig, T::OSDConfig, T::Recovery, T::InitialDevice,
          T::ExportExcel, T::ImportExport, T::ChangePassword, T::Reboot}},
        {{15},
         {T::Search, T::Upgrade, T::Config, T::StreamConfig, T::OSDConfig, T::Recovery, T::InitialDevice,
          T::ExportExcel, T::ImportExport, T::Reboot, T::ChangePassword}},
        {{8, 39, 41, 48, 50, 51, 55, 56, 57},
         {T::Search, T::Upgrade, T::Config, T::StreamConfig, T::OSDConfig, T::Recovery, T::InitialDevice,
          T::ImportExport, T::Reboot, T::ChangePassword}},
        {{6, 53},
         {T::Search, T::Upgrade, T::Config, T::StreamConfig, T::OSDConfig, T::Recovery, T::InitialDevice,
          T::ImportExport, T::ChangePassword, T::Reboot}},
        {{34},
         {T::Search, T::Upgrade, T::Config, T::StreamConfig, T::OSDConfig, T::Recovery, T::InitialDevice,
          T::ImportExport, T::ChangePassword, T::Reboot, T::VideoFormat}},
        {{52, 54},
         {T::Search, T::Upgrade, T::Config, T::ImportExport, T::StreamConfig, T::OSDConfig, T::Recovery,
          T::InitialDevice, T::Reboot, T::ChangePassword}},
        {{46},
         {T::Search, T::Upgrade, T::Config, T::InitialDevice, T::StreamConfig, T::OSDConfig, T::Recovery,
          T::ImportExport, T::ChangePassword, T::Reboot}},
        {{47},
         {T::Search, T::Upgrade, T::Config, T::StreamConfig, T::OSDConfig, T::Recovery, T::ImportExport,
          T::ChangePassword, T::Reboot}},
        {{45},
         {T::Search, T::Upgrade, T::Config, T::StreamConfig, T::OSDConfig, T::Recovery, T::ImportExport,
          T::ChangePassword}},
        {{38},
         {T::Search, T::Upgrade, T::Config, T::ExportExcel, T::StreamConfig, T::OSDConfig, T::InitialDevice,
          T::Recovery, T::ImportExport, T::Reboot, T::ChangePassword}},
        {{23},
         {T::Search, T::Upgrade, T::Config, T::StreamConfig, T::OSDConfig, T::Recovery, T::ExportExcel,
          T::ImportExport, T::ChangePassword, T::InitialDevice, T::Reboot, T::Extranet}},
        {{43, 44},
         {T::Search, T::Upgrade, T::Config, T::ChangePassword, T::ExportExcel, T::ImportExport, T::OSDConfig,
          T::StreamConfig, T::InitialDevice, T::Reboot, T::Extranet}},
        {{33},
         {T::Search, T::AutoUpgrade, T::Hover, T::Recovery, T::InitialDevice, T::ImportExport,
          T::ChangePassword}},
        {{42}, {T::Search, T::Upgrade, T::Config, T::Extranet, T::ChangeDevice}},
        {{40}, {T::Search, T::Upgrade, T::Config, T::Recovery, T::ChangeDevice}},
        {{1}, {T::Search, T::Upgrade, T::Config, T::ChangeDevice}},
        {{22}, {T::Search, T::Upgrade, T::Config, T::DeviceInfo, T::StreamConfig}},
        {{13, 36}, {T::Search, T::Upgrade, T::Config, T::DeviceInfo}},
        {{5, 16}, {T::Search, T::Upgrade, T::Config, T::ImportExport}},
        {{37}, {T::Search, T::Upgrade, T::Config, T::ExportExcel}},
    };
    return rows;
}

// The height is 38 at both ends, so only the width can vary, and equal arguments fix the width
// too.
TabSize range(int lo, int hi)
{
    return {QSize(lo, 38), QSize(hi, 38)};
}

// One width row: a default range for every tab plus per-tab exceptions.
struct WidthRow {
    TabSize all;
    // Needs only the tabs that differ from the default range. Naming a tab the edition does not
    // have, such as VideoFormat for edition 0, changes nothing for its other tabs.
    QMap<TabId, TabSize> except;
};

// The first matching condition wins. The language counts only for editions 50 and 56: 0 selects
// their detailed rows and any other value the row they share, which must therefore stay behind
// both.
WidthRow widthRow(int edition, int language)
{
    if (inList(edition, {0, 4, 8, 15, 33, 34, 39, 41, 47, 48, 49, 51, 53}) || inRange(edition, 62, 68))
        return {range(85, 110), {{T::ChangePassword, range(117, 150)}, {T::VideoFormat, range(101, 110)}}};
    if (inList(edition, {38, 43, 44, 46}))
        return {range(85, 110), {}};
    if (edition == 6)
        return {range(85, 110),
                {{T::Recovery, range(109, 140)},
                 {T::ImportExport, range(109, 140)},
                 {T::ChangePassword, range(101, 130)},
                 {T::Reboot, range(171, 220)}}};
    if (edition == 60)
        return {range(85, 110),
                {{T::StreamConfig, range(101, 130)},
                 {T::OSDConfig, range(101, 130)},
                 {T::InitialDevice, range(101, 130)},
                 {T::ExportExcel, range(101, 130)},
                 {T::ImportExport, range(101, 130)},
                 {T::ChangePassword, range(117, 150)}}};
    if (edition == 61)
        return {range(85, 110), {{T::StreamConfig, range(85, 140)}, {T::ChangePassword, range(101, 130)}}};
    if (inList(edition, {29, 58, 59}))
        return {range(85, 140), {{T::ChangePassword, range(101, 150)}}};
    if (edition == 23)
        return {range(101, 130), {}};
    if (edition == 45)
        return {range(108, 160), {}};
    if (inList(edition, {52, 54, 55, 57}))
        return {range(117, 150), {}};
    if (edition == 50 && language == 0)
        return {range(85, 180),
                {{T::Config, range(93, 180)},
                 {T::StreamConfig, range(117, 180)},
                 {T::OSDConfig, range(109, 200)},
                 {T::Recovery, range(117, 200)},
                 {T::InitialDevice, range(117, 200)},
                 {T::ImportExport, range(117, 200)},
                 {T::Reboot, range(93, 180)},
                 {T::ChangePassword, range(93, 150)}}};
    if (edition == 56 && language == 0)
        return {range(85, 180),
                {{T::Config, range(163, 240)},
                 {T::StreamConfig, range(140, 240)},
                 {T::Recovery, range(117, 200)},
                 {T::InitialDevice, range(117, 200)},
                 {T::ImportExport, range(117, 200)},
                 {T::Reboot, range(93, 180)},
                 {T::ChangePassword, range(93, 180)}}};
    if (edition == 50 || edition == 56)
        return {range(85, 180), {{T::ChangePassword, range(117, 210)}}};
    // Reached by editions named nowhere above, such as 20: 120 wide, with no room to grow or
    // shrink.
    return {range(120, 120), {}};
}

// Serves both showsProtocolCombo and tabVisibleAfterProtocolChange, so the combo and the tabs'
// reaction to it cover the same editions.
bool protocolEdition(int edition)
{
    return inList(edition, {13, 20, 26, 34, 36, 37, 38, 39, 42, 53});
}

} // namespace

QVector<TabId> tabs(int edition)
{
    for (const TabRow& row : tabRows())
        if (inList(edition, row.editions))
            return row.tabs;
    // Editions in no row, such as 20 and 26, get these three tabs.
    return {T::Search, T::Upgrade, T::Config};
}

// Edition 6 gives Reboot its exception, 171 to 220, while Search has none and gets the default, 85
// to 110.
TabSize tabSize(int edition, int language, TabId tab)
{
    const WidthRow row = widthRow(edition, language);
    return row.except.value(tab, row.all);
}

// Includes 50 and 56, the editions whose widths in widthRow depend on the language.
bool reappliesSizesOnRetranslate(int edition)
{
    return inList(edition, {6, 50, 56});
}

bool showsProtocolCombo(int edition)
{
    return protocolEdition(edition);
}

// Returns visible for a tab that follows the protocol and currentlyVisible for one that is left
// alone. In edition 38 with visible false, Recovery becomes hidden while Search stays as it is; in
// edition 0 no tab changes.
bool tabVisibleAfterProtocolChange(int edition, TabId tab, bool visible, bool currentlyVisible)
{
    if (!protocolEdition(edition))
        return currentlyVisible;
    // Must stand before the contains test: Extranet is not among the tabs of edition 20, so that
    // test would return currentlyVisible and a tab already shown would remain.
    if (edition == 20 && tab == T::Extranet)
        return false;
    if (!tabs(edition).contains(tab) || tab == T::Search)
        return currentlyVisible;
    // These two belong to their edition's tabs but keep their state whatever the protocol.
    if ((edition == 34 && tab == T::VideoFormat) || (edition == 42 && tab == T::ChangeDevice))
        return currentlyVisible;
    return visible;
}

// Gives -1 for Hover, which has no page. The switch has no default, so a compiler can warn about a
// TabId left out; the return behind it catches values outside the enumeration.
int pageOfTab(TabId tab)
{
    switch (tab) {
    case T::Search: return PageSearch;
    case T::Upgrade: return PageUpgrade;
    case T::Config: return PageLogin;
    case T::DeviceInfo: return PageDeviceInfo;
    case T::ImportExport: return PageImportExport;
    case T::ChangePassword: return PageChangePassword;
    case T::ExportExcel: return PageExportExcel;
    case T::Extranet: return PageExtranet;
    case T::StreamConfig: return PageStreamConfig;
    case T::OSDConfig: return PageOSDConfig;
    case T::Recovery: return PageRecovery;
    case T::InitialDevice: return PageInitialDevice;
    case T::Reboot: return PageReboot;
    case T::ChangeDevice: return PageChangeDevice;
    case T::Developer: return PageDeveloper;
    case T::AutoUpgrade: return PageAutoUpgrade;
    case T::VideoFormat: return PageVideoFormat;
    case T::Hover: return -1;
    }
    return -1;
}

// The numbers are the table kinds that TableColumnSets and filterItems take. filterItems tests for
// 7, the stream configuration table, by its value, so the two must change together.
int tableKindOfPage(int page)
{
    switch (page) {
    case PageSearch: return SearchTable;
    case PageUpgrade: return 1;
    case PageDeviceInfo: return 2;
    case PageImportExport: return 3;
    case PageChangePassword: return 4;
    case PageExportExcel: return 5;
    case PageExtranet: return 6;
    case PageStreamConfig: return 7;
    case PageOSDConfig: return 8;
    case PageRecovery: return 9;
    case PageInitialDevice: return 10;
    case PageReboot: return 11;
    case PageChangeDevice: return 12;
    case PageDeveloper: return 13;
    case PageAutoUpgrade: return 14;
    case PageVideoFormat: return 15;
    default: return -1; // the login page has no device table
    }
}

// The data values are identifiers and not positions: the list in filterItems puts 5, the device
// name, before 4, the MAC address.
int filterItemTitle(int itemData)
{
    switch (itemData) {
    case 1: return ColumnTitle::Ip;
    case 2: return ColumnTitle::MediaPort;
    case 3: return ColumnTitle::ChannelCount;
    case 4: return ColumnTitle::Mac;
    case 5: return ColumnTitle::DeviceName;
    default: return -1;
    }
}

// Starts from a base list and drops each item whose column the table lacks. The result is never
// empty, because the address item is put back if nothing else is left. A negative kind skips the
// column test.
QVector<FilterItem> filterItems(int edition, int protocolIndex, int kind)
{
    // Data, text: IP, media port, channels, device name, MAC address.
    static const QVector<FilterItem> searchList = {{1, 32}, {2, 33}, {3, 34}, {5, 259}, {4, 258}};
    // With protocolIndex 1, kind 7 starts from address and device name, and the search table from
    // the address alone. With 0, kind 7 also has the channels and the search table all five items.
    QVector<FilterItem> base = kind == 7 ? streamFilterItems(protocolIndex) : searchList;
    if (kind == SearchTable && protocolIndex != 0)
        base = {searchList.first()}; // the ONVIF view: addresses only
    QVector<FilterItem> items;
    for (const FilterItem& item : base) {
        const int title = filterItemTitle(item.data);
        // Only what the page's table shows: no media port in the search table
        // of 31, 43 and 44, no channels in 40, no MAC on most batch pages ...
        if (kind >= 0 && TableColumnSets::columnOfTitle(kind, edition, title) < 0)
            continue;
        if (kind == SearchTable && edition == 57 && title == ColumnTitle::MediaPort)
            continue; // the search page hides that column in edition 57
        items.append(item);
    }
    if (items.isEmpty())
        items.append(searchList.first());
    return items;
}

QVector<FilterItem> searchFilterItems(int edition, int protocolIndex)
{
    return filterItems(edition, protocolIndex, SearchTable);
}

QVector<FilterItem> streamFilterItems(int protocolIndex)
{
    QVector<FilterItem> items{{1, 32}};
    if (protocolIndex == 0)
        items.append({3, 34});
    items.append({5, 259});
    return items;
}

// Falls back to column 1 when the table has no column for the item's title, so the caller always
// gets a usable index and not -1.
int filterColumn(int edition, int kind, int itemData)
{
    const int column = TableColumnSets::columnOfTitle(kind, edition, filterItemTitle(itemData));
    return column >= 0 ? column : 1;
}

// The same editions as maxRestore in TitleBarFrame.cpp, the ones with two buttons to flip. Keep
// both lists equal, since TitleBarFrame::OnRestore does nothing without the buttons.
bool titleDoubleClickFlipsButtons(int edition)
{
    return inList(edition, {20, 34, 42, 53});
}

bool startsRestored(int edition)
{
    return inList(edition, {20, 40});
}

} // namespace ToolBarEditions
