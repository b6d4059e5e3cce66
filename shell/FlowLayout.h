#pragma once
// Wrapping layout for the tool bar's page tabs: items go left to right in their
// preferred size and start a new line instead of being squeezed.
#include <QLayout>
#include <QList>
#include <QStyle>

class FlowLayout final : public QLayout
{
public:
    FlowLayout(int margin, int hSpacing, int vSpacing);
    ~FlowLayout() override;
    Q_DISABLE_COPY_MOVE(FlowLayout)

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

    int horizontalSpacing() const;
    int verticalSpacing() const;

private:
    int doLayout(const QRect& rect, bool testOnly) const;
    int smartSpacing(QStyle::PixelMetric pm) const;

    QList<QLayoutItem*> itemList;
    int hSpacing;
    int vSpacing;
};
