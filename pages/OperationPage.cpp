/*
 * Runs one operation on the checked devices of a table page and keeps rows and controls in step
 * with it. StartBatch checks the input, prepares the devices and hands a ticket for each to the
 * worker pool, or holds it back while the device is busy. Worker threads report through
 * OnDeviceTaskDone, which collects rows under the page mutex and passes the report to the batch.
 * The model and the widgets are touched on the GUI thread, where timers and the page event lead to
 * CheckWorkDeviceList and finally to endBatch.
 */
#include "pages/OperationPage.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "device/WorkerPool.h"
#include "discovery/DeviceLink.h"
#include "shell/LineEdit.h"
#include "shell/ResultType.h"
#include "shell/TableViewSortProxy.h"
#include "shell/ToolBarFrame.h"
#include "shell/VdMessageBox.h"
#include "table/CheckBoxTableModel.h"
#include "table/TableColumnSets.h"
#include "table/view/CheckBoxTableView.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QHeaderView>
#include <QLineEdit>
#include <QPalette>
#include <QRegularExpression>
#include <QStyle>

#include <algorithm>
#include <memory>

// Six minutes, 360000 ms. StartBatch copies both bounds into the rules of the new batch, so a
// change here does not reach a batch that is already running.
std::atomic<int> OperationPage::deviceTimeoutMs{6 * 60 * 1000};
std::atomic<int> OperationPage::logoutGraceMs{2000};

namespace {

// After the last report only logouts are left: look again this soon, then
// less and less often up to the longest interval.
constexpr int kSoonPollMs = 2;
// Starting from 2 ms the waits are 2, 4, 8, 16, 32 and 64 ms, then 100 ms each time, because
// doubling 64 would give 128.
constexpr int kSoonPollLongestMs = 100;

int edition()
{
    return VdAppSetting::GetInstance()->edition;
}

// The edition look of the pages' labels, edits, choices and group boxes.
struct EditionLook
{
    int edition;
    QColor labelColour;
    // The style sheet styles edits named "FilterEdit", choices named
    // "FilterCombo" and group boxes named "GroupInfo".
    bool styleSheetNames;
    bool colouredGroups; // the group boxes take the label colour too
};
const EditionLook kEditionLooks[] = {
    {54, QColor(240, 240, 240), true, false},
    {57, QColor(0, 0, 0), false, true},
    {58, QColor(222, 31, 38), false, true},
    {59, QColor(243, 108, 33), false, true},
};

// A widget that is already polished does not pick up the rules for its new object name by itself;
// unpolish and polish make the style evaluate them again.
void renameForStyleSheet(QWidget* widget, const QString& name)
{
    widget->setObjectName(name);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// Returns null for an edition without a row in the table; the callers then leave the widgets as
// they are.
const EditionLook* editionLook(int ed)
{
    for (const EditionLook& look : kEditionLooks) {
        if (look.edition == ed)
            return &look;
    }
    return nullptr;
}

std::mutex presenterMutex;
// Access needs presenterMutex. The callers copy the function under the lock and call the copy
// after releasing it, so a presenter may itself set another presenter without a deadlock.
OperationPage::MessagePresenter& presenterSlot()
{
    static OperationPage::MessagePresenter presenter;
    return presenter;
}
OperationPage::QuestionPresenter& questionSlot()
{
    static OperationPage::QuestionPresenter presenter;
    return presenter;
}

void writeSlotStatus(DeviceInfo* device, int slot, int code)
{
    if (slot >= DeviceStatusTable::FirstFamilySlot && slot <= DeviceStatusTable::LastFamilySlot)
        device->setFamilyStatus(slot, code);
    else
        device->status.store(code);
}

} // namespace

// What a start task needs, so that it can run without the page. The ticket has one owner at a
// time: the page while it is held back, then the pool, and at last runStarter or dropStarter,
// which frees it. Its batch pointer keeps the batch alive even after the page has moved on to
// another.
struct OperationPage::StartTicket
{
    OperationBatchPtr batch;
    DevicePtr device;
    DeviceStarter starter;
    qint64 heldSince = 0;
    int pageKind = -1;
};

OperationPage::OperationPage(OperationPageTraits traits, QWidget* parent)
    : QFrame(parent), m_traits(std::move(traits))
{
}

// Only held-back tickets are freed here. Those already given to the pool are freed by their own
// task and keep their batch alive through their own reference.
OperationPage::~OperationPage()
{
    VdAppSetting::GetInstance()->RemoveListener(this);
    dropHeldBack();
    forgetRegistrations();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_batch.reset();
    m_pendingRows.clear();
}

void OperationPage::forgetRegistrations()
{
    // A page that goes is called by no device any more.
    for (quint64 id : qAsConst(m_registeredIds)) {
        // Devices are remembered by id because they may be gone by now; a found one is held for
        // the duration of the exchange.
        if (const DevicePtr device = DeviceInfo::fromId(id)) {
            DeviceTaskListener* expected = this;
            // The slot is cleared only if it still holds this page. If another page has registered
            // in it since, that registration stays.
            device->pageSlot(m_traits.kind).page.compare_exchange_strong(expected, nullptr);
        }
    }
    m_registeredIds.clear();
}

bool OperationPage::RegisterOnDevice(DeviceInfo* device)
{
    if (!device || !device->registerPage(m_traits.kind, this))
        return false;
    m_registeredIds.insert(device->id());
    return true;
}

void OperationPage::setMessagePresenter(MessagePresenter presenter)
{
    std::lock_guard<std::mutex> lock(presenterMutex);
    presenterSlot() = std::move(presenter);
}

void OperationPage::setQuestionPresenter(QuestionPresenter presenter)
{
    std::lock_guard<std::mutex> lock(presenterMutex);
    questionSlot() = std::move(presenter);
}

// ---- construction -----------------------------------------------------------------

OperationPageWidgets OperationPage::buildForm(const OperationPageForm& form)
{
    setObjectName(QString::fromLatin1(form.pageName));
    resize(form.size);
    setWindowTitle(QStringLiteral("Frame"));
    OperationPageWidgets w;
    w.layout = new QVBoxLayout(this);
    if (form.layoutName)
        w.layout->setObjectName(QString::fromLatin1(form.layoutName));
    // A negative spacing keeps the spacing the style gives.
    if (form.spacing >= 0)
        w.layout->setSpacing(form.spacing);
    w.layout->setContentsMargins(0, 0, 0, 0);
    w.table = new CheckBoxTableView(this);
    w.table->setObjectName(QStringLiteral("m_pDeviceTableView"));
    w.layout->addWidget(w.table);

    w.frame = new QFrame(this);
    w.frame->setObjectName(QString::fromLatin1(form.frameName));
    w.frame->setFrameShape(form.frameShape);
    w.frame->setFrameShadow(form.frameShadow);
    w.row = new QHBoxLayout(w.frame);
    if (form.rowName)
        w.row->setObjectName(QString::fromLatin1(form.rowName));
    w.layout->addWidget(w.frame);
    return w;
}

// Creates the label inside the frame but does not place it: a caller with a layout of its own adds
// it there, while rowLabel puts it into the row.
QLabel* OperationPageWidgets::label(const char* name, const char* text, int minWidth) const
{
    auto* l = new QLabel(QString::fromLatin1(text), frame);
    l->setObjectName(QString::fromLatin1(name));
    l->setMinimumSize(minWidth, 25);
    l->setMaximumSize(120, 25);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

QLabel* OperationPageWidgets::rowLabel(const char* name, const char* text, int minWidth) const
{
    QLabel* l = label(name, text, minWidth);
    row->addWidget(l);
    return l;
}

// Call it once the form's widgets exist, since the steps below ask the page for its edits, labels
// and groups. InitTable must come before the connects because it creates the timers they use.
void OperationPage::initPage(CheckBoxTableView* view)
{
    m_view = view;
    InitTable();
    connect(m_view, &QAbstractItemView::clicked, this, &OperationPage::onClickTableView);
    connect(m_timer, &QTimer::timeout, this, &OperationPage::CheckWorkDeviceList);
    connect(m_soonTimer, &QTimer::timeout, this, &OperationPage::CheckWorkDeviceList);
    Retranslate();
}

void OperationPage::InitTable()
{
    const VdAppSetting* settings = VdAppSetting::GetInstance();
    if (QLineEdit* user = UserEdit())
        user->setText(settings->defaultUser);
    if (QLineEdit* password = PasswordEdit())
        password->setText(settings->defaultPassword);

    // The model goes in before any width is set: the header has no sections to resize or hide
    // until the view has a model.
    m_model = new CheckBoxTableModel(m_view, m_traits.kind, 0);
    m_view->setCheckModel(m_model->sortProxy(), 0);

    const int ed = edition();
    m_view->setColumnWidth(0, 80);
    for (const ColumnWidthRow& row : m_traits.columnWidths) {
        // A row without editions applies to all of them. Matching rows are applied in order, so a
        // later one overrides an earlier width for the same column.
        if (!row.editions.isEmpty() && !row.editions.contains(ed))
            continue;
        for (const QPair<int, int>& width : row.widths)
            m_view->setColumnWidth(width.first, width.second);
        for (int column : row.hidden)
            m_view->hideColumn(column);
    }
    FitHeaderTitles();
    // A language change brings other titles: they are fitted again.
    connect(m_view->model(), &QAbstractItemModel::headerDataChanged, this, [this] { FitHeaderTitles(); });
    if (const EditionLook* look = editionLook(ed); look && look->styleSheetNames) {
        for (QLineEdit* edit : FormEdits())
            renameForStyleSheet(edit, QStringLiteral("FilterEdit"));
        for (QComboBox* combo : FormCombos())
            renameForStyleSheet(combo, QStringLiteral("FilterCombo"));
        for (QGroupBox* group : FormGroups())
            renameForStyleSheet(group, QStringLiteral("GroupInfo"));
    }

    m_timer = new QTimer(this);
    m_soonTimer = new QTimer(this);
    m_soonTimer->setSingleShot(true);
    m_rowTimer = new QTimer(this);
    m_rowTimer->setSingleShot(true);
    connect(m_rowTimer, &QTimer::timeout, this, [this] { flushRowRefresh(); });
}

void OperationPage::FitHeaderTitles()
{
    // The widths by edition are the least a column gets: a title is never cut.
    QHeaderView* header = m_view->horizontalHeader();
    // Sections are only widened. A column of 80 that needs 95 becomes 95, one that needs 60 stays
    // at 80, and a shorter title after a language change does not narrow it again.
    for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column))
            continue;
        const int need = header->sectionSizeHint(column);
        if (header->sectionSize(column) < need)
            header->resizeSection(column, need);
    }
}

void OperationPage::Retranslate()
{
    VdAppSetting::GetInstance()->AddListener(this);
    RetranslateForm();
    applyEditionLook();
}

void OperationPage::applyEditionLook()
{
    const EditionLook* look = editionLook(edition());
    if (!look)
        return;
    // Edition 54 colours its labels only; 57, 58 and 59 colour the group boxes too.
    QList<QWidget*> coloured;
    for (QLabel* label : FormLabels())
        coloured.append(label);
    if (look->colouredGroups) {
        for (QGroupBox* group : FormGroups())
            coloured.append(group);
    }
    for (QWidget* widget : coloured) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, look->labelColour);
        widget->setPalette(palette);
    }
}

QList<QLineEdit*> OperationPage::DefaultPasswordEdits() const
{
    if (QLineEdit* password = PasswordEdit())
        return {password};
    return {};
}

// ---- controls and messages -----------------------------------------------------------

void OperationPage::EnableControls(bool enable)
{
    for (QWidget* control : ActionControls())
        control->setEnabled(enable);
    // Qt keeps a child's own enabled state apart from its parent's, so enabling the page again
    // does not enable a control that was disabled by itself.
    if (m_traits.controlsWholePage)
        setEnabled(enable);
    if (m_traits.controlsToolBar && m_toolBar)
        m_toolBar->SetToolBarEnabled(enable);
}

void OperationPage::ShowMessage(int textNumber, const QString& argument, int titleNumber)
{
    const int title = titleNumber >= 0 ? titleNumber : m_traits.messageTitle;
    m_lastMessageText = textNumber;
    MessagePresenter presenter;
    {
        std::lock_guard<std::mutex> lock(presenterMutex);
        presenter = presenterSlot();
    }
    // A presenter receives the text number and not the finished text; the argument is not passed
    // to it.
    if (presenter) {
        presenter(this, textNumber, title);
        return;
    }
    const QString text = argument.isEmpty() ? LanguageTable::text(textNumber) : LanguageTable::text(textNumber).arg(argument);
    VdMessageBox::Show(this, text, VdMessageBox::ButtonOk, VdMessageBox::IconWarning, LanguageTable::text(title));
}

bool OperationPage::AskQuestion(int textNumber, const QString& argument)
{
    QuestionPresenter presenter;
    {
        std::lock_guard<std::mutex> lock(presenterMutex);
        presenter = questionSlot();
    }
    if (presenter)
        return presenter(this, textNumber);
    const QString text = argument.isEmpty() ? LanguageTable::text(textNumber) : LanguageTable::text(textNumber).arg(argument);
    return IsConfirmed(VdMessageBox::Show(this, text, VdMessageBox::ButtonOkCancel, VdMessageBox::IconWarning,
                                          LanguageTable::text(m_traits.messageTitle)));
}

bool OperationPage::refusedForTrimmedField(int titleNumber)
{
    const int limit = LineEdit::takeUnseenTrim(this);
    if (limit == 0)
        return false;
    ShowMessage(LineEdit::UnseenTrimText, QString::number(limit), titleNumber);
    return true;
}

// ---- the batch ------------------------------------------------------------------------

OperationBatchPtr OperationPage::currentBatch() const
{
    // The caller gets a shared reference, so the batch it works on survives even if StartBatch
    // replaces it meanwhile.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_batch;
}

QList<DeviceInfo*> OperationPage::runList() const
{
    const OperationBatchPtr batch = currentBatch();
    return batch ? batch->runList() : QList<DeviceInfo*>();
}

QList<DeviceInfo*> OperationPage::workList() const
{
    const OperationBatchPtr batch = currentBatch();
    return batch ? batch->workList() : QList<DeviceInfo*>();
}

// All refusals come before EnableControls(false). A false return therefore leaves the controls
// usable, no device changed and nothing queued, but the previous batch is already given up.
bool OperationPage::StartBatch(const BatchRequest& request)
{
    // Reports of the previous batch from here on are stale.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_batch.reset();
    }
    dropHeldBack();
    QList<DeviceInfo*> checked;
    m_model->getCheckedDevices(checked);
    if (m_view->headCheckState() == 0 || checked.isEmpty()) {
        ShowMessage(51, QString(), request.messageTitle);
        return false;
    }
    OperationBatch::Rules rules;
    rules.operation = request.operation;
    rules.statusSlot = TableColumnSets::statusSlot(m_traits.kind, edition());
    rules.progressStatuses = m_traits.progressStatuses;
    // A negative request takes the page-wide bound. Zero is kept and switches the bound off,
    // because checkEnded and releaseHeldBack test for a value above 0.
    rules.deviceTimeoutMs = request.deviceTimeoutMs >= 0 ? request.deviceTimeoutMs : deviceTimeoutMs.load();
    rules.logoutGraceMs = logoutGraceMs.load();
    rules.chainOperations = request.chainOperations;
    rules.finishNeedsFinalStatus = m_traits.finishNeedsFinalStatus;
    const auto batch = std::make_shared<OperationBatch>(++m_batchNumber, rules, checked);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Worker threads read m_batch in OnDeviceTaskDone, hence the lock. Reports that arrive
        // from here on do not count yet: the devices are still Queued until their starters run.
        m_batch = batch;
    }

    QString user;
    QString password;
    if (request.needsCredentials) {
        user = UserEdit() ? UserEdit()->text() : QString();
        password = PasswordEdit() ? PasswordEdit()->text() : QString();
        if (user.isEmpty() || password.isEmpty()) {
            ShowMessage(221, QString(), request.messageTitle);
            return false;
        }
    }
    if (refusedForTrimmedField(request.messageTitle))
        return false;
    if (request.checkInput) {
        const int verdict = request.checkInput();
        // Any verdict other than the two special ones is itself the number of the text to show: a
        // check returning 621 brings up text 621. SilentRefusal stops the start without a message.
        if (verdict != InputAccepted) {
            if (verdict != SilentRefusal)
                ShowMessage(verdict, QString(), request.messageTitle);
            return false;
        }
    }

    EnableControls(false);
    m_running = true;
    const QList<DeviceInfo*> devices = batch->runList();
    // Devices are prepared in a loop of their own, and beforeStart sees the complete list, before
    // the first task is queued. No starter of this batch can run while another device is still
    // being prepared.
    for (DeviceInfo* device : devices) {
        // The slot is overwritten before the start because a final code left from an earlier run
        // could otherwise end the device at its first report.
        writeSlotStatus(device, rules.statusSlot, 4);
        if (device->registerPage(m_traits.kind, this))
            m_registeredIds.insert(device->id());
        if (request.prepare)
            request.prepare(device, user, password);
        m_model->updateDevice(device, m_traits.wholeRowUpdate);
    }
    if (request.beforeStart)
        request.beforeStart(devices);
    WorkerPool* pool = WorkerPool::GetInstance();
    const qint64 now = OperationBatch::nowMs();
    for (DeviceInfo* device : devices) {
        auto* ticket = new StartTicket{batch, DevicePtr(device), request.starter, now, m_traits.kind};
        // A device still in a session of an earlier operation starts when that
        // session ends, so the earlier operation's reports stay apart from ours.
        if (device->isBusy())
            m_heldBack.append(ticket);
        else
            pool->addTask(&OperationPage::runStarter, ticket, 0, &OperationPage::dropStarter);
    }
    m_timer->start(m_traits.timerMs);
    m_soonMs = kSoonPollMs;
    // An empty batch, possible when the checked devices were all on their way out, has already
    // ended. The early look closes it without waiting for the regular timer.
    if (devices.isEmpty() || !m_heldBack.isEmpty())
        lookSoon();
    return true;
}

// Runs on a pool thread and works from the ticket alone, not from the page. The result of the
// closing report is not used, so no page event is posted for it; the regular timer finds the batch
// ended instead.
void OperationPage::runStarter(void* argument)
{
    std::unique_ptr<StartTicket> ticket(static_cast<StartTicket*>(argument));
    // This must precede the starter: the batch ignores reports of a device that is still Queued,
    // so one sent from within the starter would be lost.
    ticket->batch->markStarted(ticket->device.get());
    ticket->device->startingPageKind.store(ticket->pageKind);
    if (ticket->starter)
        ticket->starter(ticket->device.get());
    // A starter that settles the device at once without a report (an
    // activation of a device that already has a password) ends it here.
    if (!ticket->device->isBusy())
        ticket->batch->report(ticket->device.get(), false);
}

void OperationPage::dropStarter(void* argument)
{
    std::unique_ptr<StartTicket> ticket(static_cast<StartTicket*>(argument));
    // Without this the device would stay Queued, and a queued device keeps the batch open without
    // any time bound.
    ticket->batch->markDropped(ticket->device.get());
}

// Called from worker threads, so it changes no widget directly. Row updates go through a queued
// call and the end of the work through a posted event, both handled on the page's own thread.
void OperationPage::OnDeviceTaskDone(DeviceInfo* device, bool finished)
{
    if (!device)
        return;
    OperationBatchPtr batch;
    bool queueRefresh = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        batch = m_batch;
        if (!m_pendingRows.contains(device))
            m_pendingRows.insert(device, DevicePtr(device));
        // Of three reports before the next refresh only the first queues one. Row and flag change
        // under the same lock as the swap in flushRowRefresh, so a row is either taken by that
        // swap or brings a new refresh.
        queueRefresh = !m_refreshQueued;
        m_refreshQueued = true;
    }
    // The page's hook runs before the batch counts the report. The last report may let the GUI
    // thread end the batch at once, and what the hook stores has to be there by then.
    DeviceReported(device, finished);
    const OperationBatch::Report report = batch ? batch->report(device, finished) : OperationBatch::Report();
    // One queued refresh carries every row reported until it runs.
    if (queueRefresh)
        QMetaObject::invokeMethod(this, [this] { flushRowRefresh(); }, Qt::QueuedConnection);
    if (report.workListEmptied && m_traits.pageEvent > 0)
        QCoreApplication::postEvent(this, new QEvent(QEvent::Type(m_traits.pageEvent)));
}

void OperationPage::flushRowRefresh(bool force)
{
    const qint64 now = OperationBatch::nowMs();
    // If the last flush was 30 ms ago, the timer runs for RowRefreshMs minus 30. The queued flag
    // stays set meanwhile. With force the rows are written without this wait.
    if (!force && now - m_lastRowFlush < RowRefreshMs) {
        // Reports keep collecting meanwhile; nothing else is queued.
        if (!m_rowTimer->isActive())
            m_rowTimer->start(int(RowRefreshMs - (now - m_lastRowFlush)));
        return;
    }
    m_rowTimer->stop();
    m_lastRowFlush = now;
    QHash<DeviceInfo*, DevicePtr> rows;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The swap takes the collected rows in one step, so the model is updated without the lock
        // and reporting threads are not kept waiting.
        rows.swap(m_pendingRows);
        m_refreshQueued = false;
    }
    for (const DevicePtr& device : qAsConst(rows))
        m_model->updateDevice(device.get(), m_traits.wholeRowUpdate);
}

void OperationPage::CheckWorkDeviceList()
{
    // A page event or timer shot can still arrive after endBatch; it must not end the batch a
    // second time.
    if (!m_running) {
        m_timer->stop();
        m_soonTimer->stop();
        return;
    }
    // Held-back devices come first: one given up here becomes final in time for the check below,
    // so the batch can end in this same pass.
    releaseHeldBack();
    const OperationBatchPtr batch = currentBatch();
    QList<DevicePtr> overdue;
    // The batch is asked first, so overdue devices are collected even when the page is not ready
    // to end. BatchMayEnd is not asked while checkEnded still says no.
    const bool ended = (!batch || batch->checkEnded(OperationBatch::nowMs(), &overdue)) && BatchMayEnd();
    for (const DevicePtr& device : qAsConst(overdue)) {
        device->setStatusFields(NoAnswerStatus);
        m_model->updateDevice(device.get(), m_traits.wholeRowUpdate);
    }
    if (ended) {
        endBatch();
        return;
    }
    if ((batch && batch->openCount() == 0 && BatchMayEnd()) || !m_heldBack.isEmpty())
        lookSoon(); // only logouts, or earlier sessions, are left
}

void OperationPage::lookSoon()
{
    // A look that is already due keeps its time; restarting the timer on each call would push it
    // back.
    if (m_soonTimer->isActive())
        return;
    m_soonTimer->start(m_soonMs);
    m_soonMs = std::min(2 * m_soonMs, kSoonPollLongestMs);
}

void OperationPage::releaseHeldBack()
{
    const qint64 now = OperationBatch::nowMs();
    // Counting down keeps the remaining indexes valid, since a removal shifts only the entries
    // behind it.
    for (int i = m_heldBack.size() - 1; i >= 0; --i) {
        StartTicket* ticket = m_heldBack.at(i);
        if (!ticket->device->isBusy()) {
            m_heldBack.remove(i);
            // Ownership passes to the pool, so the ticket must not be used after this call. The
            // device's time bound starts when its starter runs; the time spent waiting here is not
            // charged to it.
            WorkerPool::GetInstance()->addTask(&OperationPage::runStarter, ticket, 0, &OperationPage::dropStarter);
        } else if (ticket->batch->rules().deviceTimeoutMs > 0
                   && now - ticket->heldSince >= ticket->batch->rules().deviceTimeoutMs) {
            // The earlier session never ended: this device does not start.
            m_heldBack.remove(i);
            // The device is still Queued, which checkEnded does not time out, so it has to be made
            // final here or the batch would stay open.
            ticket->batch->markDropped(ticket->device.get());
            writeSlotStatus(ticket->device.get(), ticket->batch->rules().statusSlot, NoAnswerStatus);
            m_model->updateDevice(ticket->device.get(), m_traits.wholeRowUpdate);
            delete ticket;
        }
    }
}

// The devices of these tickets stay Queued in their batch, which could then never end. Call it
// only when that batch is being given up, as StartBatch and the destructor do.
void OperationPage::dropHeldBack()
{
    qDeleteAll(m_heldBack);
    m_heldBack.clear();
}

void OperationPage::endBatch()
{
    flushRowRefresh(true); // the final statuses show as the controls return
    m_running = false;
    m_timer->stop();
    m_soonTimer->stop();
    EnableControls(true);
    // The signal comes last, with timers stopped and controls enabled: a receiver may start the
    // next batch from it, and any of these steps done afterwards would undo that start.
    Q_EMIT batchEnded(m_batchNumber);
}

// ---- events ---------------------------------------------------------------------------

void OperationPage::customEvent(QEvent* event)
{
    const int type = int(event->type());
    if (m_traits.pageEvent > 0 && type == m_traits.pageEvent) {
        // The work list emptied: the batch ends once the last logouts are done.
        // A late event of an earlier batch finds nothing to end.
        m_soonMs = kSoonPollMs;
        CheckWorkDeviceList();
        return;
    }
    if (PageSettingsEvent(event))
        return;
    switch (type) {
    case 1005:
        Retranslate();
        break;
    case 1017:
        Retranslate();
        if (m_traits.listFilterEditions.contains(edition()))
            RefreshDeviceList();
        break;
    case 1028:
        // This replaces whatever the user had typed into these edits.
        for (QLineEdit* edit : DefaultPasswordEdits())
            edit->setText(VdAppSetting::GetInstance()->defaultPassword);
        break;
    default:
        QFrame::customEvent(event);
        break;
    }
}

// ---- device list and filters ------------------------------------------------------------

bool OperationPage::listedInEdition34(int origin, int protocol)
{
    return origin != protocol;
}

void OperationPage::RefreshDeviceList()
{
    if (m_traits.enableOnRefresh)
        EnableControls(true);
    // Devices of earlier rounds that are gone need no unregistering.
    for (auto it = m_registeredIds.begin(); it != m_registeredIds.end();) {
        if (DeviceInfo::fromId(*it))
            ++it;
        else
            it = m_registeredIds.erase(it);
    }
    // The table is emptied before the manager resets the statuses, and the list is set again only
    // after the filter, so rows that are filtered out do not appear in between.
    m_model->clear();
    DeviceInfoMng* manager = DeviceInfoMng::GetInstance();
    manager->resetAllOperationStatus();
    QList<DeviceInfo*> devices = manager->lanList();
    if (m_traits.listFilterEditions.contains(edition())) {
        const int protocol = VdAppSetting::GetInstance()->protocol;
        // With protocol 2 a device of origin 2 is removed and one of origin 1 stays.
        devices.erase(std::remove_if(devices.begin(), devices.end(),
                                     [protocol](DeviceInfo* d) { return !listedInEdition34(d->origin, protocol); }),
                      devices.end());
    }
    m_model->setDeviceList(devices);
    if (m_traits.uncheckAfterRefresh) {
        m_model->setAllChecked(Qt::Checked);
        m_model->setAllChecked(Qt::Unchecked);
    }
}

void OperationPage::SetFilterColumn(int column)
{
    if (!m_model)
        return;
    // The request is compared as given, before FilterColumnFor maps it. With other kinds of filter
    // columns each call is applied again, even for the same number.
    if (m_traits.filterColumns == OperationPageTraits::FilterColumns::Standard) {
        // The same request twice changes nothing.
        if (column == m_requestedFilterColumn)
            return;
        m_requestedFilterColumn = column;
    }
    m_model->sortProxy()->setFilterKeyColumn(FilterColumnFor(column));
    m_model->updateVisibleRows();
}

int OperationPage::FilterColumnFor(int column) const
{
    return column;
}

void OperationPage::SetFilterText(const QString& text)
{
    if (!m_model)
        return;
    // The text is used as a pattern and not literally: "a.c" also finds "abc", upper and lower
    // case are equal, and an empty text shows all rows.
    m_model->sortProxy()->setFilterRegularExpression(QRegularExpression(text, QRegularExpression::CaseInsensitiveOption));
    m_model->updateVisibleRows();
}

// ---- link column ---------------------------------------------------------------------------

void OperationPage::onClickTableView(const QModelIndex& index)
{
    // The page's own handler goes first; when it takes the click, the link column is not looked
    // at.
    if (PageTableClick(index))
        return;
    if (index.column() != 1)
        return;
    // No browser: the message names the address to open by hand.
    DeviceLink::open(m_model->deviceAt(index), false, this,
                     [this](const QString& address) { ShowMessage(335, address); });
}
