/*
 * Builds a row of exclusive, checkable buttons and reports which one is checked. A click is
 * forwarded as the request signal of that button, while the checked state stays in the buttons and
 * is read back through CheckedIndex. The popup closes itself when the pointer leaves it.
 */
#include "shell/HoverDialog.h"

#include "app/LanguageTable.h"
#include "shell/HoverButton.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

HoverDialog::HoverDialog(HoverButton* parent) : QDialog(parent)
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    m_pLayout = new QHBoxLayout(this);
    m_pBtnFirst = new QPushButton(this);
    m_pBtnSecond = new QPushButton(this);
    m_pBtnThird = new QPushButton(this);
    m_pGroup = new QButtonGroup(this);
    // Text numbers in button order; the loop below pairs them by position.
    const int texts[] = {83, 170, 179};
    int i = 0;
    for (QPushButton* b : {m_pBtnFirst, m_pBtnSecond, m_pBtnThird}) {
        b->setObjectName(QStringLiteral("PageHoverTabButton"));
        b->setCheckable(true);
        b->setMinimumSize(85, 38);
        b->setMaximumSize(110, 38);
        // With -1 the group assigns its own ids, so CheckedIndex asks the buttons and not the
        // group.
        m_pGroup->addButton(b, -1);
        b->setText(LanguageTable::text(texts[i]));
        b->setToolTip(LanguageTable::text(texts[i]));
        ++i;
    }
    m_pLayout->addWidget(m_pBtnFirst);
    m_pLayout->addSpacing(10);
    m_pLayout->addWidget(m_pBtnSecond);
    m_pLayout->addSpacing(10);
    m_pLayout->addWidget(m_pBtnThird);
    connect(m_pBtnFirst, &QPushButton::clicked, this, &HoverDialog::HoverFirstRequest);
    connect(m_pBtnSecond, &QPushButton::clicked, this, &HoverDialog::HoverSecondRequest);
    connect(m_pBtnThird, &QPushButton::clicked, this, &HoverDialog::HoverThirdRequest);
}

QPushButton* HoverDialog::Choice(int index) const
{
    switch (index) {
    case 0: return m_pBtnFirst;
    case 1: return m_pBtnSecond;
    case 2: return m_pBtnThird;
    default: return nullptr;
    }
}

int HoverDialog::CheckedIndex() const
{
    if (m_pBtnFirst->isChecked())
        return 0;
    if (m_pBtnSecond->isChecked())
        return 1;
    if (m_pBtnThird->isChecked())
        return 2;
    return -1;
}

// setChecked does not emit clicked, so this marks the first choice without requesting its page;
// the caller has to do that.
void HoverDialog::SelectFirst(bool skip)
{
    if (!skip)
        m_pBtnFirst->setChecked(true);
}

void HoverDialog::ClearChoices()
{
    // An exclusive group refuses to uncheck its checked button: take the
    // buttons out, uncheck them, and put them back.
    const QList<QPushButton*> buttons{m_pBtnFirst, m_pBtnSecond, m_pBtnThird};
    for (QPushButton* b : buttons)
        b->setChecked(false);
    for (QPushButton* b : buttons)
        m_pGroup->removeButton(b);
    // Outside the group the checked button can be unchecked, which makes CheckedIndex return -1.
    for (QPushButton* b : buttons)
        b->setChecked(false);
    for (QPushButton* b : buttons)
        m_pGroup->addButton(b, -1);
}

// Leaving ends the popup even without a choice; the signal then carries false.
void HoverDialog::leaveEvent(QEvent* e)
{
    hide();
    Q_EMIT ClickedAnyBtn(CheckedIndex() != -1);
    QDialog::leaveEvent(e);
}
