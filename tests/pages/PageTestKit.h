#pragma once
// Pieces shared by the page tests: ticking rows as the header box does,
// waiting for a batch's end, reading a row's status cell, and recording the
// messages a page shows instead of running a modal box.
#include "pages/OperationPage.h"
#include "shell/ToolBarFrame.h"
#include "support/TestWait.h"
#include "table/CheckBoxTableModel.h"
#include "table/view/CheckBoxTableView.h"

#include <QLineEdit>
#include <QVector>

namespace pagetest {

// Ticks every row as the header's check-all box does.
inline void checkAll(OperationPage& page)
{
    page.tableView()->updateHeadCheckStateToDelgate(Qt::Checked);
    page.tableView()->updateHeadCheckStateToModel(Qt::Checked);
}

// Lists the published devices on the page, all checked, with the simulated
// devices' credentials in the page's user and password edits.
inline void openChecked(OperationPage& page, ToolBarFrame& toolBar, QLineEdit* user, QLineEdit* password)
{
    page.SetToolBar(&toolBar);
    page.RefreshDeviceList();
    checkAll(page);
    user->setText(QStringLiteral("admin"));
    password->setText(QStringLiteral("admin123"));
}

inline bool waitForEnd(OperationPage& page, int ms = 15000)
{
    return testutil::waitFor([&] { return !page.isBatchRunning(); }, ms);
}

inline QString statusCell(OperationPage& page, DeviceInfo* device)
{
    CheckBoxTableModel* m = page.model();
    return m->data(m->index(m->rowOf(device), m->statusColumn())).toString();
}

// The text numbers of the messages pages show while it lives.
class MessageRecorder final
{
public:
    MessageRecorder()
    {
        OperationPage::setMessagePresenter([this](QWidget*, int text, int) { messages.append(text); });
    }
    ~MessageRecorder() { OperationPage::setMessagePresenter(nullptr); }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    QVector<int> messages;
};

} // namespace pagetest
