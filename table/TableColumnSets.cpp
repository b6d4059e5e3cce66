/*
 * Decides which columns a device table shows in an edition, and with them its cell formats and
 * status slot. Most kinds take their titles from a literal table; kinds 1 and 15 derive theirs
 * from column-kind maps, whose entries stand in column order. The first valid request for titles
 * computes the lists of all kinds and editions into one cache, and later requests only index into
 * it. Searches by title go through those lists, while formats and status slots come from small
 * tables of their own.
 */
#include "table/TableColumnSets.h"

#include <algorithm>
#include <vector>

namespace {

using Titles = QVector<int>;
using Editions = QVector<int>;

struct TitleRow final
{
    Editions editions;
    Titles titles;
};

struct KindTitles final
{
    Titles byDefault;           // every other edition
    std::vector<TitleRow> rows; // editions with their own list
};

// Kinds 1 and 15 are built from their column-kind maps instead.
const std::vector<KindTitles>& titleTables()
{
    // The position in this list is the table kind, so entry 1 has to stay as an empty placeholder,
    // or kind 2 would read the columns of kind 3. The editions of kind 14 that drop titles 141 and
    // 144 are repeated in statusSlot; the two lists have to change together.
    static const std::vector<KindTitles> tables = {
        // 0 search
        {{31, 32, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 197, 44},
         {{{20, 42}, {31, 32, 157, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 44}},
          {{34, 53}, {31, 32, 44, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 197, 126}},
          {{43, 44}, {31, 32, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 197, 44}},
          {{31}, {31, 32, 34, 60, 35, 36, 37, 38, 39, 43, 126, 44}},
          {{40}, {31, 190, 33, 42, 60, 189, 36, 44}},
          {{41}, {31, 32, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 191, 44}},
          {{51}, {31, 32, 33, 42, 34, 60, 35, 36, 37, 38, 39, 284, 43, 126, 197, 44}},
          {{56}, {31, 32, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 197, 44}},
          {{57}, {31, 32, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 307, 197, 44}}}},
        // 1 upgrade: from the upgrade map
        {{}, {}},
        // 2 device information
        {{31, 32, 33, 34, 39, 44}, {{{43, 44}, {31, 32, 42, 34, 39, 44}}}},
        // 3 import/export
        {{31, 32, 33, 34, 60, 36, 44},
         {{{34, 53}, {31, 32, 44, 33, 34, 60, 36}}, {{43, 44}, {31, 32, 42, 34, 60, 36, 44}}}},
        // 4 change password
        {{31, 32, 33, 34, 60, 36, 44},
         {{{34, 53}, {31, 32, 44, 33, 34, 60, 36}}, {{43, 44}, {31, 32, 42, 34, 60, 36, 44}}}},
        // 5 Excel export
        {{31, 32, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 44},
         {{{43, 44}, {31, 32, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 44}}}},
        // 6 extranet search
        {{31, 32, 157, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 44},
         {{{23, 42}, {31, 32, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 44}},
          {{43, 44}, {31, 32, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 44}}}},
        // 7 stream configuration
        {{31, 32, 34, 60, 35, 174, 175, 176, 180, 44},
         {{{34, 53}, {31, 32, 44, 34, 60, 35, 174, 175, 176, 180}},
          {{43, 44}, {31, 32, 42, 34, 60, 35, 174, 175, 176, 180, 44}}}},
        // 8 OSD configuration
        {{31, 32, 33, 34, 60, 36, 181, 182, 183, 44},
         {{{34, 53}, {31, 32, 44, 33, 34, 60, 36, 181, 182, 183}},
          {{43, 44}, {31, 32, 42, 34, 60, 36, 181, 182, 183, 44}}}},
        // 9 recovery
        {{31, 32, 33, 34, 60, 36, 44},
         {{{34, 53}, {31, 32, 44, 33, 34, 60, 36}}, {{40}, {31, 32, 33, 60, 36, 44}}}},
        // 10 initialise
        {{31, 32, 33, 34, 60, 36, 197, 44},
         {{{34, 53}, {31, 32, 44, 33, 34, 60, 36, 197}},
          {{43, 44}, {31, 32, 42, 34, 60, 36, 197, 44}},
          {{46}, {31, 32, 42, 33, 34, 60, 36, 197, 44}}}},
        // 11 reboot
        {{31, 32, 33, 34, 60, 36, 44},
         {{{34, 53}, {31, 32, 44, 33, 34, 60, 36}}, {{43, 44}, {31, 32, 42, 34, 60, 36, 44}}}},
        // 12 change device
        {{31, 32, 33, 34, 60, 35, 36, 44}, {{{40}, {31, 32, 33, 60, 35, 36, 44}}}},
        // 13 developer
        {{31, 32, 33, 60, 35, 36, 242, 241, 44}, {}},
        // 14 automatic upgrade
        {{31, 32, 33, 34, 60, 36, 44, 141, 144},
         {{{0, 28, 33, 60, 61, 62, 63, 64, 65, 66, 67, 68}, {31, 32, 33, 34, 60, 36, 44}}}},
        // 15 video format: from the video-format map
        {{}, {}},
    };
    return tables;
}

bool holds(const Editions& editions, int edition)
{
    return std::find(editions.cbegin(), editions.cend(), edition) != editions.cend();
}

// Titles of a column-kind map entry: 31, then one title per kind.
Titles titlesFromColumnKinds(const QVector<ColumnKind>& kinds, bool alternativeTitles, bool endAtStatus)
{
    // The row number is no column kind, so it goes in first and the kind at position i of the
    // entry belongs to column i + 1. That holds only while each kind has a title, since one
    // without a title adds no column.
    Titles titles{ColumnTitle::RowNumber};
    for (const ColumnKind kind : kinds) {
        const int title = TableColumnSets::titleOfColumnKind(kind, alternativeTitles);
        if (title >= 0)
            titles.append(title);
        // Checked after the append so that status itself stays in. Edition 43 of the upgrade table
        // ends up as 31, 190, 42, 34, 60, 189, 36, 44 and loses the two version kinds that follow.
        if (endAtStatus && kind == ColumnStatus)
            break;
    }
    return titles;
}

Titles computeTitles(int kind, int edition)
{
    if (kind == UpgradeTable) {
        // Edition 40 takes the alternative titles but needs no cut, since status is already last
        // in its entry: 31, 190, 33, 60, 189, 36, 44.
        const bool alternative = edition == 40 || edition == 43 || edition == 44;
        const bool endAtStatus = edition == 43 || edition == 44;
        return titlesFromColumnKinds(
            TableColumnSets::columnKindsForEdition(edition, TableColumnSets::upgradeMap()), alternative,
            endAtStatus);
    }
    if (kind == VideoFormatTable)
        return titlesFromColumnKinds(
            TableColumnSets::columnKindsForEdition(edition, TableColumnSets::videoFormatMap()), false, false);
    const KindTitles& table = titleTables()[std::size_t(kind)];
    for (const TitleRow& row : table.rows) {
        if (holds(row.editions, edition))
            return row.titles;
    }
    return table.byDefault;
}

// One slot per kind and edition, plus one for editions outside 0..68.
constexpr int editionSlots = TableColumnSets::lastEdition + 2;

// Keeps the lists in one flat vector at kind * editionSlots + slot; with 70 slots a kind, kind 1
// in edition 31 is entry 101. The last slot of a kind is computed for edition -1, which no table
// names, so it holds the defaults.
struct TitleCache final
{
    std::vector<Titles> lists;
    TitleCache()
        : lists(std::size_t(DeviceTableKindCount * editionSlots))
    {
        for (int kind = 0; kind < DeviceTableKindCount; ++kind) {
            for (int slot = 0; slot < editionSlots; ++slot) {
                const int edition = slot <= TableColumnSets::lastEdition ? slot : -1;
                lists[std::size_t(kind * editionSlots + slot)] = computeTitles(kind, edition);
            }
        }
    }
};

struct FormatRow final
{
    Editions editions;
    QVector<int> kinds; // empty: every kind
    QVector<int> titles;
    CellFormat format;
};

const std::vector<FormatRow>& formatRows()
{
    // Searched from the top, and the first match ends the search, so a narrower rule has to stand
    // above a wider one that overlaps it.
    static const std::vector<FormatRow> rows = {
        {{60}, {}, {ColumnTitle::MediaPort}, CellFormat::PortOrNA},
        {{60}, {0, 5, 6}, {ColumnTitle::Netmask, ColumnTitle::Gateway}, CellFormat::PaddedIp},
        {{60}, {0, 10}, {ColumnTitle::Activation}, CellFormat::YesNo},
        {{57}, {0}, {ColumnTitle::Ip, ColumnTitle::Netmask, ColumnTitle::Gateway}, CellFormat::UnpaddedIp},
        {{7}, {0, 5}, {ColumnTitle::DeviceName}, CellFormat::MakerForSingleChannel},
    };
    return rows;
}

} // namespace

const QVector<int>& TableColumnSets::titles(int kind, int edition)
{
    static const QVector<int> none;
    if (kind < 0 || kind >= DeviceTableKindCount)
        return none;
    // Built on the first call and then only read, so the references handed out stay valid while
    // the program runs. computeTitles must not call this function, as that would re-enter the
    // initialisation of this static.
    static const TitleCache cache;
    // Editions 69 and -5 both land in slot 69, so no edition can reach into the lists of a
    // neighbouring kind.
    const int slot = edition >= 0 && edition <= lastEdition ? edition : lastEdition + 1;
    return cache.lists[std::size_t(kind * editionSlots + slot)];
}

const ColumnKindMap& TableColumnSets::upgradeMap()
{
    // Key {0} serves both as the list of edition 0 and as the fallback for editions not named. An
    // edition belongs in one key only, because the lookup follows the map's order and not the
    // order written here.
    static const ColumnKindMap map = {
        {{0}, {ColumnIp, ColumnMediaPort, ColumnChannelCount, ColumnDeviceName, ColumnSoftwareVersion,
               ColumnStatus, ColumnDeviceVersion, ColumnVersionMatch}},
        {{20, 42}, {ColumnIp, ColumnMediaPort, ColumnChannelCount, ColumnDeviceName, ColumnSoftwareVersion,
                    ColumnMac, ColumnStatus, ColumnDeviceVersion, ColumnVersionMatch}},
        {{31}, {ColumnIp, ColumnChannelCount, ColumnDeviceName, ColumnSoftwareVersion, ColumnStatus,
                ColumnDeviceVersion, ColumnVersionMatch}},
        {{34, 53}, {ColumnIp, ColumnStatus, ColumnMediaPort, ColumnChannelCount, ColumnDeviceName,
                    ColumnSoftwareVersion, ColumnDeviceVersion}},
        {{40}, {ColumnIp, ColumnMediaPort, ColumnDeviceName, ColumnMac, ColumnSoftwareVersion, ColumnStatus}},
        {{43, 44}, {ColumnIp, ColumnWebPort, ColumnChannelCount, ColumnDeviceName, ColumnMac,
                    ColumnSoftwareVersion, ColumnStatus, ColumnDeviceVersion, ColumnVersionMatch}},
        {{60}, {ColumnIp, ColumnMediaPortOrNA, ColumnChannelCount, ColumnDeviceName, ColumnSoftwareVersion,
                ColumnStatus, ColumnDeviceVersion, ColumnVersionMatch}},
    };
    return map;
}

const ColumnKindMap& TableColumnSets::videoFormatMap()
{
    static const ColumnKindMap map = {
        {{0}, {ColumnIp, ColumnMediaPort, ColumnChannelCount, ColumnDeviceName, ColumnSoftwareVersion,
               ColumnActivation, ColumnStatus}},
        {{34}, {ColumnIp, ColumnStatus, ColumnActivation, ColumnMediaPort, ColumnChannelCount,
                ColumnDeviceName, ColumnSoftwareVersion}},
        {{60}, {ColumnIp, ColumnMediaPortOrNA, ColumnChannelCount, ColumnDeviceName, ColumnSoftwareVersion,
                ColumnActivation, ColumnStatus}},
    };
    return map;
}

QVector<ColumnKind> TableColumnSets::columnKindsForEdition(int edition, const ColumnKindMap& map)
{
    // Looked up by the exact key, while the loop below searches inside the keys. In upgradeMap
    // edition 42 gets the {20, 42} list and edition 45 the {0} list; a map without a {0} key gives
    // unnamed editions an empty list.
    const auto fallback = map.find(QVector<int>{0});
    QVector<ColumnKind> result = fallback != map.end() ? fallback->second : QVector<ColumnKind>();
    for (const auto& entry : map) {
        if (holds(entry.first, edition))
            return entry.second;
    }
    return result;
}

// Folds the alternative titles onto the plain ones, 190 to 32 and 189 to 39, so that one search
// works in editions that show either.
int TableColumnSets::canonicalTitle(int title)
{
    switch (title) {
    case ColumnTitle::IpAlt: return ColumnTitle::Ip;
    case ColumnTitle::MacAlt: return ColumnTitle::Mac;
    default: return title;
    }
}

// Both sides are folded before comparing: in kind 0 of edition 40 a search for 32 stops at 190 in
// column 1. The result is -1 when the edition has no such column, and also for a kind out of
// range, whose list is empty.
int TableColumnSets::columnOfTitle(int kind, int edition, int title)
{
    const QVector<int>& list = titles(kind, edition);
    for (int column = 0; column < list.size(); ++column)
        if (canonicalTitle(list.at(column)) == canonicalTitle(title))
            return column;
    return -1;
}

// Both media port kinds give 33, so a title alone does not lead back to its kind. A result of -1
// tells titlesFromColumnKinds to leave the column out.
int TableColumnSets::titleOfColumnKind(ColumnKind kind, bool alternativeTitles)
{
    switch (kind) {
    case ColumnIp:
        return alternativeTitles ? ColumnTitle::IpAlt : ColumnTitle::Ip;
    case ColumnMediaPort:
    case ColumnMediaPortOrNA:
        return ColumnTitle::MediaPort;
    case ColumnWebPort:
        return ColumnTitle::WebPort;
    case ColumnChannelCount:
        return ColumnTitle::ChannelCount;
    case ColumnDeviceName:
        return ColumnTitle::DeviceName;
    case ColumnSoftwareVersion:
        return ColumnTitle::SoftwareVersion;
    case ColumnMac:
        return alternativeTitles ? ColumnTitle::MacAlt : ColumnTitle::Mac;
    case ColumnStatus:
        return ColumnTitle::Status;
    case ColumnDeviceVersion:
        return ColumnTitle::DeviceVersion;
    case ColumnVersionMatch:
        return ColumnTitle::VersionMatch;
    case ColumnActivation:
        return ColumnTitle::Activation;
    case ColumnVideoFormat:
    case ColumnEmpty:
        break;
    }
    return -1;
}

int TableColumnSets::statusSlot(int kind, int edition)
{
    // Kind 14 shows the current status in the editions without version columns.
    static const Editions autoUpgradeCurrentStatus = {0, 28, 33, 60, 61, 62, 63, 64, 65, 66, 67, 68};
    // Indexed by table kind, so the order has to follow DeviceTableKind: kind 0 gives 10 and kind
    // 15 gives 14.
    static const int slots[DeviceTableKindCount] = {10, 12, 0, 5, 2, 3, 4, 11, 7, 9, 6, 8, 1, 0, 13, 14};
    if (kind < 0 || kind >= DeviceTableKindCount)
        return 0;
    // Has to come before the table lookup: kind 14 gives 0 in edition 28 but 13 in edition 34.
    if (kind == AutoUpgradeTable && holds(autoUpgradeCurrentStatus, edition))
        return 0;
    return slots[kind];
}

CellFormat TableColumnSets::cellFormat(int edition, int kind, int title)
{
    // Titles are compared as they stand, without canonicalTitle, so a rule for 32 does not reach
    // 190. In edition 7, title 60 gives MakerForSingleChannel in kind 5 and Plain in kind 6.
    for (const FormatRow& row : formatRows()) {
        if (holds(row.editions, edition) && (row.kinds.isEmpty() || row.kinds.contains(kind))
            && row.titles.contains(title))
            return row.format;
    }
    return CellFormat::Plain;
}

