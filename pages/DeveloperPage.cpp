/*
 * Builds the developer form and turns its two buttons into batch requests for the base page. The
 * constructor passes the page's traits down, creates the widgets and registers the table, and only
 * then connects the buttons. The base page reaches the form through the small overrides that hand
 * out its controls, labels and edits. Query and Set each fill a BatchRequest and pass it to
 * StartBatch; Query's request carries a function that puts the login on a device, while Set's
 * carries a check that refuses.
 */
#include "pages/DeveloperPage.h"

#include "app/ComboWidth.h"
#include "app/LanguageTable.h"
#include "device/DeviceInfo.h"
#include "shell/LineEdit.h"
#include "table/DeviceTableKind.h"
#include "table/view/CheckBoxTableView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

OperationPageTraits developerTraits()
{
    OperationPageTraits t;
    t.kind = DeveloperTable;
    t.pageEvent = DeveloperPage::PageEvent;
    t.filterColumns = OperationPageTraits::FilterColumns::Plain;
    t.listFilterEditions.clear();
    // 47: the session opened and the query is on its way.
    t.progressStatuses = {-1, 0, 4, 47};
    t.columnWidths = {{{}, {{2, 100}, {4, 130}, {5, 150}, {6, 120}}, {}}};
    return t;
}

} // namespace

// The traits go to the base before any widget exists. setupUi must come first in the body: until
// it has run, the table and button pointers are null, and initPage and connect would be handed
// null.
DeveloperPage::DeveloperPage(QWidget* parent) : OperationPage(developerTraits(), parent)
{
    setupUi();
    initPage(m_pDeviceTableView);
    connect(m_pBtnQuery, &QPushButton::clicked, this, &DeveloperPage::OnClickQuery);
    connect(m_pBtnSet, &QPushButton::clicked, this, &DeveloperPage::OnClickSet);
}

DeveloperPage::~DeveloperPage() = default;

// buildForm supplies the table, the frame and the row. Everything else is appended to that row, so
// the order of the statements is the order on screen from left to right.
void DeveloperPage::setupUi()
{
    const OperationPageWidgets form = buildForm({"DeveloperPage", {1135, 404}, "frame", QFrame::StyledPanel,
                                                 QFrame::Raised, "verticalLayout", "horizontalLayout"});
    m_pDeviceTableView = form.table;
    QFrame* frame = form.frame;
    QHBoxLayout* row = form.row;
    auto edit = [frame, row](const char* name) {
        auto* e = new LineEdit(frame, 16);
        e->setObjectName(QString::fromLatin1(name));
        e->setFixedSize(80, 25);
        row->addWidget(e);
        return e;
    };
    // resize gives only a starting size that the row layout may change, unlike the fixed size of
    // the edits and buttons. RetranslateForm fits the width once the texts are in.
    auto combo = [frame, row](const char* name) {
        auto* c = new QComboBox(frame);
        c->setObjectName(QString::fromLatin1(name));
        c->resize(80, 25);
        row->addWidget(c);
        return c;
    };
    auto button = [frame, row](const char* name, const char* text) {
        auto* b = new QPushButton(QString::fromLatin1(text), frame);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(72, 25);
        row->addWidget(b);
        return b;
    };
    m_pLabelUsername = form.rowLabel("m_pLabelUsername", "Username");
    m_pEditUsername = edit("m_pEditUsername");
    m_pLabelPassword = form.rowLabel("m_pLabelPassword", "Password");
    m_pEditPassword = edit("m_pEditPassword");
    m_pEditPassword->setEchoMode(QLineEdit::Password);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pLabelTelnet = form.rowLabel("m_pLabelTelnet", "Enable Telnet");
    m_pComTelnet = combo("m_pComTelnet");
    m_pLabelLog = form.rowLabel("m_pLabelLog", "Enable Log");
    m_pComLog = combo("m_pComLog");
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pBtnQuery = button("m_pBtnQuery", "Query");
    m_pBtnSet = button("m_pBtnSet", "Set");
}

// Refilling the combos drops whatever they showed: after each call both stand at index 1, the
// entry with text 240.
void DeveloperPage::RetranslateForm()
{
    m_pBtnQuery->setText(LanguageTable::text(138));
    m_pBtnSet->setText(LanguageTable::text(64));
    for (QComboBox* combo : {m_pComLog, m_pComTelnet}) {
        combo->clear();
        combo->addItem(LanguageTable::text(239));
        combo->addItem(LanguageTable::text(240));
        combo->setCurrentIndex(1);
    }
    m_pLabelLog->setText(LanguageTable::text(241));
    m_pLabelTelnet->setText(LanguageTable::text(242));
    m_pLabelUsername->setText(LanguageTable::text(12));
    m_pLabelPassword->setText(LanguageTable::text(13));
    fitComboWidth(m_pComLog);
    fitComboWidth(m_pComTelnet);
}

// The two edits are not in this list; the base page gets them through UserEdit, PasswordEdit and
// FormEdits.
QList<QWidget*> DeveloperPage::ActionControls() const { return {m_pBtnQuery, m_pBtnSet, m_pComLog, m_pComTelnet}; }
QLineEdit* DeveloperPage::UserEdit() const { return m_pEditUsername; }
QLineEdit* DeveloperPage::PasswordEdit() const { return m_pEditPassword; }
QList<QLabel*> DeveloperPage::FormLabels() const
{
    return {m_pLabelUsername, m_pLabelPassword, m_pLabelTelnet, m_pLabelLog};
}
QList<QLineEdit*> DeveloperPage::FormEdits() const { return {m_pEditUsername, m_pEditPassword}; }

void DeveloperPage::OnClickQuery()
{
    BatchRequest request;
    request.operation = OperationQueryDeveloper;
    request.starter = &DeviceInfo::doQueryDeveloperWork;
    // Captures nothing: user and password arrive as arguments, so no widget is read when a device
    // is prepared. Only the login matters here, hence the empty and zero stream parameters.
    request.prepare = [](DeviceInfo* device, const QString& user, const QString& password) {
        device->setLoginAndStreamParams(user, password, QString(), QString(), QString(), QString(), QString(), 0, 0,
                                        0, 0, 0, 0);
    };
    StartBatch(request);
}

void DeveloperPage::OnClickSet()
{
    // The same checks as Query (51, 221); then, as no request writes the
    // switches, say so rather than open a session per device that would end
    // in a status that never moves.
    BatchRequest request;
    request.operation = OperationSetDeveloper;
    request.starter = &DeviceInfo::doSetDeveloperWork;
    // The answer does not depend on the form or on the checked devices.
    request.checkInput = [] { return int(NotSupportedText); };
    StartBatch(request);
}
