/*
 * Joins header, delegate and model into one table and keeps their tick and hover states in step. A
 * press on a header box goes to the model and is then announced through headCheckChanged or
 * headHttpsCheckChanged; a model signal brings a new state back to the header. The constructor
 * builds the header, and a later attachModel call sets its columns, installs the proxy and a new
 * delegate, and connects the model. The hover row is kept as a source row, so it is mapped through
 * the proxy before repainting.
 */
#include "table/view/CheckBoxTableView.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "shell/VdMessageBox.h"
#include "table/CheckBoxTableModel.h"
#include "table/TableEditionLook.h"
#include "table/view/CheckBoxHeaderView.h"
#include "table/view/CheckBoxTableDelegate.h"

#include <QMouseEvent>
#include <QSortFilterProxyModel>
#include <QWheelEvent>

namespace {
constexpr int HeaderHeight = 30;
constexpr int DialogTitleText = 6;
} // namespace

CheckBoxTableView::CheckBoxTableView(QWidget* parent)
    : QTableView(parent)
{
    initTableView();
}

CheckBoxTableView::~CheckBoxTableView() = default;

void CheckBoxTableView::initTableView()
{
    const TableEditionLook& look = TableEditionLooks::look(VdAppSetting::GetInstance()->edition);

    m_header = new CheckBoxHeaderView(this);
    setHorizontalHeader(m_header);
    connect(m_header, &CheckBoxHeaderView::updateHeadCheckStateToModel, this,
            &CheckBoxTableView::updateHeadCheckStateToModel);
    connect(m_header, &QHeaderView::sectionClicked, this, &CheckBoxTableView::sortByColumnRes);
    connect(m_header, &CheckBoxHeaderView::updateHeadHttpsCheckStateToModel, this,
            &CheckBoxTableView::updateHeadHttpsCheckStateToModel);

    // A header made by hand is not clickable by default; without this sectionClicked, and so
    // sorting, would never come.
    m_header->setSectionsClickable(true);
    verticalHeader()->hide();
    m_header->show();
    m_header->setFixedHeight(HeaderHeight);
    m_header->setDefaultAlignment(Qt::AlignCenter);

    setShowGrid(false);
    setFocusPolicy(Qt::NoFocus);
    setAlternatingRowColors(!look.readOnlyCellEditors);
    // Without tracking, move events arrive only while a button is held, and hovering would not
    // work.
    setMouseTracking(true);
    m_header->setStretchLastSection(look.stretchLastSection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setEditTriggers(look.readOnlyCellEditors ? QAbstractItemView::CurrentChanged
                                             : QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void CheckBoxTableView::setCheckModel(QSortFilterProxyModel* proxy, int checkColumn)
{
    attachModel(proxy, checkColumn, -1);
}

void CheckBoxTableView::setCheckModelWithHttps(QSortFilterProxyModel* proxy, int checkColumn, int httpsColumn)
{
    attachModel(proxy, checkColumn, httpsColumn);
}

void CheckBoxTableView::attachModel(QSortFilterProxyModel* proxy, int checkColumn, int httpsColumn)
{
    m_header->setCheckColumn(checkColumn);
    // A negative column leaves the header's earlier number in place; hasHttpsBox() still asks the
    // model before a box is shown.
    if (httpsColumn >= 0)
        m_header->setHttpsColumn(httpsColumn);
    setModel(proxy);
    CheckBoxTableModel* model = CheckBoxTableModel::sourceModelOf(proxy);
    auto* old = m_delegate;
    // The delegate's check column and kind are const, so a new model needs a new delegate. The old
    // one is deleted after setItemDelegate, because the view does not own delegates and would
    // otherwise hold a dangling pointer.
    m_delegate = new CheckBoxTableDelegate(this, checkColumn, httpsColumn, model ? model->kind() : -1);
    setItemDelegate(m_delegate);
    delete old;
    m_hoverRow = -1;
    if (!model)
        return;
    // UniqueConnection keeps a second attach of the same model from running the slots twice per
    // signal.
    connect(model, &CheckBoxTableModel::dataChangeToheader, this, &CheckBoxTableView::updateHeadCheckStateToDelgate,
            Qt::UniqueConnection);
    if (httpsColumn >= 0)
        connect(model, &CheckBoxTableModel::dataChangeToHttpsHeader, this,
                &CheckBoxTableView::updateHeadHttpsCheckStateToDelgate, Qt::UniqueConnection);
    connect(model, &CheckBoxTableModel::checkRefused, this, &CheckBoxTableView::showCheckRefused,
            Qt::UniqueConnection);
    // A new list starts without a hovered row.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { m_hoverRow = -1; });
}

CheckBoxTableModel* CheckBoxTableView::checkModel() const
{
    return CheckBoxTableModel::sourceModelOf(model());
}

int CheckBoxTableView::headCheckState() const
{
    return m_header ? m_header->checkAllState() : 0;
}

// Unwraps one proxy layer. An index already from a source model comes back unchanged and an
// invalid one stays invalid, so callers need test only the result.
QModelIndex CheckBoxTableView::sourceIndexOf(const QModelIndex& index) const
{
    if (!index.isValid() || !index.model())
        return QModelIndex();
    if (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model()))
        return proxy->mapToSource(index);
    return index;
}

void CheckBoxTableView::updateHeadCheckStateToModel(Qt::CheckState state)
{
    if (CheckBoxTableModel* model = checkModel())
        model->setAllChecked(state);
    Q_EMIT headCheckChanged(state);
}

void CheckBoxTableView::updateHeadCheckStateToDelgate(Qt::CheckState state)
{
    // Equal states are skipped to save a repaint; the setter emits nothing, so the model is not
    // called back.
    if (m_header && m_header->checkAllState() != state)
        m_header->setCheckAllState(state);
}

void CheckBoxTableView::updateHeadHttpsCheckStateToModel(Qt::CheckState state)
{
    if (CheckBoxTableModel* model = checkModel())
        model->setAllHttpsChecked(state);
    Q_EMIT headHttpsCheckChanged(state);
}

void CheckBoxTableView::updateHeadHttpsCheckStateToDelgate(Qt::CheckState state)
{
    if (m_header && m_header->httpsAllState() != state)
        m_header->setHttpsAllState(state);
}

void CheckBoxTableView::sortByColumnRes(int col)
{
    CheckBoxTableModel* model = checkModel();
    // The click has already flipped the indicator, so its order is the wanted one: a second click
    // on a column sorts it the other way.
    if (model && model->isColumnSortable(col)) {
        sortByColumn(col, m_header->sortIndicatorOrder());
        return;
    }
    // The header already moved its indicator on the click: put it back.
    if (const auto* proxy = qobject_cast<QSortFilterProxyModel*>(this->model()))
        m_header->setSortIndicator(proxy->sortColumn(), proxy->sortOrder());
}

void CheckBoxTableView::setHoverRow(int row)
{
    CheckBoxTableModel* model = checkModel();
    if (row == m_hoverRow || !model)
        return;
    // The model gets the new row before the repaints, so the old row can be drawn without the
    // highlight and the new one with it.
    model->setHoverRow(row);
    const int previous = m_hoverRow;
    m_hoverRow = row;
    repaintSourceRow(previous);
    repaintSourceRow(row);
}

void CheckBoxTableView::repaintSourceRow(int sourceRow)
{
    CheckBoxTableModel* model = checkModel();
    if (sourceRow < 0 || !model || sourceRow >= model->rowCount())
        return;
    QModelIndex index = model->index(sourceRow, 0);
    // Source row 7 may be shown as row 2 after sorting; then row 2 is repainted. A row filtered
    // out maps to an invalid index and is skipped.
    if (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(this->model()))
        index = proxy->mapFromSource(index);
    if (!index.isValid())
        return;
    viewport()->update(QRect(0, rowViewportPosition(index.row()), viewport()->width(), rowHeight(index.row())));
}

void CheckBoxTableView::mouseMoveEvent(QMouseEvent* event)
{
    const QModelIndex source = sourceIndexOf(indexAt(event->pos()));
    viewport()->setCursor(source.isValid() && source.column() == 1 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setHoverRow(source.isValid() ? source.row() : -1);
    QTableView::mouseMoveEvent(event);
}

void CheckBoxTableView::wheelEvent(QWheelEvent* event)
{
    const QModelIndex source = sourceIndexOf(indexAt(event->position().toPoint()));
    setHoverRow(source.isValid() ? source.row() : -1);
    QTableView::wheelEvent(event);
}

void CheckBoxTableView::leaveEvent(QEvent* event)
{
    // Repaints just the row left behind, as repaintSourceRow ignores -1.
    setHoverRow(-1);
    QTableView::leaveEvent(event);
}

void CheckBoxTableView::showCheckRefused(int messageText)
{
    // Both texts are looked up by number when the box opens, so they follow the language loaded
    // then.
    VdMessageBox::Show(this, LanguageTable::text(messageText), VdMessageBox::ButtonOk,
                       VdMessageBox::IconInformation, LanguageTable::text(DialogTitleText));
}
