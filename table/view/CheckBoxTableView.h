#pragma once
// The table of every page: a QTableView with the check-all header, the tick
// delegate, a hover highlight and a hand cursor over the link column.
#include <QTableView>

class CheckBoxHeaderView;
class CheckBoxTableDelegate;
class CheckBoxTableModel;
class QSortFilterProxyModel;

class CheckBoxTableView final : public QTableView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CheckBoxTableView)

public:
    explicit CheckBoxTableView(QWidget* parent = nullptr);
    ~CheckBoxTableView() override;

    // Shows the proxy of a CheckBoxTableModel with ticks in checkColumn (-1
    // for none); the https variant adds the https ticks of that column.
    void setCheckModel(QSortFilterProxyModel* proxy, int checkColumn);
    void setCheckModelWithHttps(QSortFilterProxyModel* proxy, int checkColumn, int httpsColumn);

    // 0 nothing ticked, 1 some, 2 every visible row.
    int headCheckState() const;
    CheckBoxHeaderView* checkHeader() const { return m_header; }
    CheckBoxTableDelegate* checkDelegate() const { return m_delegate; }
    CheckBoxTableModel* checkModel() const;

    void setHoverRow(int row);
    int hoverRow() const { return m_hoverRow; }
    QModelIndex sourceIndexOf(const QModelIndex& index) const;

Q_SIGNALS:
    void headCheckChanged(Qt::CheckState state);
    void headHttpsCheckChanged(Qt::CheckState state);

public Q_SLOTS:
    void updateHeadCheckStateToModel(Qt::CheckState state);
    void updateHeadCheckStateToDelgate(Qt::CheckState state);
    void sortByColumnRes(int col);
    void updateHeadHttpsCheckStateToModel(Qt::CheckState state);
    void updateHeadHttpsCheckStateToDelgate(Qt::CheckState state);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void initTableView();
    void attachModel(QSortFilterProxyModel* proxy, int checkColumn, int httpsColumn);
    void repaintSourceRow(int sourceRow);
    void showCheckRefused(int messageText);

    CheckBoxHeaderView* m_header = nullptr;
    int m_hoverRow = -1;
    CheckBoxTableDelegate* m_delegate = nullptr;
};
