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

bool inRange(int edition, int lo, int hi)
{
    return edition >= lo && edition <= hi;
}

struct TabRow {
    QVector<int> editions;
    QVector<TabId> tabs;
};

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

TabSize range(int lo, int hi)
{
    return {QSize(lo, 38), QSize(hi, 38)};
}

// One width row: a default range for every tab plus per-tab exceptions.
struct WidthRow {
    TabSize all;
    QMap<TabId, TabSize> except;
};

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
    return {range(120, 120), {}};
}

bool protocolEdition(int edition)
{
    return inList(edition, {13, 20, 26, 34, 36, 37, 38, 39, 42, 53});
}

// One remap row: the checked tab, the editions it applies to, and column pairs.
using Pairs = QVector<std::pair<int, int>>;

struct RemapRow {
    TabId tab;
    QVector<int> editions;
    Pairs pairs;
};

const QVector<RemapRow>& remapRows()
{
    static const QVector<RemapRow> rows = {
        {T::Upgrade, {43, 44}, {{3, 4}, {4, 6}}},
        {T::Upgrade, {40}, {{5, 6}}},
        {T::ChangePassword, {43, 44}, {{3, 4}, {4, 5}}},
        {T::ExportExcel, {43, 44}, {{2, 3}, {3, 4}, {4, 6}}},
        {T::ExportExcel, {0, 23, 28, 29, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68}, {{3, 4}, {4, 5}, {5, 7}}},
        {T::ImportExport, {43, 44}, {{3, 4}, {4, 5}}},
        {T::OSDConfig, {43, 44}, {{3, 4}, {4, 5}}},
        {T::StreamConfig, {43, 44}, {{2, 3}, {3, 4}}},
        {T::InitialDevice, {43, 44}, {{3, 4}, {4, 5}}},
        {T::InitialDevice, {46}, {{2, 3}, {3, 4}, {4, 5}, {5, 6}}},
        {T::Reboot, {43, 44}, {{3, 4}, {4, 5}}},
        {T::Extranet, {43, 44}, {{3, 4}, {4, 6}}},
        {T::Extranet, {23}, {{3, 4}, {4, 5}, {5, 7}}},
        {T::ChangeDevice, {40}, {{4, 5}}},
    };
    return rows;
}

int applyPairs(const Pairs& pairs, int column)
{
    for (const auto& p : pairs)
        if (p.first == column)
            return p.second;
    return column;
}

} // namespace

QVector<TabId> tabs(int edition)
{
    for (const TabRow& row : tabRows())
        if (inList(edition, row.editions))
            return row.tabs;
    return {T::Search, T::Upgrade, T::Config};
}

TabSize tabSize(int edition, int language, TabId tab)
{
    const WidthRow row = widthRow(edition, language);
    return row.except.value(tab, row.all);
}

bool reappliesSizesOnRetranslate(int edition)
{
    return inList(edition, {6, 50, 56});
}

bool showsProtocolCombo(int edition)
{
    return protocolEdition(edition);
}

bool tabVisibleAfterProtocolChange(int edition, TabId tab, bool visible, bool currentlyVisible)
{
    if (!protocolEdition(edition))
        return currentlyVisible;
    if (edition == 20 && tab == T::Extranet)
        return false;
    if (!tabs(edition).contains(tab) || tab == T::Search)
        return currentlyVisible;
    if ((edition == 34 && tab == T::VideoFormat) || (edition == 42 && tab == T::ChangeDevice))
        return currentlyVisible;
    return visible;
}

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

QVector<FilterItem> searchFilterItems(int edition, int protocolIndex)
{
    // Data, text: IP, media port, channels, device name, MAC address.
    static const FilterItem all[] = {{1, 32}, {2, 33}, {3, 34}, {5, 259}, {4, 258}};
    QVector<FilterItem> items{all[0]};
    if (protocolIndex != 0)
        return items;
    for (std::size_t i = 1; i < sizeof all / sizeof all[0]; ++i) {
        const int title = searchFilterTitle(all[i].data);
        if (TableColumnSets::columnOfTitle(SearchTable, edition, title) < 0)
            continue; // the table has no such column (media port in 31, 43, 44; channels in 40)
        if (edition == 57 && title == ColumnTitle::MediaPort)
            continue; // the search page hides that column in edition 57
        items.append(all[i]);
    }
    return items;
}

int searchFilterTitle(int itemData)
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

int searchFilterColumn(int itemData)
{
    const int column = TableColumnSets::columnOfTitle(SearchTable, -1, searchFilterTitle(itemData));
    return column >= 0 ? column : 1;
}

QVector<FilterItem> streamFilterItems(int protocolIndex)
{
    QVector<FilterItem> items{{1, 32}};
    if (protocolIndex == 0)
        items.append({3, 34});
    items.append({5, 259});
    return items;
}

int remapFilterColumn(int edition, TabId checkedTab, int column)
{
    for (const RemapRow& row : remapRows())
        if (row.tab == checkedTab && inList(edition, row.editions))
            return applyPairs(row.pairs, column);
    return column;
}

bool titleDoubleClickFlipsButtons(int edition)
{
    return inList(edition, {20, 34, 42, 53});
}

bool startsRestored(int edition)
{
    return inList(edition, {20, 40});
}

} // namespace ToolBarEditions
