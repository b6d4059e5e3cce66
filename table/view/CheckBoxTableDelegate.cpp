/*
 * Draws the tick cells of a device table and handles presses on them. Tick states are not stored
 * here: initStyleOption reads them from the CheckBoxTableModel behind the view, and editorEvent
 * sends a toggled state back to it. checkIndicatorRect prepares its option through the same
 * initStyleOption, so the press area matches the painted indicator. Where read-only copies are on,
 * editorEvent opens one on a right-click, the three editor methods build, fill and place it, and
 * m_editorIndex remembers it until the next press.
 */
#include "table/view/CheckBoxTableDelegate.h"

#include "app/VdAppSetting.h"
#include "table/CheckBoxTableModel.h"
#include "table/TableEditionLook.h"
#include "table/view/CustomLineEdit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>

#include <algorithm>
#include <array>

namespace {

// Search-table columns that open a read-only copy on a right-click.
constexpr std::array<int, 7> EditorColumns = {1, 6, 7, 8, 9, 10, 12};

bool readOnlyEditorsOn()
{
    return TableEditionLooks::look(VdAppSetting::GetInstance()->edition).readOnlyCellEditors;
}

} // namespace

CheckBoxTableDelegate::CheckBoxTableDelegate(QObject* parent, int checkColumn, int httpsColumn, int kind)
    : QStyledItemDelegate(parent)
    , m_checkColumn(checkColumn)
    , m_httpsColumn(httpsColumn)
    , m_kind(kind)
{
}

CheckBoxTableDelegate::~CheckBoxTableDelegate() = default;

// A negative m_checkColumn means no tick column; the first test also keeps an invalid index, whose
// column is -1, from matching it.
bool CheckBoxTableDelegate::isCheckCell(const QModelIndex& index) const
{
    return m_checkColumn >= 0 && index.column() == m_checkColumn;
}

bool CheckBoxTableDelegate::isHttpsCell(const QModelIndex& index) const
{
    if (m_httpsColumn < 0 || index.column() != m_httpsColumn)
        return false;
    // The cast is needed because sourceModelOf takes a non-const pointer. The index's column
    // number is used unmapped, so a proxy must keep the source's column order.
    const CheckBoxTableModel* model =
        CheckBoxTableModel::sourceModelOf(const_cast<QAbstractItemModel*>(index.model()));
    return model && model->isHttpsColumn(index.column());
}

bool CheckBoxTableDelegate::hasReadOnlyEditor(const QModelIndex& index) const
{
    return m_kind == SearchTable && readOnlyEditorsOn()
        && std::find(EditorColumns.begin(), EditorColumns.end(), index.column()) != EditorColumns.end();
}

void CheckBoxTableDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    // The base call comes first because it fills the option from the index and would overwrite the
    // indicator set below.
    QStyledItemDelegate::initStyleOption(option, index);
    const bool check = isCheckCell(index);
    if (check || isHttpsCell(index)) {
        const CheckBoxTableModel* model =
            CheckBoxTableModel::sourceModelOf(const_cast<QAbstractItemModel*>(index.model()));
        const int state = model ? (check ? model->checkState(index) : model->httpsCheckState(index)) : 0;
        option->index = index;
        option->features |= QStyleOptionViewItem::HasCheckIndicator;
        option->checkState = Qt::CheckState(state);
        return;
    }
    if (index.column() == 1)
        option->font.setUnderline(true);
}

QRect CheckBoxTableDelegate::checkIndicatorRect(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The style works out the indicator rectangle from the option's features, and the caller's
    // option may lack HasCheckIndicator, so a copy is prepared first.
    QStyleOptionViewItem prepared(option);
    initStyleOption(&prepared, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    return style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &prepared, widget);
}

bool CheckBoxTableDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                        const QStyleOptionViewItem& option, const QModelIndex& index)
{
    auto* view = qobject_cast<QAbstractItemView*>(parent());
    const bool editors = m_kind == SearchTable && readOnlyEditorsOn();
    // Runs before the tick handling, so a press closes the previous copy whichever cell or button
    // it is. If that row has been removed, the persistent index is invalid and there is nothing to
    // close.
    if (editors && event->type() == QEvent::MouseButtonPress && view && m_editorIndex.isValid()) {
        view->closePersistentEditor(m_editorIndex);
        m_editorIndex = QPersistentModelIndex();
    }

    const bool check = isCheckCell(index);
    const bool https = !check && isHttpsCell(index);
    if (event->type() == QEvent::MouseButtonPress && (check || https)
        && (model->flags(index) & Qt::ItemIsUserCheckable)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Returning false leaves the press to the view, for example to select the row.
        if (mouse->button() != Qt::LeftButton || !checkIndicatorRect(option, index).contains(mouse->pos()))
            return false;
        CheckBoxTableModel* table = CheckBoxTableModel::sourceModelOf(model);
        if (!table)
            return false;
        if (check) {
            // Partly ticked counts as not ticked, so it becomes Checked.
            table->setCheck(index, table->checkState(index) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
            table->updateCheckedList();
        } else {
            table->setHttpsCheck(index, table->httpsCheckState(index) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
            table->updateHttpsCheckedList();
        }
        return true;
    }

    if (editors && view && hasReadOnlyEditor(index) && event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        // The stored index is persistent, so the copy can still be found and closed after the
        // table is sorted again.
        m_editorIndex = index;
        view->openPersistentEditor(index);
    }
    return false;
}

QWidget* CheckBoxTableDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const
{
    if (!hasReadOnlyEditor(index))
        return QStyledItemDelegate::createEditor(parent, option, index);
    // This parent is the argument, not parent(); it owns the editor.
    auto* editor = new CustomLineEdit(parent);
    editor->setReadOnly(true);
    editor->setAlignment(Qt::AlignHCenter);
    editor->setFocus();
    return editor;
}

void CheckBoxTableDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (!hasReadOnlyEditor(index))
        return;
    if (auto* line = qobject_cast<CustomLineEdit*>(editor))
        line->setText(index.data(Qt::DisplayRole).toString());
}

void CheckBoxTableDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                 const QModelIndex& index) const
{
    // The copy takes the whole cell rectangle, over the text it repeats.
    if (hasReadOnlyEditor(index))
        editor->setGeometry(option.rect);
}
