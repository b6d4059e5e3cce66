#pragma once
// Paints the row tick boxes (and https ticks) of a device table from the
// model's check states, toggles them on a press inside the indicator,
// underlines the link column and, on one edition, opens read-only copies of
// search-table cells for selection. It only reads through the model.
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

class CheckBoxTableModel;

class CheckBoxTableDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CheckBoxTableDelegate)

public:
    CheckBoxTableDelegate(QObject* parent, int checkColumn, int httpsColumn, int kind);
    ~CheckBoxTableDelegate() override;

    int checkColumn() const { return m_checkColumn; }
    int httpsColumn() const { return m_httpsColumn; }
    void setHttpsColumn(int column) { m_httpsColumn = column; }
    int kind() const { return m_kind; }
    // Screen rectangle of a cell's check indicator, as the style places it.
    QRect checkIndicatorRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    bool isCheckCell(const QModelIndex& index) const;
    bool isHttpsCell(const QModelIndex& index) const;
    bool hasReadOnlyEditor(const QModelIndex& index) const;

    const int m_checkColumn;
    int m_httpsColumn;
    const int m_kind;
    QPersistentModelIndex m_editorIndex;
};
