/*
 * Keeps a popup of page choices in step with a checkable tab. Entering the tab places and shows
 * the popup, and its signals are passed on as the button's own, so listeners need not know the
 * popup. Leaving hides it unless the pointer has moved onto it, in which case the popup's own
 * leave event does the hiding.
 */
#include "shell/HoverButton.h"

#include "shell/HoverDialog.h"

#include <QCursor>
#include <QRect>

HoverButton::HoverButton(QWidget* parent) : QPushButton(parent)
{
    m_pHoverDialog = new HoverDialog(this);
    connect(m_pHoverDialog, &HoverDialog::HoverFirstRequest, this, &HoverButton::ClickHoverFirstRequest);
    connect(m_pHoverDialog, &HoverDialog::HoverSecondRequest, this, &HoverButton::ClickHoverSecondRequest);
    connect(m_pHoverDialog, &HoverDialog::HoverThirdRequest, this, &HoverButton::ClickHoverThirdRequest);
    connect(m_pHoverDialog, &HoverDialog::ClickedAnyBtn, this, &HoverButton::HoverHasClickedBtn);
}

int HoverButton::CurrentChoice() const
{
    return (isChecked() && isEnabled()) ? m_pHoverDialog->CheckedIndex() : -1;
}

void HoverButton::ResetChoices(bool keep)
{
    if (!keep)
        m_pHoverDialog->ClearChoices();
}

void HoverButton::SelectFirstChoice(bool skip)
{
    if (isChecked() && isEnabled())
        m_pHoverDialog->SelectFirst(skip);
}

void HoverButton::enterEvent(QEvent* e)
{
    if (isChecked() && isEnabled()) {
        // Centred under the button, touching its lower edge.
        const QPoint at = mapToGlobal(QPoint(width() / 2 - 180, height()));
        // Half of this width is the 180 subtracted above, so the two must change together.
        m_pHoverDialog->setFixedSize(360, 50);
        m_pHoverDialog->move(at);
        m_pHoverDialog->show();
    }
    if (e)
        QPushButton::enterEvent(e);
}

void HoverButton::leaveEvent(QEvent* e)
{
    if (m_pHoverDialog->isVisible()) {
        const QRect popup(m_pHoverDialog->mapToGlobal(QPoint(0, 0)), m_pHoverDialog->size());
        if (!popup.contains(QCursor::pos())) {
            // Hidden first, then listeners learn whether a choice is checked.
            m_pHoverDialog->hide();
            Q_EMIT HoverHasClickedBtn(m_pHoverDialog->CheckedIndex() != -1);
        }
    }
    QPushButton::leaveEvent(e);
}
