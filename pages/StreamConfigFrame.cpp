/*
 * Reads the stream settings of cameras, keeps the set of one reference camera and writes that set
 * to others; it also sends the PC's time to devices. Each button fills a BatchRequest with its own
 * prepare step and hands it to StartBatch. DeviceReported then records, by device id, what each
 * row holds. A row click or a finished query of the reference device copies such a record into the
 * captured set, and Set works with the copy it takes at the click. The records, the captured set
 * and the reference id share one mutex. When a Set batch ends, rows whose device did not take the
 * values are put back from the records.
 */
#include "pages/StreamConfigFrame.h"

#include "app/ComboWidth.h"
#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DeviceOperation.h"
#include "operations/StreamConfigTask.h"
#include "shell/ktclientmsgpopup.h"
#include "shell/LineEdit.h"
#include "table/CheckBoxTableModel.h"
#include "table/DeviceTableKind.h"
#include "table/view/CheckBoxTableView.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A free function, because the base class needs these traits before any member of the page exists.
OperationPageTraits streamTraits()
{
    OperationPageTraits t;
    t.kind = StreamConfigTable;
    t.pageEvent = StreamConfigFrame::PageEvent;
    t.wholeRowUpdate = true;
    t.columnWidths = {{{}, {{0, 80}, {3, 135}, {4, 135}, {5, 125}, {6, 145}, {7, 120}, {8, 120}, {9, 120},
                            {10, 120}, {11, 120}}, {}},
                      {{34, 53}, {{2, 540}}, {}},
                      {{45}, {{3, 165}}, {}}};
    return t;
}

constexpr int kRoadNoticeSeconds = 6;

// Editions whose stream box gets a third entry. In the others index 2 cannot be chosen, so
// mobileCheck has nothing to refuse there.
bool mobileStreamEdition(int edition) { return edition == 43 || edition == 44 || edition == 56; }

} // namespace

// The test for streamIndex >= 0 is needed although the indexes are compared: a combo box without a
// selection reports -1, which would equal the -1 of an empty set. Resolution, bit rates and the
// I-frame interval are not checked, so a set without them still passes.
bool CapturedStream::usableFor(int chosenStream, bool webRoad) const
{
    return streamIndex >= 0 && streamIndex == chosenStream && !frameRate.isEmpty() && !codec.isEmpty()
           && bitrateMode >= 0 && onWebRoad == webRoad;
}

// Reads the fields one after another, so it belongs after the device has reported an end status,
// as in DeviceReported. The road is not a property of the device: it is the one in use at the
// moment of copying, and usableFor later compares it with the road in use at Set.
CapturedStream CapturedStream::of(const DeviceInfo& device)
{
    CapturedStream c;
    c.streamIndex = device.streamIndex.load();
    c.frameRate = device.streamFrameRateText.get();
    c.codec = device.streamCodecText.get();
    c.resolution = device.streamResolutionText.get();
    c.bitrateLevel = device.bitrateLevel.load();
    c.bitrate = device.bitrate.load();
    c.customBitrate = device.customBitrate.load();
    c.bitrateMode = device.bitrateMode.load();
    c.iFrameInterval = device.iFrameInterval.load();
    c.onWebRoad = DeviceInfo::webRoad();
    return c;
}

void CapturedStream::showOn(DeviceInfo& device) const
{
    device.streamFrameRateText = frameRate;
    device.streamCodecText = codec;
    device.streamResolutionText = resolution;
    device.bitrateLevel = bitrateLevel;
    device.bitrate = bitrate;
    device.customBitrate = customBitrate;
    device.bitrateMode = bitrateMode;
    device.iFrameInterval = iFrameInterval;
    // An empty set carries -1, which is no stream number, so the device keeps its index while its
    // texts become empty and its numbers 0.
    if (streamIndex >= 0)
        device.streamIndex = streamIndex;
}

StreamConfigFrame::StreamConfigFrame(QWidget* parent) : OperationPage(streamTraits(), parent)
{
    setupUi();
    // Must follow setupUi, which creates the table passed here; the connections below need its
    // buttons as well.
    initPage(m_pDeviceTableView);
    connect(m_pBtnQuery, &QPushButton::clicked, this, &StreamConfigFrame::OnClickQuery);
    connect(m_pBtnSet, &QPushButton::clicked, this, &StreamConfigFrame::OnClickSet);
    connect(m_pBtnSetTime, &QPushButton::clicked, this, &StreamConfigFrame::on_m_pBtnSetTime_clicked);
    // Rows are restored once the batch has ended, because until then the values in a device may
    // still have to be sent.
    connect(this, &OperationPage::batchEnded, this, &StreamConfigFrame::restoreUnwrittenRows);
}

void StreamConfigFrame::restoreUnwrittenRows()
{
    const OperationBatchPtr batch = currentBatch();
    // Only Set fills rows with values that came from another device. A query also overwrites the
    // stream fields, but a failed one is meant to leave its row empty.
    if (!batch || batch->rules().operation != OperationSetStream)
        return;
    for (DeviceInfo* device : batch->runList()) {
        // A device still in its session (let go by the time bound) may still
        // be sending the values: it keeps them.
        if (device->status.load() == StreamConfigTask::Written || device->isBusy())
            continue;
        CapturedStream before;
        {
            // The lock covers the lookup alone; the device and the table are updated without it.
            // An id with no record yields a default set, so a row that was never queried goes back
            // to empty instead of showing the values of the failed write.
            std::lock_guard<std::mutex> lock(m_captureMutex);
            before = m_held.value(device->id());
        }
        before.showOn(*device);
        model()->updateDevice(device, true);
    }
}

StreamConfigFrame::~StreamConfigFrame() = default;

void StreamConfigFrame::setupUi()
{
    const OperationPageWidgets form = buildForm({"StreamConfigFrame", {826, 448}, "StreamConfigFrameButton",
                                                 QFrame::StyledPanel, QFrame::Raised, nullptr, nullptr});
    m_pDeviceTableView = form.table;
    QFrame* frame = form.frame;
    QHBoxLayout* row = form.row;
    m_pLabUserName = new QLabel(frame);
    m_pLabUserName->setObjectName(QStringLiteral("m_pLabUserName"));
    m_pLabUserName->setMinimumSize(60, 25);
    m_pLabUserName->setMaximumSize(120, 25);
    m_pLabUserName->setAlignment(Qt::AlignCenter);
    row->addWidget(m_pLabUserName);
    m_pEditUserName = new LineEdit(frame, 16);
    m_pEditUserName->setObjectName(QStringLiteral("m_pEditUserName"));
    m_pEditUserName->setFixedSize(100, 25);
    row->addWidget(m_pEditUserName);
    row->addItem(new QSpacerItem(1, 20, QSizePolicy::Maximum, QSizePolicy::Minimum));
    m_pLabPassword = new QLabel(frame);
    m_pLabPassword->setObjectName(QStringLiteral("m_pLabPassword"));
    m_pLabPassword->setMinimumSize(20, 25);
    m_pLabPassword->setMaximumSize(120, 25);
    m_pLabPassword->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_pLabPassword);
    m_pEditPassword = new LineEdit(frame, 16);
    m_pEditPassword->setObjectName(QStringLiteral("m_pEditPassword"));
    m_pEditPassword->setFixedSize(100, 25);
    m_pEditPassword->setEchoMode(QLineEdit::Password);
    row->addWidget(m_pEditPassword);
    // The expanding spacer takes up the spare width, which keeps the login fields at the left and
    // the stream box and buttons at the right.
    row->addItem(new QSpacerItem(481, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pStreamComBox = new QComboBox(frame);
    m_pStreamComBox->setObjectName(QStringLiteral("m_pStreamComBox"));
    m_pStreamComBox->setMinimumSize(135, 25);
    row->addWidget(m_pStreamComBox);
    // Each call also appends the button to the row, so the order of the calls below is the order
    // on screen.
    auto button = [frame, row](const char* name) {
        auto* b = new QPushButton(frame);
        b->setObjectName(QString::fromLatin1(name));
        b->setMinimumSize(72, 25);
        row->addWidget(b);
        return b;
    };
    m_pBtnQuery = button("m_pBtnQuery");
    m_pBtnSet = button("m_pBtnSet");
    m_pBtnSetTime = button("m_pBtnSetTime");
}

void StreamConfigFrame::RetranslateForm()
{
    m_pLabUserName->setText(LanguageTable::text(12));
    m_pLabPassword->setText(LanguageTable::text(13));
    m_pBtnQuery->setText(LanguageTable::text(138));
    m_pBtnSet->setText(LanguageTable::text(64));
    m_pBtnSetTime->setText(LanguageTable::text(178));
    // The position of an entry is the stream number passed to the devices (0, 1 or 2), so the
    // order of the addItem calls matters. Refilling the box also puts the choice back to the first
    // stream.
    m_pStreamComBox->clear();
    m_pStreamComBox->addItem(LanguageTable::text(171));
    m_pStreamComBox->addItem(LanguageTable::text(172));
    if (mobileStreamEdition(VdAppSetting::GetInstance()->edition))
        m_pStreamComBox->addItem(LanguageTable::text(173));
    m_pStreamComBox->setCurrentIndex(0);
    fitComboWidth(m_pStreamComBox);
}

QList<QWidget*> StreamConfigFrame::ActionControls() const { return {m_pBtnSet, m_pBtnQuery, m_pBtnSetTime}; }
QLineEdit* StreamConfigFrame::UserEdit() const { return m_pEditUserName; }
QLineEdit* StreamConfigFrame::PasswordEdit() const { return m_pEditPassword; }
QList<QLabel*> StreamConfigFrame::FormLabels() const { return {m_pLabUserName, m_pLabPassword}; }
QList<QLineEdit*> StreamConfigFrame::FormEdits() const { return {m_pEditUserName, m_pEditPassword}; }
QList<QComboBox*> StreamConfigFrame::FormCombos() const { return {m_pStreamComBox}; }

// Returns a copy taken under the lock, so a report that arrives later cannot change the set a
// caller is working with.
CapturedStream StreamConfigFrame::captured() const
{
    std::lock_guard<std::mutex> lock(m_captureMutex);
    return m_captured;
}

quint64 StreamConfigFrame::referenceId() const
{
    std::lock_guard<std::mutex> lock(m_captureMutex);
    return m_referenceId;
}

// Yields InputAccepted or the number of the text that explains the refusal; Query and Set both use
// it in their input check.
int StreamConfigFrame::mobileCheck() const
{
    // The device library has no mobile stream.
    return m_pStreamComBox->currentIndex() == 2 && VdAppSetting::GetInstance()->protocol == 1 ? MobileNotSupportedText
                                                                                             : InputAccepted;
}

// Acts only on the four end statuses of a stream query or write and ignores every other report, so
// a record is never taken from a device still at work.
void StreamConfigFrame::DeviceReported(DeviceInfo* device, bool finished)
{
    if (finished || !device)
        return;
    const int operation = device->operation.load();
    if (operation != OperationQueryStream && operation != OperationSetStream)
        return;
    const int status = device->status.load();
    const bool holds = status == StreamConfigTask::Queried || status == StreamConfigTask::Written;
    if (!holds && status != StreamConfigTask::QueryFailed && status != StreamConfigTask::WriteFailed)
        return; // still at work
    // The record is updated before the captured set is read from it. If the query of the reference
    // device fails, its record is gone, value() yields a set with stream index -1, and Set refuses
    // it. A successful write renews the record but leaves the captured set alone.
    std::lock_guard<std::mutex> lock(m_captureMutex);
    // A row holds what the device reported or took; a failed query holds
    // nothing, and a failed write leaves the device with what it held.
    if (holds)
        m_held.insert(device->id(), CapturedStream::of(*device));
    else if (operation == OperationQueryStream)
        m_held.remove(device->id());
    // Only a query of the reference device (re)fills the captured set.
    if (operation == OperationQueryStream && device->id() == m_referenceId)
        m_captured = m_held.value(device->id());
}

void StreamConfigFrame::OnClickQuery()
{
    BatchRequest request;
    request.operation = OperationQueryStream;
    request.starter = &DeviceInfo::doQueryStreamWork;
    request.checkInput = [this] { return mobileCheck(); };
    // Read at the click and captured by value, so changing the box while the batch runs does not
    // affect devices prepared later.
    const int stream = m_pStreamComBox->currentIndex();
    // Only the login and the stream number carry content; the empty texts and zeros clear the old
    // settings, so they cannot pass for the result of this query.
    request.prepare = [stream](DeviceInfo* device, const QString& user, const QString& password) {
        device->setLoginAndStreamParams(user, password, QString(), QString(), QString(), QString(), QString(), stream,
                                        0, 0, 0, 0, 0);
    };
    request.beforeStart = [this](const QList<DeviceInfo*>& devices) {
        // Without a clicked reference among them, the first queried device is it.
        std::lock_guard<std::mutex> lock(m_captureMutex);
        for (DeviceInfo* d : devices)
            m_held.remove(d->id()); // the query cleared their values
        // A reference outside this batch would never report, and the captured set would not be
        // refilled. With reference 7 and devices 3 and 5 queried, 3 becomes the reference; with 7
        // among them it stays.
        const bool listed = std::any_of(devices.begin(), devices.end(),
                                        [this](DeviceInfo* d) { return d->id() == m_referenceId; });
        if (!listed && !devices.isEmpty())
            m_referenceId = devices.first()->id();
    };
    StartBatch(request);
}

void StreamConfigFrame::OnClickSet()
{
    // Time, captured set and stream are fixed at the click, so every device of the batch is given
    // the same values.
    const QDateTime now = QDateTime::currentDateTime();
    const CapturedStream set = captured();
    const int stream = m_pStreamComBox->currentIndex();
    BatchRequest request;
    request.operation = OperationSetStream;
    request.starter = &DeviceInfo::doSetStreamWork;
    request.checkInput = [this, set, stream] {
        const int mobile = mobileCheck();
        if (mobile != InputAccepted)
            return mobile;
        const bool webRoad = DeviceInfo::webRoad();
        // The two tests differ only in the road. A set read for stream 0 on the web road fails the
        // first test once the other road is in use but passes the second, so the user gets the
        // passing notice. A set for stream 1 fails both.
        if (set.usableFor(stream, webRoad))
            return InputAccepted;
        // A set read on the other road: a passing notice, not a question.
        if (set.usableFor(stream, !webRoad)) {
            ktclientmsgpopup::GetInstance()->showMessage(LanguageTable::text(NothingCapturedText), kRoadNoticeSeconds);
            // The return type of the lambda is deduced, so every return has to be an int like the
            // first one.
            return int(SilentRefusal);
        }
        // Nothing valid captured for this stream: nothing to write.
        return NothingCapturedText;
    };
    // These values go into the device's own stream fields, which its row shows, before the device
    // has accepted them; restoreUnwrittenRows exists for that reason. The chosen stream equals the
    // set's index here, since the check demands it.
    request.prepare = [set, stream, now](DeviceInfo* device, const QString& user, const QString& password) {
        device->setDateTime(now);
        device->setLoginAndStreamParams(user, password, QString(), password, set.frameRate, set.codec,
                                        set.resolution, stream, set.bitrateLevel, set.bitrate, set.customBitrate,
                                        set.bitrateMode, set.iFrameInterval);
    };
    StartBatch(request);
}

void StreamConfigFrame::on_m_pBtnSetTime_clicked()
{
    const QDateTime now = QDateTime::currentDateTime();
    BatchRequest request;
    request.operation = OperationSetTime;
    request.starter = &DeviceInfo::doSetTimeWork;
    // Empty credentials reach the device's login, which refuses them.
    request.needsCredentials = false;
    // The login is read straight from the edits, and the prepare step ignores the one it is
    // handed.
    const QString user = m_pEditUserName->text();
    const QString password = m_pEditPassword->text();
    request.prepare = [user, password, now](DeviceInfo* device, const QString&, const QString&) {
        // The clock only: the stream values the rows show stay as they are.
        device->setLoginParams(user, password);
        device->setDateTime(now);
    };
    StartBatch(request);
}

// Matching devices are moved to position 1 one by one, so they end up in reverse order while the
// rest keep theirs. With A1 B1 A2 B2 A3 and row 2, A2 goes first, then A1 stays at 1 and A3 is put
// before it: A2 A3 A1 B1 B2. A move shifts only entries already visited, so the loop skips none. A
// row out of range, such as the -1 of a failed indexOf, returns the list unchanged.
QList<DeviceInfo*> StreamConfigFrame::ReorderByDeviceType(QList<DeviceInfo*> list, int row)
{
    if (row < 0 || row >= list.size())
        return list;
    list.move(row, 0);
    const QString type = list.first()->devTypeText();
    for (int i = 1; i < list.size(); ++i) {
        if (list.at(i)->devTypeText() == type)
            list.move(i, 1);
    }
    return list;
}

bool StreamConfigFrame::PageTableClick(const QModelIndex& index)
{
    if (!index.isValid() || index.column() <= 1)
        return false; // the check box and the link column
    CheckBoxTableModel* m = model();
    DeviceInfo* clicked = m->deviceAt(index);
    if (!clicked)
        return true;
    const QList<DeviceInfo*> saved = m->visibleDevices();
    const int row = saved.indexOf(clicked);
    {
        // The clicked row's values are the ones Set writes, at once; a row
        // that holds none leaves nothing captured.
        std::lock_guard<std::mutex> lock(m_captureMutex);
        // Id and values change under one lock, so DeviceReported cannot meet the new reference
        // with the old set.
        m_referenceId = clicked->id();
        m_captured = m_held.value(clicked->id());
    }
    QList<DeviceInfo*> checked;
    m->getCheckedDevices(checked);
    // Only the reordering is skipped here; the clicked row has already become the reference. With
    // nothing checked the list is reordered as usual.
    if (!checked.isEmpty() && !checked.contains(clicked)) {
        // The reference must be among the devices Set writes to: keep the order.
        return true;
    }
    m->updateDeviceList(ReorderByDeviceType(saved, row));
    return true;
}

void StreamConfigFrame::RefreshDeviceList()
{
    // The base class goes first, so the rows walked below are those left after the refresh.
    OperationPage::RefreshDeviceList();
    // Rows of devices no longer listed hold nothing any more.
    QSet<quint64> listed;
    for (int row = 0; row < model()->rowCount(); ++row) {
        if (const DeviceInfo* d = model()->deviceAtRow(row))
            listed.insert(d->id());
    }
    // Taken only after the ids are collected, so the table is not read while the lock is held.
    std::lock_guard<std::mutex> lock(m_captureMutex);
    // erase returns the entry after the removed one, so the iterator is advanced only when an
    // entry is kept.
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (listed.contains(it.key()))
            ++it;
        else
            it = m_held.erase(it);
    }
}
