#pragma once
// Horizontal header of the device tables: paints a check-all box in the tick
// column (and, where the table has an https column, an https check-all box)
// and turns presses on them into check-all requests instead of sorting.
#include <QHeaderView>

#include <memory>

class QCheckBox;

class CheckBoxHeaderView final : public QHeaderView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CheckBoxHeaderView)

public:
    explicit CheckBoxHeaderView(QWidget* parent = nullptr);
    ~CheckBoxHeaderView() override;

    // The 12 x 12 box of a section: x = 3 past the section's left edge, y = 6.
    QRect checkBoxRect(int section) const;
    // Where the check-all box is painted and pressed (3 px lower on the
    // editions whose style sheet styles it).
    QRect checkAllBoxRect() const;

    int checkColumn() const { return m_checkColumn; }
    void setCheckColumn(int column);
    int checkAllState() const { return m_checkAllState; }
    void setCheckAllState(int state);
    int httpsColumn() const { return m_httpsColumn; }
    void setHttpsColumn(int column);
    int httpsAllState() const { return m_httpsAllState; }
    void setHttpsAllState(int state);
    // An https box shows only over a column that holds https ticks.
    bool hasHttpsBox() const;

Q_SIGNALS:
    void updateHeadCheckStateToModel(Qt::CheckState state);
    void updateHeadHttpsCheckStateToModel(Qt::CheckState state);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    void drawBox(QPainter* painter, const QRect& box, int state, QWidget* styleWidget) const;
    void repaintSection(int logicalIndex);

    int m_checkColumn = 0;
    int m_checkAllState = 0;
    int m_httpsColumn = 2;
    int m_httpsAllState = 0;
    std::unique_ptr<QCheckBox> m_styleBox; // never shown; style reference only
};
