// The tool bar as a widget: tabs, sizes and protocol widgets per edition,
// filter list rebuilds, tab bookkeeping with the hover tab, enabling.
#include "shell/FlowLayout.h"
#include "shell/HoverButton.h"
#include "shell/HoverDialog.h"
#include "shell/ToolBarFrame.h"
#include "ShellTestUtil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

using shelltest::EditionScope;
using shelltest::T;

namespace {

// Returns the item data in list order, so comparing two results checks both which filters are
// offered and in which sequence.
QVector<int> comboData(const QComboBox* combo)
{
    QVector<int> data;
    for (int i = 0; i < combo->count(); ++i)
        data.append(combo->itemData(i).toInt());
    return data;
}

// Reads the flow layout from first to last item and finds each widget's TabId by comparing it with
// what bar.Tab() returns. The result keeps the layout's order, and a widget that is no tab is left
// out.
QVector<TabId> laidOut(const ToolBarFrame& bar)
{
    QVector<TabId> tabs;
    for (int i = 0; i < bar.m_pFlowLayout->count(); ++i) {
        QWidget* w = bar.m_pFlowLayout->itemAt(i)->widget();
        for (int t = 0; t < kTabCount; ++t)
            if (bar.Tab(static_cast<TabId>(t)) == w)
                tabs.append(static_cast<TabId>(t));
    }
    return tabs;
}

TEST(ToolBarFrame, EveryEditionLaysOutItsTabsWithTheirSizes)
{
    for (int edition = -1; edition <= 69; ++edition) {
        // The scope is declared before the bar, so the edition is set when the constructor runs
        // and is given up only after the bar is gone: locals are destroyed in reverse order.
        EditionScope scope(edition);
        ToolBarFrame bar(nullptr);
        const QVector<TabId> expected = ToolBarEditions::tabs(edition);
        EXPECT_EQ(laidOut(bar), expected) << edition;
        for (int t = 0; t < kTabCount; ++t) {
            const auto id = static_cast<TabId>(t);
            QAbstractButton* tab = bar.Tab(id);
            // The bar is never shown, so isVisible() would be false for every tab. isHidden()
            // still tells the tabs that were hidden on purpose from those that would appear with
            // the bar.
            EXPECT_EQ(!tab->isHidden(), expected.contains(id)) << edition << " tab " << t;
            const TabSize size = ToolBarEditions::tabSize(edition, 0, id);
            EXPECT_EQ(tab->minimumSize(), size.min) << edition << " tab " << t;
            EXPECT_EQ(tab->maximumSize(), size.max) << edition << " tab " << t;
            EXPECT_EQ(tab->objectName(), QStringLiteral("PageTabButton"));
        }
        const bool protocol = ToolBarEditions::showsProtocolCombo(edition);
        EXPECT_EQ(!bar.m_pComboProtocol->isHidden(), protocol) << edition;
        EXPECT_EQ(!bar.m_pLabelProtocol->isHidden(), protocol) << edition;
        // Outside edition 47 this pointer is null, so code that touches the check box has to test
        // it first.
        EXPECT_EQ(bar.m_pCheckAutoRefresh != nullptr, edition == 47) << edition;
        EXPECT_TRUE(bar.m_pBtnSearch->isChecked());
        // A new bar starts on the search page, with its tab both checked and remembered.
        // SelectTabsWithoutSignals builds on this starting value.
        EXPECT_EQ(bar.m_pLastTab, bar.m_pBtnSearch);
    }
}

TEST(ToolBarFrame, TextsAndObjectNamesByEdition)
{
    shelltest::loadNumberedTexts();
    {
        EditionScope scope(0);
        ToolBarFrame bar(nullptr);
        EXPECT_EQ(bar.m_pBtnChangePassword->text(), T(168));
        EXPECT_EQ(bar.m_pBtnRecovery->toolTip(), T(195));
        EXPECT_EQ(bar.m_pBtnDeviceInfo->text(), T(95));
        EXPECT_EQ(bar.m_pBtnDeviceInfo->toolTip(), T(83));
        EXPECT_EQ(bar.m_pLabelFilter->text(), T(14));
        EXPECT_EQ(bar.m_pComboProtocol->itemText(1), T(137));
        EXPECT_TRUE(bar.m_pEditFilter->objectName().isEmpty());
        EXPECT_EQ(bar.m_pEditFilter->size(), QSize(100, 25));
    }
    {
        // The same buttons take other text numbers here than in edition 0: change password has 13
        // instead of 168, and the recovery tool tip 288 instead of 195.
        EditionScope scope(33);
        ToolBarFrame bar(nullptr);
        EXPECT_EQ(bar.m_pBtnChangePassword->text(), T(13));
        EXPECT_EQ(bar.m_pBtnRecovery->text(), T(63));
        EXPECT_EQ(bar.m_pBtnRecovery->toolTip(), T(288));
        EXPECT_EQ(bar.m_pBtnInitialDevice->text(), T(287));
    }
    {
        EditionScope scope(54);
        ToolBarFrame bar(nullptr);
        EXPECT_EQ(bar.m_pLabelFilter->objectName(), QStringLiteral("FilterLable"));
        EXPECT_EQ(bar.m_pComboFilter->objectName(), QStringLiteral("FilterCombo"));
    }
    {
        EditionScope scope(58);
        ToolBarFrame bar(nullptr);
        EXPECT_EQ(bar.m_pLabelFilter->styleSheet(), QStringLiteral("color:rgb(222,31,38);"));
    }
    {
        EditionScope scope(47);
        ToolBarFrame bar(nullptr);
        EXPECT_EQ(bar.m_pLabelAutoRefresh->text(), T(261));
    }
}

TEST(ToolBarFrame, ProtocolSwitchRebuildsTheSearchFilterList)
{
    EditionScope scope(34);
    ToolBarFrame bar(nullptr);
    EXPECT_EQ(comboData(bar.m_pComboFilter), (QVector<int>{1, 2, 3, 5, 4}));
    bar.m_pComboFilter->setCurrentIndex(2); // data 3
    QSignalSpy protocolSpy(&bar, &ToolBarFrame::ProtocolIndexChangedRequest);
    bar.m_pComboProtocol->setCurrentIndex(1);
    EXPECT_EQ(protocolSpy.count(), 1);
    // Protocol index 1 leaves a single filter, so the selected data 3 has no entry any more and
    // the selection falls to data 1.
    EXPECT_EQ(comboData(bar.m_pComboFilter), (QVector<int>{1}));
    bar.m_pComboProtocol->setCurrentIndex(0);
    EXPECT_EQ(comboData(bar.m_pComboFilter), (QVector<int>{1, 2, 3, 5, 4}));
    // The full list is back but the earlier choice of 3 is not: a rebuild keeps what is selected
    // at that moment, and that was 1 from the short list.
    EXPECT_EQ(bar.m_pComboFilter->currentData().toInt(), 1);
}

TEST(ToolBarFrame, RebuildKeepsTheSelectedDataWhereTheListHasIt)
{
    EditionScope scope(40);
    ToolBarFrame bar(nullptr);
    EXPECT_EQ(comboData(bar.m_pComboFilter), (QVector<int>{1, 2, 5, 4}));
    bar.ResetFilterItems(7); // the stream page's list
    EXPECT_EQ(comboData(bar.m_pComboFilter), (QVector<int>{1, 3, 5}));
    bar.m_pComboFilter->setCurrentIndex(2); // data 5
    bar.ResetFilterItems(0); // the search page's
    EXPECT_EQ(bar.m_pComboFilter->currentData().toInt(), 5);
    bar.ResetFilterItems(7);
    bar.m_pComboFilter->setCurrentIndex(1); // data 3, absent from edition 40's search list
    bar.ResetFilterItems(0);
    // Data 3 stood at index 1, where the search list {1, 2, 5, 4} has data 2. Keeping the index
    // would select that other filter; since the data is missing, the first entry is taken.
    EXPECT_EQ(bar.m_pComboFilter->currentIndex(), 0);
}

TEST(ToolBarFrame, SetProtocolTabsVisibleFollowsTheEditionTable)
{
    {
        EditionScope scope(34);
        ToolBarFrame bar(nullptr);
        // Of the edition's tabs, just Search and VideoFormat stay when the protocol tabs are
        // hidden.
        bar.SetProtocolTabsVisible(false);
        for (const TabId id : ToolBarEditions::tabs(34))
            EXPECT_EQ(!bar.Tab(id)->isHidden(), id == TabId::Search || id == TabId::VideoFormat) << int(id);
        bar.SetProtocolTabsVisible(true);
        // laidOut() looks at the layout and not at visibility, so this count and the isHidden()
        // loop after it check two different things.
        EXPECT_EQ(laidOut(bar).size(), 11);
        for (const TabId id : ToolBarEditions::tabs(34))
            EXPECT_FALSE(bar.Tab(id)->isHidden());
    }
    {
        EditionScope scope(0); // not a protocol edition: nothing changes
        ToolBarFrame bar(nullptr);
        bar.SetProtocolTabsVisible(false);
        for (const TabId id : ToolBarEditions::tabs(0))
            EXPECT_FALSE(bar.Tab(id)->isHidden());
    }
}

TEST(ToolBarFrame, EditionLanguageChangeReappliesTheWidthRow)
{
    EditionScope scope(50, 0);
    ToolBarFrame bar(nullptr);
    EXPECT_EQ(bar.m_pBtnConfig->minimumWidth(), 93);
    // Writing the setting does not reach the bar by itself; the posted event makes it read the
    // width row again.
    VdAppSetting::GetInstance()->currentLanguage = 1;
    // postEvent() takes ownership and deletes the event after delivery, so it must come from the
    // heap.
    QCoreApplication::postEvent(&bar, new QEvent(SettingsEvent::LanguageChanged));
    // No event loop runs in the test, so the queue is delivered by hand before the widths are
    // read.
    QCoreApplication::sendPostedEvents(&bar);
    EXPECT_EQ(bar.m_pBtnConfig->minimumWidth(), 85);
    EXPECT_EQ(bar.m_pBtnConfig->maximumWidth(), 180);
    EXPECT_EQ(bar.m_pBtnChangePassword->maximumWidth(), 210);
}

TEST(ToolBarFrame, RetranslateKeepsFilterAndProtocolSelection)
{
    EditionScope scope(13);
    ToolBarFrame bar(nullptr);
    bar.m_pComboFilter->setCurrentIndex(3); // data 5
    bar.m_pComboProtocol->setCurrentIndex(0);
    // The spies are created after the selections above, so they count just what the retranslation
    // emits.
    QSignalSpy protocolSpy(&bar, &ToolBarFrame::ProtocolIndexChangedRequest);
    QSignalSpy filterSpy(&bar, &ToolBarFrame::FilterIndexChangedRequest);
    QCoreApplication::postEvent(&bar, new QEvent(SettingsEvent::ProtocolChanged));
    QCoreApplication::sendPostedEvents(&bar);
    EXPECT_EQ(bar.m_pComboFilter->currentData().toInt(), 5);
    EXPECT_EQ(bar.m_pComboProtocol->currentIndex(), 0);
    // Refilling a combo box moves its current index for a moment. Those moves must stay silent, or
    // listeners would take a change of language or protocol for a choice by the user.
    EXPECT_EQ(protocolSpy.count(), 0);
    EXPECT_EQ(filterSpy.count(), 0);
}

TEST(ToolBarFrame, TabClickEmitsItsSignalThenBookkeeping)
{
    EditionScope scope(34);
    ToolBarFrame bar(nullptr);
    QSignalSpy upgrade(&bar, &ToolBarFrame::UpgradeRequest);
    QSignalSpy hide(&bar, &ToolBarFrame::HideProtocolBtn);
    bar.m_pBtnUpgrade->click();
    EXPECT_EQ(upgrade.count(), 1);
    // An ASSERT, because hide.at(0) below must not be read from an empty spy.
    ASSERT_EQ(hide.count(), 1);
    // The argument is true when a page other than search is entered and false for search, the
    // opposite of searchPageCurrent.
    EXPECT_TRUE(hide.at(0).at(0).toBool());
    EXPECT_FALSE(VdAppSetting::GetInstance()->searchPageCurrent);
    EXPECT_EQ(bar.m_pLastTab, bar.m_pBtnUpgrade);
    // The check state does not change on this second click, so toggled() would stay silent; the
    // request has to follow the click itself.
    bar.m_pBtnUpgrade->click(); // re-entering a checked tab emits again
    EXPECT_EQ(upgrade.count(), 2);
    bar.m_pBtnSearch->click();
    EXPECT_FALSE(hide.last().at(0).toBool());
    EXPECT_TRUE(VdAppSetting::GetInstance()->searchPageCurrent);
}

TEST(ToolBarFrame, DisablingLeavesCaptionsAndAutoRefreshAlone)
{
    // Edition 47 is the one that has the auto-refresh check box, which is used below without a
    // null test.
    EditionScope scope(47);
    ToolBarFrame bar(nullptr);
    bar.SetToolBarEnabled(false);
    // Runs over every TabId, including tabs this edition does not lay out.
    for (int t = 0; t < kTabCount; ++t)
        EXPECT_FALSE(bar.Tab(static_cast<TabId>(t))->isEnabled());
    EXPECT_FALSE(bar.m_pEditFilter->isEnabled());
    EXPECT_FALSE(bar.m_pComboFilter->isEnabled());
    EXPECT_FALSE(bar.m_pComboProtocol->isEnabled());
    EXPECT_TRUE(bar.m_pLabelFilter->isEnabled());
    EXPECT_TRUE(bar.m_pCheckAutoRefresh->isEnabled());
    EXPECT_EQ(bar.m_pBtnHover->CurrentChoice(), -1);
    bar.SetToolBarEnabled(true);
    EXPECT_TRUE(bar.m_pBtnReboot->isEnabled());
}

TEST(ToolBarFrame, HoverPopupClosedWithoutChoiceReturnsTheCheckMark)
{
    EditionScope scope(33);
    ToolBarFrame bar(nullptr);
    // Moves the remembered tab away from the initial Search, so the return at the end cannot be
    // mistaken for a fall back to the default.
    bar.m_pBtnRecovery->click();
    EXPECT_EQ(bar.m_pLastTab, bar.m_pBtnRecovery);
    bar.m_pBtnHover->click(); // checks it and opens the popup
    EXPECT_TRUE(bar.m_pBtnHover->isChecked());
    EXPECT_TRUE(bar.m_pBtnHover->Popup()->isVisible());
    // Opening the popup moves the check mark but not m_pLastTab, which is what the bar needs to
    // find its way back when nothing is chosen.
    EXPECT_EQ(bar.m_pLastTab, bar.m_pBtnRecovery);
    // The popup closes without a choice: the check goes back to the shown page's tab.
    QEvent leave(QEvent::Leave);
    // sendEvent() delivers at once and does not take ownership, so an event on the stack is right
    // here. The popup closes on Leave.
    QCoreApplication::sendEvent(bar.m_pBtnHover->Popup(), &leave);
    EXPECT_FALSE(bar.m_pBtnHover->Popup()->isVisible());
    EXPECT_TRUE(bar.m_pBtnRecovery->isChecked());
    EXPECT_FALSE(bar.m_pBtnHover->isChecked());
}

TEST(ToolBarFrame, HoverChoiceIsRelayedAndRemembered)
{
    EditionScope scope(33);
    ToolBarFrame bar(nullptr);
    QSignalSpy second(&bar, &ToolBarFrame::OnClickHoverSecondRequest);
    bar.m_pBtnHover->click();
    bar.m_pBtnHover->Popup()->Choice(1)->click();
    EXPECT_EQ(second.count(), 1);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(bar.m_pBtnHover->Popup(), &leave);
    // With a choice made, closing the popup keeps the check on the hover tab and makes it the
    // remembered one, unlike the close without a choice.
    EXPECT_EQ(bar.m_pLastTab, bar.m_pBtnHover);
    EXPECT_TRUE(bar.m_pBtnHover->isChecked());
    // Choices count from 0, so 1 is the second entry; -1 stands for none.
    EXPECT_EQ(bar.m_pBtnHover->CurrentChoice(), 1);
    // Another tab clears the popup's choice.
    bar.m_pBtnRecovery->click();
    EXPECT_EQ(bar.m_pBtnHover->Popup()->CheckedIndex(), -1);
}

TEST(ToolBarFrame, SelectTabsWithoutSignals)
{
    EditionScope scope(33);
    ToolBarFrame bar(nullptr);
    QSignalSpy config(&bar, &ToolBarFrame::ConfigRequest);
    bar.SelectHoverFirstChoice();
    EXPECT_TRUE(bar.m_pBtnHover->isChecked());
    EXPECT_EQ(bar.m_pBtnHover->CurrentChoice(), 0);
    // Selecting from code checks the tab and sets choice 0 but leaves the remembered tab as it
    // was.
    EXPECT_EQ(bar.m_pLastTab, bar.m_pBtnSearch);
    bar.SelectConfigTab();
    EXPECT_TRUE(bar.m_pBtnConfig->isChecked());
    EXPECT_EQ(config.count(), 0);
}

TEST(ToolBarFrame, DestructionSetsTheClosingFlag)
{
    VdAppSetting* s = VdAppSetting::GetInstance();
    s->LockAppClosing();
    // Bars destroyed by earlier tests in this process may have set the flag already. Clearing it
    // first makes the later check depend on this bar alone.
    s->SetAppClosing(false);
    s->UnlockAppClosing();
    {
        ToolBarFrame bar(nullptr);
        // The bar is registered with the settings while it lives.
        EXPECT_TRUE(s->listeners.contains(&bar));
    }
    s->LockAppClosing();
    EXPECT_TRUE(s->IsAppClosing());
    // Put back so that later tests in the same process do not start with the application marked as
    // closing.
    s->SetAppClosing(false);
    s->UnlockAppClosing();
}

} // namespace
