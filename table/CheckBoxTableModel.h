#pragma once
// The item model behind every device table. It lists DeviceInfo objects it
// does not own (each row holds a reference, so a device outlives no row of
// it), shows the columns of its table kind and edition, keeps the row ticks
// in the devices' page slots and answers which devices are ticked. Widget-free:
// the view, header and delegate sit on top of it.
#include "device/DevicePtr.h"
#include "table/DeviceTableKind.h"
#include "table/TableColumnSets.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QVector>

class DeviceInfo;
class TableViewSortProxy;

class CheckBoxTableModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CheckBoxTableModel)

public:
    // Raw cell values for sorting: numbers as numbers, addresses as
    // TableViewSortProxy::AddressKey, texts as texts.
    static constexpr int SortRole = Qt::UserRole + 1;
    // Language text of the one-name refusal.
    static constexpr int OneNameRefusalText = 124;

    CheckBoxTableModel(QObject* parent, int kind, int checkColumn);
    ~CheckBoxTableModel() override;

    int kind() const { return m_kind; }
    int checkColumn() const { return m_checkColumn; }

    // ---- plumbing -------------------------------------------------------
    // The model's proxy, made on the first call (parent: the model's parent),
    // sorting and filtering dynamically.
    TableViewSortProxy* sortProxy();
    static CheckBoxTableModel* sourceModelOf(QAbstractItemModel* proxy);
    // The device of a view index (proxy index; a model index is accepted too).
    DeviceInfo* deviceAt(const QModelIndex& proxyIndex) const;
    DeviceInfo* deviceAtRow(int row) const;
    int rowOf(const DeviceInfo* device) const;

    // ---- device lists (GUI thread) --------------------------------------
    // Kinds 7 and 8 keep single-channel devices only, kind 10 the devices
    // that are not activated. Ticks already given stay with their devices;
    // ticked devices that left the list leave the checked list.
    void setDeviceList(const QList<DeviceInfo*>& devices);
    void updateDeviceList(const QList<DeviceInfo*>& devices);
    // Empties the rows, the checked list and the one-name rule; both header
    // signals carry 0.
    void clear();
    // The rows the proxy shows: model order when it shows them all, else its
    // order. Follows the proxy by itself; pages call it after changing the
    // filter so that the header box follows the rows shown.
    void updateVisibleRows();
    QList<DeviceInfo*> visibleDevices() const;

    // ---- refreshing rows --------------------------------------------------
    // Repaints the device of index (a model index, e.g. the status index kept
    // in the device's page slot): its status cell, or its whole row. Calls
    // made in one event-loop pass are merged into one dataChanged on the next
    // pass, so a tick over a thousand devices is one signal; one device alone
    // changes its own row only.
    void updateRow(const QModelIndex& index, bool wholeRow);
    void updateDevice(const DeviceInfo* device, bool wholeRow);
    // Emits the merged change now (a no-op with nothing pending).
    void flushRowUpdates();
    // Whole rows of many devices at once: one dataChanged right away.
    void updateDevices(const QList<DeviceInfo*>& devices);

    // ---- columns ------------------------------------------------------------
    void initHeaderList();
    static void buildColumnKindMaps();
    static QVector<ColumnKind> columnKindsForEdition(int edition, const ColumnKindMap& map);
    bool isColumnSortable(int column) const;
    // Title numbers of this model's columns in the current edition.
    const QVector<int>& columnTitles() const;
    // Column of title 44, or the last column.
    int statusColumn() const;
    // A column of title 157 in a table that keeps https ticks (kinds 0 and 6).
    bool isHttpsColumn(int column) const;
    // Only the upgrade page sets it: the status column then never sorts.
    bool restrictSortToColumnMap = false;

    // ---- cells, one function per kind (row, column of the model) -----------
    QVariant searchCell(int row, int column) const;
    QVariant upgradeCell(int row, int column) const;
    QVariant deviceInfoCell(int row, int column) const;
    QVariant importExportCell(int row, int column) const;
    QVariant changePasswordCell(int row, int column) const;
    QVariant exportExcelCell(int row, int column) const;
    QVariant extranetCell(int row, int column) const;
    QVariant streamConfigCell(int row, int column) const;
    QVariant osdConfigCell(int row, int column) const;
    QVariant recoveryCell(int row, int column) const;
    QVariant initialDeviceCell(int row, int column) const;
    QVariant rebootCell(int row, int column) const;
    QVariant changeDeviceCell(int row, int column) const;
    QVariant developerCell(int row, int column) const;
    QVariant autoUpgradeCell(int row, int column) const;
    QVariant videoFormatCell(int row, int column) const;
    static QVariant cellForColumnKind(DeviceInfo* device, const ColumnKind& kind, int statusSlot);

    // ---- check states -------------------------------------------------------
    int checkState(const QModelIndex& proxyIndex) const;
    int httpsCheckState(const QModelIndex& proxyIndex) const;
    // Ticks or unticks a row, subject to the one-name rule; follow with
    // updateCheckedList.
    void setCheck(const QModelIndex& proxyIndex, int state);
    void setHttpsCheck(const QModelIndex& proxyIndex, int state);
    void updateCheckedList();
    void updateHttpsCheckedList();
    // The header's check-all: every visible row, hidden rows keep theirs.
    void setAllChecked(Qt::CheckState state);
    void setAllHttpsChecked(Qt::CheckState state);
    // The ticked devices among the rows shown now, in table order; a ticked
    // row that the filter hides is left out.
    void getCheckedDevices(QList<DeviceInfo*>& devices) const;

    // ---- hover ------------------------------------------------------------------
    void setHoverRow(int row);
    int hoverRow() const { return m_hoverRow; }

    // ---- QAbstractItemModel -----------------------------------------------------
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

Q_SIGNALS:
    void dataChangeToheader(Qt::CheckState state);
    void dataChangeToHttpsHeader(Qt::CheckState state);
    // A tick was refused by the one-name rule; the view tells the user.
    void checkRefused(int messageText);

protected:
    void customEvent(QEvent* event) override;

private:
    static int edition();
    bool keepsChecks() const;
    bool keepsHttpsChecks() const;
    int statusSlot() const;
    // Value behind a title, as shown (formatted) or as sorted.
    QVariant titleValue(DeviceInfo* device, int row, int kind, int title, bool forSort) const;
    QVariant titleCell(int kind, int row, int column, bool forSort) const;
    QVariant columnKindCell(int row, int column, const ColumnKindMap& map, int slot, bool forSort) const;
    QVariant cellValue(int row, int column, bool forSort) const;
    // Model row of an index of the proxy or of this model; -1 otherwise.
    int sourceRowOf(const QModelIndex& index) const;
    void applyDeviceList(const QList<DeviceInfo*>& devices);
    void rebuildRowIndex();
    const QList<DeviceInfo*>& visibleRows() const;
    void markVisibleRowsStale() { m_visibleStale = true; }
    void queueRowUpdate(int row, int firstColumn, int lastColumn);
    static Qt::CheckState headerState(int checked, int visible);
    void resetOneNameRule();

    const int m_checkColumn;
    int m_hoverRow = -1;
    const int m_kind;
    QStringList m_headerTexts;
    int m_statusColumn = -1;
    QVector<DevicePtr> m_rows;
    QList<DeviceInfo*> m_checkedRows;
    mutable QList<DeviceInfo*> m_visibleRows;
    mutable bool m_visibleStale = false;
    QHash<const DeviceInfo*, int> m_rowOf;
    QPointer<TableViewSortProxy> m_proxy;
    QString m_referenceName;
    int m_referenceCount = 0;
    DevicePtr m_referenceDevice;

    // merged row refresh
    bool m_updateQueued = false;
    int m_pendingRows = 0;
    int m_pendingTop = -1;
    int m_pendingBottom = -1;
    int m_pendingLeft = -1;
    int m_pendingRight = -1;
};
