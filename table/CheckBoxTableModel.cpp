/*
 * Supplies the device tables with cells and keeps what goes with them: ticks, header box state,
 * hover row and pending repaints. Rows enter through applyDeviceList; a view's request then runs
 * from data through cellValue to a lookup by title number or by column kind, and forSort tells the
 * sort key from the shown text on that one path. Device reports arrive through updateRow,
 * updateDevice or updateDevices and are merged into one changed rectangle before the views hear of
 * it. Ticks are stored in the devices, while the checked list and the visible rows are caches of
 * raw pointers, rebuilt from m_rows and the sort proxy. The column layout follows the current
 * edition, so a settings event reloads the headers inside a model reset.
 */
#include "table/CheckBoxTableModel.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "shell/TableViewSortProxy.h"
#include "table/IpAddressText.h"
#include "table/TableEditionLook.h"

#include <QBrush>
#include <QFont>
#include <QIcon>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace {

// Plain ints, the type that setCheck takes and checkState returns. A single row is one or the
// other; the partial state occurs only in the header box.
constexpr int Checked = Qt::Checked;
constexpr int Unchecked = Qt::Unchecked;
constexpr int OneNameEdition = 16;

const QIcon& headerWarningIcon()
{
    // Shared by every model; never freed, so it cannot outlive the GUI
    // application in a static destructor.
    static const QIcon* icon = new QIcon(QStringLiteral(":/icons/Resource/warning.png"));
    return *icon;
}

// The address of the record's IP field, parsed once per call without
// building a text; the text itself when it is no dotted quad.
QVariant ipSortValue(const DeviceInfo* device)
{
    quint32 address = 0;
    const bool parsed = device->record.read([&address](const SearchDevRsp& r) {
        // The field may be filled to its last byte without a terminator, so the search is bounded
        // by the array and the full size then serves as the length.
        const void* nul = std::memchr(r.ip, 0, sizeof r.ip);
        const int size = nul ? int(static_cast<const char*>(nul) - r.ip) : int(sizeof r.ip);
        return TableViewSortProxy::parseDottedQuad(r.ip, size, &address);
    });
    if (parsed)
        return QVariant::fromValue(IpSortKey{address});
    return device->ip();
}

// Counterpart of ipSortValue for addresses that are already text, such as masks, gateways and
// unpadded addresses. Text that does not parse is its own sort key.
QVariant textSortValue(const QString& text)
{
    quint32 address = 0;
    if (TableViewSortProxy::parseDottedQuad(text, &address))
        return QVariant::fromValue(IpSortKey{address});
    return text;
}

// The activation state as the table shows it ("Yes" / "No" in the language);
// it sorts as the boolean. An ONVIF answer carries no activation state: its
// cell stays empty rather than claim one.
QVariant activationValue(const DeviceInfo* device, bool forSort)
{
    if (device->isOnvif)
        return QVariant();
    const bool activated = device->isActivated();
    if (forSort)
        return activated;
    return LanguageTable::text(activated ? 428 : 429);
}

// forSort changes the result for the address, the media port with N/A and the activation only; the
// other kinds sort by what they show. statusSlot matters to ColumnStatus alone.
QVariant columnKindValue(DeviceInfo* device, ColumnKind kind, int statusSlot, bool forSort)
{
    switch (kind) {
    case ColumnEmpty:
        return QVariant();
    case ColumnIp:
        return forSort ? ipSortValue(device) : QVariant(device->ip());
    case ColumnMediaPort:
        return device->mediaPort();
    case ColumnMediaPortOrNA: {
        const int port = device->mediaPort();
        // Only the shown form becomes text. For sorting, port 0 stays a number, so the column
        // never mixes numbers with strings.
        if (port == 0 && !forSort)
            return QStringLiteral("N/A");
        return port;
    }
    case ColumnWebPort:
        return device->webPort();
    case ColumnChannelCount:
        return device->channelCount();
    case ColumnDeviceName:
        return device->devName();
    case ColumnSoftwareVersion:
        return device->softwareVersionText();
    case ColumnMac:
        return device->mac();
    case ColumnStatus:
        return device->statusText(statusSlot);
    case ColumnDeviceVersion:
        return device->deviceVersion.get();
    case ColumnVersionMatch:
        return device->versionMatchText();
    case ColumnVideoFormat:
        return device->videoFormatText.get();
    case ColumnActivation:
        return activationValue(device, forSort);
    }
    // Reached only by a value outside the cases above; the cell is then empty.
    return QVariant();
}

} // namespace

// A negative checkColumn means that no column carries the row ticks: the tick setters still store
// the state but signal no repaint for it.
CheckBoxTableModel::CheckBoxTableModel(QObject* parent, int kind, int checkColumn)
    : QAbstractTableModel(parent)
    , m_checkColumn(checkColumn)
    , m_kind(kind)
{
    // Header states travel as Qt::CheckState, also through queued connections.
    qRegisterMetaType<Qt::CheckState>("Qt::CheckState");
    // Also registers the model for settings events and sets m_statusColumn, which index() and
    // updateDevice rely on.
    initHeaderList();
    buildColumnKindMaps();
}

CheckBoxTableModel::~CheckBoxTableModel()
{
    // A listener that stays listed after it is gone would receive the next
    // settings event.
    VdAppSetting::GetInstance()->RemoveListener(this);
}

// Read from the settings on each call and not cached. The header texts and m_statusColumn, in
// contrast, stay as the last initHeaderList left them.
int CheckBoxTableModel::edition()
{
    return VdAppSetting::GetInstance()->edition;
}

// Guards every use of pageSlot(m_kind) in the model: a kind outside the range has no slot in the
// devices, so its ticks read as unchecked and are never written.
bool CheckBoxTableModel::keepsChecks() const
{
    return m_kind >= 0 && m_kind < DeviceTableKindCount;
}

bool CheckBoxTableModel::keepsHttpsChecks() const
{
    return m_kind == SearchTable || m_kind == ExtranetTable;
}

int CheckBoxTableModel::statusSlot() const
{
    return TableColumnSets::statusSlot(m_kind, edition());
}

// ---- plumbing ---------------------------------------------------------------

TableViewSortProxy* CheckBoxTableModel::sortProxy()
{
    // Made on first request and then shared, so all callers see one sort and filter state.
    if (m_proxy)
        return m_proxy;
    // Without a parent of its own the proxy goes with the model.
    QObject* owner = QObject::parent() ? QObject::parent() : this;
    m_proxy = new TableViewSortProxy(owner);
    m_proxy->setSourceModel(this);
    m_proxy->setSortRole(SortRole);
    m_proxy->setDynamicSortFilter(true);
    // A change in the proxy only marks the list of visible rows stale. The rebuild waits until
    // visibleRows is asked, so a burst of filter changes costs one pass.
    const auto stale = [this] { markVisibleRowsStale(); };
    connect(m_proxy, &QAbstractItemModel::rowsInserted, this, stale);
    connect(m_proxy, &QAbstractItemModel::rowsRemoved, this, stale);
    connect(m_proxy, &QAbstractItemModel::modelReset, this, stale);
    connect(m_proxy, &QAbstractItemModel::layoutChanged, this, stale);
    // The proxy may belong to the model's parent and go before the model does. Dropping the
    // pointer keeps visibleRows and sourceRowOf off a dead object and lets a later call make a new
    // proxy.
    connect(m_proxy, &QObject::destroyed, this, [this] {
        m_proxy = nullptr;
        markVisibleRowsStale();
    });
    markVisibleRowsStale();
    return m_proxy;
}

// Accepts the model itself or a proxy directly on top of it. Only one level is unwrapped, so a
// proxy over another proxy gives null, as does any foreign model.
CheckBoxTableModel* CheckBoxTableModel::sourceModelOf(QAbstractItemModel* proxy)
{
    if (!proxy)
        return nullptr;
    if (auto* model = qobject_cast<CheckBoxTableModel*>(proxy))
        return model;
    if (auto* p = qobject_cast<QAbstractProxyModel*>(proxy))
        return qobject_cast<CheckBoxTableModel*>(p->sourceModel());
    return nullptr;
}

// Takes an index of this model or of its own proxy. An index of any other model gives -1, because
// its row number would point at an unrelated device here.
int CheckBoxTableModel::sourceRowOf(const QModelIndex& index) const
{
    if (!index.isValid())
        return -1;
    if (index.model() == this)
        return index.row();
    if (m_proxy && index.model() == m_proxy) {
        const QModelIndex source = m_proxy->mapToSource(index);
        return source.isValid() ? source.row() : -1;
    }
    return -1;
}

// Null has two meanings for callers: the row is out of range, or the row exists but holds no
// device.
DeviceInfo* CheckBoxTableModel::deviceAtRow(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return nullptr;
    return m_rows.at(row).get();
}

DeviceInfo* CheckBoxTableModel::deviceAt(const QModelIndex& proxyIndex) const
{
    return deviceAtRow(sourceRowOf(proxyIndex));
}

// Looks the pointer up by address without dereferencing it, so it can be asked about a device that
// may be gone; -1 means not listed.
int CheckBoxTableModel::rowOf(const DeviceInfo* device) const
{
    return device ? m_rowOf.value(device, -1) : -1;
}

// ---- device lists -------------------------------------------------------------

void CheckBoxTableModel::setDeviceList(const QList<DeviceInfo*>& devices)
{
    applyDeviceList(devices);
}

void CheckBoxTableModel::updateDeviceList(const QList<DeviceInfo*>& devices)
{
    applyDeviceList(devices);
}

void CheckBoxTableModel::applyDeviceList(const QList<DeviceInfo*>& devices)
{
    QVector<DevicePtr> rows;
    rows.reserve(devices.size());
    for (DeviceInfo* device : devices) {
        // The stream and OSD tables take only devices with exactly one channel. Null entries are
        // dropped here too, since they cannot be asked for a channel count.
        if ((m_kind == StreamConfigTable || m_kind == OsdConfigTable) && (!device || device->channelCount() != 1))
            continue;
        // This table lists only devices that still wait for activation, so one that has been
        // activated disappears with the next list.
        if (m_kind == InitialDeviceTable && (!device || device->isActivated()))
            continue;
        // In the tables without a filter above, a null entry becomes an empty row. That is why the
        // loops over rows test each pointer.
        rows.append(DevicePtr(device));
    }
    VdAppSetting::GetInstance()->AddListener(this);

    beginResetModel();
    // After the swap the local vector holds the old rows. They are let go only on return, when the
    // views have been reset and the raw pointers in m_checkedRows have been pruned.
    m_rows.swap(rows);
    rebuildRowIndex();
    // The pending rectangle counted rows of the old list. With the count at zero, a flush that is
    // already queued finds nothing to do.
    m_pendingRows = 0;
    m_hoverRow = -1;
    endResetModel();
    markVisibleRowsStale();

    // Ticked devices that left the list would otherwise be handed to the
    // next operation after they are gone.
    m_checkedRows.erase(std::remove_if(m_checkedRows.begin(), m_checkedRows.end(),
                                       [this](DeviceInfo* d) { return !m_rowOf.contains(d); }),
                        m_checkedRows.end());
    // The one-name rule of setCheck compares with this device; once it has left the list, the rule
    // starts afresh.
    if (m_referenceDevice && !m_rowOf.contains(m_referenceDevice.get()))
        resetOneNameRule();
}

void CheckBoxTableModel::rebuildRowIndex()
{
    m_rowOf.clear();
    m_rowOf.reserve(m_rows.size());
    for (int row = 0; row < m_rows.size(); ++row) {
        // Empty rows get no entry. A device listed twice is found at its later row, because the
        // second insert replaces the first.
        if (const DeviceInfo* device = m_rows.at(row).get())
            m_rowOf.insert(device, row);
    }
}

void CheckBoxTableModel::clear()
{
    // Drops the reference device along with the rows. Ticks stored in the devices themselves are
    // not altered by clearing the table.
    resetOneNameRule();
    beginResetModel();
    m_rows.clear();
    m_rowOf.clear();
    m_pendingRows = 0;
    m_hoverRow = -1;
    endResetModel();
    // The cache holds raw pointers, so it is emptied with the rows. The reset may have marked it
    // stale through the proxy; an empty list is already the right answer, so the mark is taken
    // back.
    m_visibleRows.clear();
    m_visibleStale = false;
    m_checkedRows.clear();
    Q_EMIT dataChangeToheader(Qt::Unchecked);
    Q_EMIT dataChangeToHttpsHeader(Qt::Unchecked);
}

void CheckBoxTableModel::resetOneNameRule()
{
    // With the count at zero, the next setCheck under the one-name rule takes its device as the
    // new reference.
    m_referenceName.clear();
    m_referenceCount = 0;
    m_referenceDevice.reset();
}

void CheckBoxTableModel::updateVisibleRows()
{
    // Must come before updateCheckedList, which would otherwise count ticks over the rows shown
    // before the filter changed.
    m_visibleStale = true;
    // The header box and the checked list follow what the filter shows.
    updateCheckedList();
}

// Rebuilds the cache if it is stale and returns a reference to it, which a later rebuild changes
// in place. Entries can be null for empty rows.
const QList<DeviceInfo*>& CheckBoxTableModel::visibleRows() const
{
    if (!m_visibleStale)
        return m_visibleRows;
    m_visibleStale = false;
    m_visibleRows.clear();
    const int proxyRows = m_proxy ? m_proxy->rowCount() : m_rows.size();
    m_visibleRows.reserve(proxyRows);
    if (proxyRows == m_rows.size()) {
        // Everything shown: model order, whatever the sort.
        for (const DevicePtr& device : m_rows)
            m_visibleRows.append(device.get());
        return m_visibleRows;
    }
    // Runs only when the counts differ. Without a proxy they are equal by the line that sets
    // proxyRows, so m_proxy is not null here. The order is that of the proxy.
    for (int row = 0; row < proxyRows; ++row) {
        const QModelIndex source = m_proxy->mapToSource(m_proxy->index(row, 0));
        m_visibleRows.append(source.isValid() ? deviceAtRow(source.row()) : nullptr);
    }
    return m_visibleRows;
}

// Returns a copy, so a caller can keep or walk it while the cache behind visibleRows is rebuilt.
QList<DeviceInfo*> CheckBoxTableModel::visibleDevices() const
{
    return visibleRows();
}

// ---- refreshing rows --------------------------------------------------------------

void CheckBoxTableModel::updateRow(const QModelIndex& index, bool wholeRow)
{
    if (QThread::currentThread() != thread()) {
        // Model signals belong to the GUI thread; a task that calls directly
        // is handed over instead of racing the views.
        QMetaObject::invokeMethod(this, [this, index, wholeRow] { updateRow(index, wholeRow); }, Qt::QueuedConnection);
        return;
    }
    if (!index.isValid())
        return;
    int row = -1;
    int column = index.column();
    if (index.model() == this) {
        // The row may have moved since the index was stored: find the device.
        const auto* device = static_cast<const DeviceInfo*>(index.internalPointer());
        // A device that is no longer listed gives -1 and the update is dropped below. An index
        // made for an empty row carries no pointer and counts only while that row is still empty.
        if (device)
            row = rowOf(device);
        else if (index.row() < m_rows.size() && !m_rows.at(index.row()))
            row = index.row();
    } else {
        // For a proxy index both row and column are mapped back, since the pending rectangle is
        // kept in this model's coordinates.
        row = sourceRowOf(index);
        if (m_proxy && index.model() == m_proxy)
            column = m_proxy->mapToSource(index).column();
    }
    // A stored index can outlive its table: a new list or another column layout may have fewer
    // rows or columns.
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= columnCount())
        return;
    if (wholeRow)
        queueRowUpdate(row, 0, columnCount() - 1);
    else
        queueRowUpdate(row, column, column);
}

void CheckBoxTableModel::updateDevice(const DeviceInfo* device, bool wholeRow)
{
    if (QThread::currentThread() != thread()) {
        // Only the address travels; it is looked up, never dereferenced.
        QMetaObject::invokeMethod(this, [this, device, wholeRow] { updateDevice(device, wholeRow); },
                                  Qt::QueuedConnection);
        return;
    }
    const int row = rowOf(device);
    // With no columns m_statusColumn is -1, as its fallback is the last column. Past this test it
    // is a valid column.
    if (row < 0 || columnCount() == 0)
        return;
    const int status = statusColumn();
    if (wholeRow)
        queueRowUpdate(row, 0, columnCount() - 1);
    else
        queueRowUpdate(row, status, status);
}

// Widens one bounding rectangle instead of keeping a list. A change at row 3, column 7 and then
// one at row 10, column 2 give rows 3 to 10 and columns 2 to 7; cells in between are repainted
// needlessly, but the views get a single signal.
void CheckBoxTableModel::queueRowUpdate(int row, int firstColumn, int lastColumn)
{
    if (m_pendingRows == 0) {
        m_pendingTop = m_pendingBottom = row;
        m_pendingLeft = firstColumn;
        m_pendingRight = lastColumn;
    } else {
        m_pendingTop = std::min(m_pendingTop, row);
        m_pendingBottom = std::max(m_pendingBottom, row);
        m_pendingLeft = std::min(m_pendingLeft, firstColumn);
        m_pendingRight = std::max(m_pendingRight, lastColumn);
    }
    ++m_pendingRows;
    // At most one flush waits in the event queue, however many devices report before it runs.
    if (!m_updateQueued) {
        m_updateQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the flush, so that an update made by a slot during dataChanged
                // can queue the next flush.
                m_updateQueued = false;
                flushRowUpdates();
            },
            Qt::QueuedConnection);
    }
}

void CheckBoxTableModel::flushRowUpdates()
{
    if (m_pendingRows == 0)
        return;
    // Cleared before the signal: an update that arrives while the views react starts a new
    // rectangle and is not wiped afterwards.
    m_pendingRows = 0;
    const int lastRow = m_rows.size() - 1;
    const int lastColumn = columnCount() - 1;
    // The far corner is cut to the present size so that index() yields valid corners. If nothing
    // is left, as in an empty table where lastRow is -1, no signal goes out.
    const int bottom = std::min(m_pendingBottom, lastRow);
    const int right = std::min(m_pendingRight, lastColumn);
    if (m_pendingTop > bottom || m_pendingLeft > right)
        return;
    // The empty role list tells the views that any role may have changed.
    Q_EMIT dataChanged(index(m_pendingTop, m_pendingLeft), index(bottom, right), {});
}

// Repaints the whole batch at once instead of waiting for the event loop; a flush queued along the
// way then finds nothing pending. There is no hand-over between threads as in updateDevice, so it
// must be called on the model's thread.
void CheckBoxTableModel::updateDevices(const QList<DeviceInfo*>& devices)
{
    const int lastColumn = columnCount() - 1;
    if (lastColumn < 0)
        return;
    for (const DeviceInfo* device : devices) {
        const int row = rowOf(device);
        if (row >= 0)
            queueRowUpdate(row, 0, lastColumn);
    }
    flushRowUpdates();
}

// ---- columns ----------------------------------------------------------------------

void CheckBoxTableModel::initHeaderList()
{
    VdAppSetting::GetInstance()->AddListener(this);
    m_headerTexts.clear();
    const QVector<int>& titles = TableColumnSets::titles(m_kind, edition());
    for (const int title : titles)
        m_headerTexts.append(LanguageTable::text(title));
    // Found by its title number, not by its text: two titles may read alike.
    const int status = titles.indexOf(ColumnTitle::Status);
    // A layout without a status title uses its last column; with no titles at all this gives -1.
    m_statusColumn = status >= 0 ? status : m_headerTexts.size() - 1;
}

void CheckBoxTableModel::buildColumnKindMaps()
{
    // The maps are constant tables made on first use; this only makes sure
    // they exist before the first cell is asked for.
    TableColumnSets::upgradeMap();
    TableColumnSets::videoFormatMap();
}

QVector<ColumnKind> CheckBoxTableModel::columnKindsForEdition(int edition, const ColumnKindMap& map)
{
    return TableColumnSets::columnKindsForEdition(edition, map);
}

bool CheckBoxTableModel::isColumnSortable(int column) const
{
    // Column 0 is the row number. Without restrictSortToColumnMap every column sorts; with it,
    // only a column of kind ColumnStatus is refused.
    if (column == 0 || !restrictSortToColumnMap)
        return true;
    const QVector<ColumnKind> kinds = columnKindsForEdition(edition(), TableColumnSets::upgradeMap());
    // The kinds begin at table column 1, so column 3 is looked up at position 2. Columns past the
    // end of the map stay sortable.
    const int position = column - 1;
    if (position < 0 || position >= kinds.size())
        return true;
    return kinds.at(position) != ColumnStatus;
}

const QVector<int>& CheckBoxTableModel::columnTitles() const
{
    return TableColumnSets::titles(m_kind, edition());
}

int CheckBoxTableModel::statusColumn() const
{
    return m_statusColumn;
}

bool CheckBoxTableModel::isHttpsColumn(int column) const
{
    const QVector<int>& titles = columnTitles();
    // The range test has to come before at(), since callers such as flags pass the column of an
    // arbitrary index.
    return keepsHttpsChecks() && column >= 0 && column < titles.size() && titles.at(column) == ColumnTitle::Https;
}

// ---- cells ----------------------------------------------------------------------------

QVariant CheckBoxTableModel::titleValue(DeviceInfo* device, int row, int kind, int title, bool forSort) const
{
    // The kind is a parameter and not m_kind, because functions such as exportExcelCell render a
    // row in the layout of another table.
    const CellFormat format = TableColumnSets::cellFormat(edition(), kind, title);
    using namespace ColumnTitle;
    switch (title) {
    case RowNumber:
        return row + 1;
    case Ip:
    case IpAlt:
        // The sort key is parsed from the same text that is shown, so order and display cannot
        // disagree.
        if (format == CellFormat::UnpaddedIp) {
            const QString text = unpadIpAddress(device->ip());
            return forSort ? textSortValue(text) : QVariant(text);
        }
        return forSort ? ipSortValue(device) : QVariant(device->ip());
    case MediaPort:
        // The 0 is the status slot, which the port kinds do not read.
        return columnKindValue(device, format == CellFormat::PortOrNA ? ColumnMediaPortOrNA : ColumnMediaPort, 0,
                               forSort);
    case WebPort:
        return device->webPort();
    case ChannelCount:
        return device->channelCount();
    case DeviceName:
        // In this format a single-channel device shows its manufacturer in the name column;
        // devices with more channels keep their own name.
        if (format == CellFormat::MakerForSingleChannel && device->channelCount() == 1)
            return device->manufactureText();
        return device->devName();
    case DeviceType:
        return device->devTypeText();
    case SoftwareVersion:
        return device->softwareVersionText();
    case Netmask:
    case Gateway: {
        const QString text = title == Netmask ? device->netmaskText() : device->gatewayText();
        if (format == CellFormat::UnpaddedIp) {
            const QString plain = unpadIpAddress(text);
            return forSort ? textSortValue(plain) : QVariant(plain);
        }
        // The key is taken from the text before any padding, so the padded form affects only what
        // is shown.
        if (forSort)
            return textSortValue(text);
        return format == CellFormat::PaddedIp ? padIpAddress(text) : text;
    }
    case Mac:
    case MacAlt:
        return device->mac();
    case NetMode:
        return device->netModeText();
    case P2pId:
        return device->p2pId();
    case Https:
        // The tick of this column is not cell data; it is stored in the device and read through
        // httpsCheckState.
        return QString(QLatin1String(""));
    case DeviceDate:
        return device->devDateText();
    case Activation:
        // This format uses fixed English words whatever the language. Sorting and ONVIF devices
        // fall through to activationValue, which gives the boolean or the empty cell.
        if (format == CellFormat::YesNo && !forSort && !device->isOnvif)
            return device->isActivated() ? QStringLiteral("Yes") : QStringLiteral("No");
        return activationValue(device, forSort);
    case Ipv6:
        return device->ipv6Address.get();
    case SerialNumber:
        return device->serialNumberText();
    case Status:
        return device->statusText(TableColumnSets::statusSlot(kind, edition()));
    case DeviceVersion:
        return device->deviceVersion.get();
    case VersionMatch:
        return device->versionMatchText();
    case StreamResolution:
        return device->streamResolutionText.get();
    case StreamFrameRate:
        return device->streamFrameRateText.get();
    case StreamCodec:
        return device->streamCodecText.get();
    case StreamBitrate:
        // A device without stream values shows a blank but sorts as -1, below a bitrate of 0 or
        // more, so the blanks gather at one end.
        if (!device->holdsStreamValues())
            return forSort ? QVariant(-1) : QVariant(QString());
        return device->streamBitrate();
    case OsdChannelName:
        return device->osdChannelName.get();
    case OsdNamePosition:
        return device->osdNamePosition.get();
    case OsdDatePosition:
        return device->osdDatePosition.get();
    case TelnetSwitch:
        return device->telnetSwitch.get();
    case ExportDiskSwitch:
        return device->exportDiskSwitch.get();
    default:
        return QVariant();
    }
}

QVariant CheckBoxTableModel::titleCell(int kind, int row, int column, bool forSort) const
{
    DeviceInfo* device = deviceAtRow(row);
    if (!device)
        return QVariant();
    // Checked after the device, so an empty row has no number here. Column 0 is the row number
    // whatever title stands first.
    if (column == 0)
        return row + 1;
    const QVector<int>& titles = TableColumnSets::titles(kind, edition());
    if (column < 0 || column >= titles.size())
        return QVariant();
    return titleValue(device, row, kind, titles.at(column), forSort);
}

QVariant CheckBoxTableModel::columnKindCell(int row, int column, const ColumnKindMap& map, int slot,
                                            bool forSort) const
{
    // Answered before the device is looked up, so an empty row still shows its number, unlike in
    // titleCell.
    if (column == 0)
        return row + 1;
    DeviceInfo* device = deviceAtRow(row);
    if (!device)
        return QVariant();
    const QVector<ColumnKind> kinds = columnKindsForEdition(edition(), map);
    if (column < 0 || column - 1 >= kinds.size())
        return QVariant();
    // The map leaves out the row number column, hence the shift by one: table column 1 is kinds
    // position 0.
    return columnKindValue(device, kinds.at(column - 1), slot, forSort);
}

QVariant CheckBoxTableModel::cellValue(int row, int column, bool forSort) const
{
    // Two tables are laid out by column kinds, the rest by title numbers. A kind outside the known
    // range has neither and gives empty cells.
    switch (m_kind) {
    case UpgradeTable:
        return columnKindCell(row, column, TableColumnSets::upgradeMap(), statusSlot(), forSort);
    case VideoFormatTable:
        return columnKindCell(row, column, TableColumnSets::videoFormatMap(), statusSlot(), forSort);
    default:
        if (!keepsChecks())
            return QVariant();
        return titleCell(m_kind, row, column, forSort);
    }
}

// For callers that have a device but no row; it gives the shown form, never the sort key.
QVariant CheckBoxTableModel::cellForColumnKind(DeviceInfo* device, const ColumnKind& kind, int statusSlot)
{
    return device ? columnKindValue(device, kind, statusSlot, false) : QVariant();
}

// The kind's cell function, for callers that name the table.
QVariant CheckBoxTableModel::searchCell(int row, int column) const { return titleCell(SearchTable, row, column, false); }
QVariant CheckBoxTableModel::upgradeCell(int row, int column) const
{
    // Asks for the slot of UpgradeTable by name, because statusSlot() would follow this model's
    // own kind.
    return columnKindCell(row, column, TableColumnSets::upgradeMap(), TableColumnSets::statusSlot(UpgradeTable, edition()),
                          false);
}
QVariant CheckBoxTableModel::deviceInfoCell(int row, int column) const { return titleCell(DeviceInfoTable, row, column, false); }
QVariant CheckBoxTableModel::importExportCell(int row, int column) const { return titleCell(ImportExportTable, row, column, false); }
QVariant CheckBoxTableModel::changePasswordCell(int row, int column) const { return titleCell(ChangePasswordTable, row, column, false); }
QVariant CheckBoxTableModel::exportExcelCell(int row, int column) const { return titleCell(ExportExcelTable, row, column, false); }
QVariant CheckBoxTableModel::extranetCell(int row, int column) const { return titleCell(ExtranetTable, row, column, false); }
QVariant CheckBoxTableModel::streamConfigCell(int row, int column) const { return titleCell(StreamConfigTable, row, column, false); }
QVariant CheckBoxTableModel::osdConfigCell(int row, int column) const { return titleCell(OsdConfigTable, row, column, false); }
QVariant CheckBoxTableModel::recoveryCell(int row, int column) const { return titleCell(RecoveryTable, row, column, false); }
QVariant CheckBoxTableModel::initialDeviceCell(int row, int column) const { return titleCell(InitialDeviceTable, row, column, false); }
QVariant CheckBoxTableModel::rebootCell(int row, int column) const { return titleCell(RebootTable, row, column, false); }
QVariant CheckBoxTableModel::changeDeviceCell(int row, int column) const { return titleCell(ChangeDeviceTable, row, column, false); }
QVariant CheckBoxTableModel::developerCell(int row, int column) const { return titleCell(DeveloperTable, row, column, false); }
QVariant CheckBoxTableModel::autoUpgradeCell(int row, int column) const { return titleCell(AutoUpgradeTable, row, column, false); }
QVariant CheckBoxTableModel::videoFormatCell(int row, int column) const
{
    return columnKindCell(row, column, TableColumnSets::videoFormatMap(),
                          TableColumnSets::statusSlot(VideoFormatTable, edition()), false);
}

// ---- check states -----------------------------------------------------------------------

Qt::CheckState CheckBoxTableModel::headerState(int checked, int visible)
{
    // Tested first so that an empty table, 0 of 0, reads as unchecked and not as fully checked.
    // Further on, 5 of 5 is checked and 3 of 5 partial.
    if (checked == 0)
        return Qt::Unchecked;
    return checked == visible ? Qt::Checked : Qt::PartiallyChecked;
}

int CheckBoxTableModel::checkState(const QModelIndex& proxyIndex) const
{
    const DeviceInfo* device = deviceAt(proxyIndex);
    if (!device || !keepsChecks())
        return Unchecked;
    // Each table kind has its own slot in the device, so a tick set in one table does not show in
    // another.
    return device->pageSlot(m_kind).checkState;
}

int CheckBoxTableModel::httpsCheckState(const QModelIndex& proxyIndex) const
{
    const DeviceInfo* device = deviceAt(proxyIndex);
    if (!device || !keepsHttpsChecks())
        return Unchecked;
    // Unlike the row tick this is one field per device, so the search and extranet tables show the
    // same value.
    return device->httpsCheck;
}

void CheckBoxTableModel::setCheck(const QModelIndex& proxyIndex, int state)
{
    const int row = sourceRowOf(proxyIndex);
    DeviceInfo* device = deviceAtRow(row);
    if (!device || !keepsChecks())
        return;
    // Anything but Checked, the partial state included, counts as unchecked.
    state = state == Checked ? Checked : Unchecked;

    // Edition 16 imports one configuration into devices of one name only.
    if (edition() == OneNameEdition && m_kind == ImportExportTable) {
        // The reference is taken anew when there is none or when it has lost its own tick.
        // Otherwise, after a first "cam-A" the count is 1, a second "cam-A" makes it 2, and a
        // "cam-B" is refused before its state is written.
        if (m_referenceCount == 0 || !m_referenceDevice
            || m_referenceDevice->pageSlot(m_kind).checkState == Unchecked) {
            m_referenceCount = 1;
            m_referenceDevice = DevicePtr(device);
            m_referenceName = device->devName();
        } else if (state == Checked) {
            if (device->devName() != m_referenceName) {
                Q_EMIT checkRefused(OneNameRefusalText);
                return;
            }
            ++m_referenceCount;
        } else {
            --m_referenceCount;
        }
    }

    // Neither the checked list nor the header box is touched here; updateCheckedList brings both
    // up to date.
    device->pageSlot(m_kind).checkState = state;
    if (m_checkColumn >= 0 && m_checkColumn < columnCount()) {
        const QModelIndex cell = index(row, m_checkColumn);
        Q_EMIT dataChanged(cell, cell, {Qt::CheckStateRole});
    }
}

void CheckBoxTableModel::setHttpsCheck(const QModelIndex& proxyIndex, int state)
{
    const int row = sourceRowOf(proxyIndex);
    DeviceInfo* device = deviceAtRow(row);
    if (!device || !keepsHttpsChecks())
        return;
    device->httpsCheck = state == Checked ? Checked : Unchecked;
    // Searched by title because its position depends on table kind and edition. If the layout
    // lacks the column, the value is stored but nothing is repainted.
    const int column = columnTitles().indexOf(ColumnTitle::Https);
    if (column >= 0 && column < columnCount()) {
        const QModelIndex cell = index(row, column);
        Q_EMIT dataChanged(cell, cell, {Qt::CheckStateRole});
    }
}

// Rebuilds the list from the ticks in the devices, limited to visible rows, then reports the
// header state. Empty rows count towards the total although they cannot be ticked.
void CheckBoxTableModel::updateCheckedList()
{
    m_checkedRows.clear();
    const QList<DeviceInfo*>& visible = visibleRows();
    if (keepsChecks()) {
        for (DeviceInfo* device : visible) {
            if (device && device->pageSlot(m_kind).checkState == Checked)
                m_checkedRows.append(device);
        }
    }
    Q_EMIT dataChangeToheader(headerState(m_checkedRows.size(), visible.size()));
}

void CheckBoxTableModel::updateHttpsCheckedList()
{
    const QList<DeviceInfo*>& visible = visibleRows();
    // Only a count is needed for the header; no list of these devices is kept.
    int checked = 0;
    if (keepsHttpsChecks()) {
        for (const DeviceInfo* device : visible) {
            if (device && device->httpsCheck == Checked)
                ++checked;
        }
    }
    Q_EMIT dataChangeToHttpsHeader(headerState(checked, visible.size()));
}

void CheckBoxTableModel::setAllChecked(Qt::CheckState state)
{
    const int value = state == Qt::Checked ? Checked : Unchecked;
    m_checkedRows.clear();
    if (!keepsChecks())
        return;
    // Only rows that pass the filter are changed; a hidden row keeps the tick it had. The checked
    // list is filled on the way, but no header signal is emitted.
    for (DeviceInfo* device : visibleRows()) {
        if (!device)
            continue;
        device->pageSlot(m_kind).checkState = value;
        if (value == Checked)
            m_checkedRows.append(device);
    }
    // One repaint of the tick column; sort, filter, scroll position and
    // selection stay as they are.
    if (!m_rows.isEmpty() && m_checkColumn >= 0 && m_checkColumn < columnCount())
        Q_EMIT dataChanged(index(0, m_checkColumn), index(m_rows.size() - 1, m_checkColumn), {Qt::CheckStateRole});
}

void CheckBoxTableModel::setAllHttpsChecked(Qt::CheckState state)
{
    if (!keepsHttpsChecks())
        return;
    const int value = state == Qt::Checked ? Checked : Unchecked;
    for (DeviceInfo* device : visibleRows()) {
        if (device)
            device->httpsCheck = value;
    }
    const int column = columnTitles().indexOf(ColumnTitle::Https);
    if (!m_rows.isEmpty() && column >= 0 && column < columnCount())
        Q_EMIT dataChanged(index(0, column), index(m_rows.size() - 1, column), {Qt::CheckStateRole});
}

void CheckBoxTableModel::getCheckedDevices(QList<DeviceInfo*>& devices) const
{
    // Taken from the rows shown now: a row that a filter hid after it was
    // ticked keeps its tick but is never acted on.
    devices.clear();
    if (!keepsChecks())
        return;
    // Reads the ticks from the devices and not from m_checkedRows, which may be older than the
    // latest setCheck.
    for (DeviceInfo* device : visibleRows()) {
        if (device && device->pageSlot(m_kind).checkState == Checked)
            devices.append(device);
    }
}

void CheckBoxTableModel::setHoverRow(int row)
{
    // A row of this model, not of the proxy, since data() compares it with its own row numbers; -1
    // means none. No repaint is signalled here.
    m_hoverRow = row;
}

// ---- QAbstractItemModel ---------------------------------------------------------------------

QModelIndex CheckBoxTableModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= m_rows.size() || column >= m_headerTexts.size())
        return QModelIndex();
    DeviceInfo* device = m_rows.at(row).get();
    // The device address travels in the index, which lets updateRow find the row again after the
    // list has been reordered or replaced.
    const QModelIndex result = createIndex(row, column, device);
    // The page hands this index back to updateRow when the device reports.
    if (device && column == m_statusColumn && keepsChecks())
        device->pageSlot(m_kind).statusIndex = result;
    return result;
}

int CheckBoxTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int CheckBoxTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_headerTexts.size();
}

QVariant CheckBoxTableModel::data(const QModelIndex& index, int role) const
{
    // An index of the proxy is turned away, because its row number counts in the sorted order and
    // would fetch another device's cell.
    if (!index.isValid() || index.model() != this)
        return QVariant();
    const int row = index.row();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return cellValue(row, column, false);
    case Qt::ToolTipRole:
        return data(index, Qt::DisplayRole);
    case SortRole:
        return cellValue(row, column, true);
    case Qt::FontRole:
        if (column == 1 && TableEditionLooks::look(edition()).boldLinkColumn) {
            QFont font;
            font.setWeight(QFont::Bold);
            return font;
        }
        return QVariant();
    case Qt::TextAlignmentRole:
        // Views read the alignment as an int, hence the cast.
        return int(Qt::AlignCenter);
    case Qt::BackgroundRole:
        if (row == m_hoverRow)
            return QBrush(TableEditionLooks::look(edition()).hoverBackground);
        return QVariant();
    case Qt::ForegroundRole: {
        const TableEditionLook& look = TableEditionLooks::look(edition());
        const QColor colour = column == 1 ? look.linkForeground : look.otherForeground;
        // An invalid colour in the look means no override: the view falls back to its own text
        // colour.
        return colour.isValid() ? QVariant(QBrush(colour)) : QVariant();
    }
    default:
        return QVariant();
    }
}

bool CheckBoxTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Nothing is stored through this path; ticks change through setCheck and setHttpsCheck. The
    // result says only whether the index was valid.
    Q_UNUSED(value)
    Q_UNUSED(role)
    return index.isValid();
}

QVariant CheckBoxTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    Q_UNUSED(orientation)
    const int count = m_headerTexts.size();
    // The orientation is ignored, so the section is read as a column number in either direction.
    if (role == Qt::DisplayRole)
        return section >= 0 && section < count ? QVariant(m_headerTexts.at(section)) : QVariant();
    // Starts at section 1, so the row number column never gets the icon.
    if (role == Qt::DecorationRole && section >= 1 && section < count
        && TableEditionLooks::look(edition()).headerWarningIcon)
        return headerWarningIcon();
    return QVariant();
}

Qt::ItemFlags CheckBoxTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags common = Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled;
    // The https column is found through its title, as its position differs between layouts.
    if (index.column() == m_checkColumn || isHttpsColumn(index.column()))
        return common | Qt::ItemIsUserCheckable;
    return common;
}

void CheckBoxTableModel::customEvent(QEvent* event)
{
    const int type = event->type();
    // Other custom events are ignored, so they cannot reset the table.
    if (type != SettingsEvent::LanguageChanged && type != SettingsEvent::ProtocolChanged)
        return;
    // A full reset is needed because the new layout may have another number of columns. The
    // headers are reloaded inside it, so views never pair old columns with new titles.
    beginResetModel();
    initHeaderList();
    // The pending rectangle was measured in the old columns; the reset repaints everything anyway.
    m_pendingRows = 0;
    endResetModel();
    markVisibleRowsStale();
}
