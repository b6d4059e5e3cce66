/*
 * Paints up to two check-all boxes into a table header and turns presses on them into signals.
 * Painting and hit-testing take their rectangles from the same helpers, so a box reacts where it
 * is drawn. The box states are kept here as ints holding Qt::CheckState values: a press flips the
 * state and emits a signal, while the setters store a state from outside and emit nothing, which
 * keeps the two directions from looping. The https box depends on the model as well as on its
 * column number.
 */
#include "table/view/CheckBoxHeaderView.h"

#include "app/VdAppSetting.h"
#include "table/CheckBoxTableModel.h"
#include "table/TableEditionLook.h"

#include <QCheckBox>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

namespace {

constexpr int BoxSize = 12;
constexpr int BoxLeft = 3;
constexpr int BoxTop = 6;
constexpr int StyledBoxShift = 3;
constexpr int TextGap = 5;

const TableEditionLook& currentLook()
{
    return TableEditionLooks::look(VdAppSetting::GetInstance()->edition);
}

// A partly ticked box (1) becomes ticked (2), so the first press on a mixed table ticks rather
// than clears.
int toggled(int state)
{
    return state == Qt::Checked ? Qt::Unchecked : Qt::Checked;
}

} // namespace

CheckBoxHeaderView::CheckBoxHeaderView(QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent)
    , m_styleBox(std::make_unique<QCheckBox>())
{
    // The object name lets a style sheet rule reach the hidden box, which paintSection passes on
    // as the style widget.
    if (currentLook().styledHeaderCheckBox)
        m_styleBox->setObjectName(QStringLiteral("HeadercheckBox"));
}

CheckBoxHeaderView::~CheckBoxHeaderView() = default;

// A section starting at x = 100 gets a box over x 103 to 114 and y 6 to 17.
QRect CheckBoxHeaderView::checkBoxRect(int section) const
{
    // Viewport position, so the box follows horizontal scrolling.
    return QRect(sectionViewportPosition(section) + BoxLeft, BoxTop, BoxSize, BoxSize);
}

QRect CheckBoxHeaderView::checkAllBoxRect() const
{
    QRect box = checkBoxRect(m_checkColumn);
    if (currentLook().styledHeaderCheckBox)
        box.translate(0, StyledBoxShift);
    return box;
}

void CheckBoxHeaderView::setCheckColumn(int column)
{
    m_checkColumn = column;
    // The old and the new column both change their look, so the whole viewport is repainted.
    viewport()->update();
}

void CheckBoxHeaderView::setCheckAllState(int state)
{
    m_checkAllState = state;
    repaintSection(m_checkColumn);
}

void CheckBoxHeaderView::setHttpsColumn(int column)
{
    m_httpsColumn = column;
    viewport()->update();
}

void CheckBoxHeaderView::setHttpsAllState(int state)
{
    m_httpsAllState = state;
    repaintSection(m_httpsColumn);
}

bool CheckBoxHeaderView::hasHttpsBox() const
{
    // The column defaults to 2 whatever the table, so the number alone proves nothing; the model
    // must confirm it.
    if (m_httpsColumn < 0 || m_httpsColumn == m_checkColumn)
        return false;
    const CheckBoxTableModel* source = CheckBoxTableModel::sourceModelOf(model());
    return source && source->isHttpsColumn(m_httpsColumn);
}

void CheckBoxHeaderView::repaintSection(int logicalIndex)
{
    if (logicalIndex < 0 || logicalIndex >= count())
        return;
    viewport()->update(QRect(sectionViewportPosition(logicalIndex), 0, sectionSize(logicalIndex), height()));
}

void CheckBoxHeaderView::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->pos();
    const int section = logicalIndexAt(pos);
    // logicalIndexAt gives -1 beyond the last section, which would equal a check column of -1
    // without the first test.
    if (section >= 0 && section == m_checkColumn && checkAllBoxRect().contains(pos)) {
        // State first, signal second: a receiver that reads checkAllState() gets the new value.
        m_checkAllState = toggled(m_checkAllState);
        repaintSection(section);
        Q_EMIT updateHeadCheckStateToModel(Qt::CheckState(m_checkAllState));
        return; // a press on the box never sorts
    }
    if (section >= 0 && section == m_httpsColumn && hasHttpsBox() && checkBoxRect(section).contains(pos)) {
        m_httpsAllState = toggled(m_httpsAllState);
        repaintSection(section);
        Q_EMIT updateHeadHttpsCheckStateToModel(Qt::CheckState(m_httpsAllState));
        return;
    }
    QHeaderView::mousePressEvent(event);
}

void CheckBoxHeaderView::drawBox(QPainter* painter, const QRect& box, int state, QWidget* styleWidget) const
{
    QStyleOptionButton option;
    option.rect = box;
    option.state = QStyle::State_Enabled;
    if (state == Qt::Checked)
        option.state |= QStyle::State_On;
    else if (state == Qt::PartiallyChecked)
        option.state |= QStyle::State_NoChange;
    else
        option.state |= QStyle::State_Off;
    style()->drawControl(QStyle::CE_CheckBox, &option, painter, styleWidget);
}

void CheckBoxHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (logicalIndex >= 0 && logicalIndex == m_checkColumn) {
        const QRect box = checkBoxRect(logicalIndex);
        // The text area starts 3 + 12 + 5 = 20 px into the section, clear of the box.
        const int left = box.x() + box.width() + TextGap;
        painter->save();
        QHeaderView::paintSection(painter, QRect(left, rect.y(), rect.width() - TextGap - box.width(), rect.height()),
                                  logicalIndex);
        painter->restore();
        const bool styled = currentLook().styledHeaderCheckBox;
        drawBox(painter, checkAllBoxRect(), m_checkAllState, styled ? m_styleBox.get() : nullptr);
        return;
    }
    // No test for a negative index is needed here, as hasHttpsBox() already refuses a negative
    // column.
    if (logicalIndex == m_httpsColumn && hasHttpsBox()) {
        const QRect box = checkBoxRect(logicalIndex);
        const int left = box.x() + box.width();
        painter->save();
        QHeaderView::paintSection(painter, QRect(left, rect.y(), rect.width() - box.width(), rect.height()),
                                  logicalIndex);
        painter->restore();
        drawBox(painter, box, m_httpsAllState, nullptr);
        return;
    }
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
}
