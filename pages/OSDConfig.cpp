/*
 * Reads the channel name and the screen positions of name and date from the checked devices into a
 * form, and writes the form back to them. Each position has a number field and a slider that
 * pairUp keeps equal, so setting either is enough. After a query, DeviceReported stores a device's
 * answer on whatever thread it runs and queues FillForm, which puts it into the form on the GUI
 * thread; m_formMutex guards the members the two share. The widgets move between rows and grids as
 * the page width changes.
 */
#include "pages/OSDConfig.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DeviceOperation.h"
#include "operations/OsdTask.h"
#include "shell/LineEdit.h"
#include "table/DeviceTableKind.h"
#include "table/view/CheckBoxTableView.h"

#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QSlider>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// The edition whose date slider has a colour of its own.
constexpr int kDateSliderColourEdition = 57;

OperationPageTraits osdTraits()
{
    OperationPageTraits t;
    t.kind = OsdConfigTable;
    t.pageEvent = OSDConfig::PageEvent;
    t.timerMs = 3000;
    t.wholeRowUpdate = true;
    t.columnWidths = {{{}, {{0, 80}, {2, 150}, {4, 130}, {5, 150}, {6, 150}, {7, 150}, {8, 180}, {9, 150}}, {}},
                      {{57}, {}, {2}},
                      {{34, 53}, {{2, 540}, {11, 80}}, {}},
                      {{45}, {{4, 165}, {7, 180}}, {}},
                      {{60}, {{5, 220}}, {}}};
    return t;
}

// "x,y" as two numbers; false unless the text has exactly two parts.
bool positionOf(const QString& text, int* x, int* y)
{
    // A part that is no number becomes 0: "12, 34" gives 12 and 34, "12,a" gives 12 and 0. For
    // "12" or an empty text, x and y stay untouched.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 2)
        return false;
    *x = parts.at(0).trimmed().toInt();
    *y = parts.at(1).trimmed().toInt();
    return true;
}

} // namespace

OSDConfig::OSDConfig(QWidget* parent) : OperationPage(osdTraits(), parent)
{
    setupUi();
    initPage(m_pDeviceTableView);
    connect(m_pBtnSet, &QPushButton::clicked, this, &OSDConfig::OnClickSet);
    connect(m_pBtnQuery, &QPushButton::clicked, this, &OSDConfig::OnClickQuery);
    // textEdited is emitted for the user's edits, not for setText, so a name put in by FillForm is
    // not cut and CheckChannelName does not trigger itself.
    connect(m_pEditChnName, &QLineEdit::textEdited, this, &OSDConfig::CheckChannelName);
    pairUp(m_pEditXvalue, m_SldX);
    pairUp(m_pEditYValue, m_SldY);
    pairUp(m_pEditDateXvalue, m_SldDateX);
    pairUp(m_pEditdateYValue, m_SldDateY);
    if (VdAppSetting::GetInstance()->edition == kDateSliderColourEdition)
        m_SldDateX->setStyleSheet(QStringLiteral("color:#0CA0C7;"));
    RetranslateForm();
    ArrangeInRows();
}

QList<QWidget*> OSDConfig::credentialWidgets() const
{
    return {m_pLabUserName, m_pEditUserName, m_pLabPassword, m_pEditPassword};
}

// ArrangeInGrids relies on this order: the first eight belong to the name, the last six to the
// date. A widget inserted here shifts the split at index 8.
QList<QWidget*> OSDConfig::osdWidgets() const
{
    return {m_pLabChnName, m_pEditChnName, m_pLabX,     m_pEditXvalue,     m_SldX,     m_pLabY,     m_pEditYValue,
            m_SldY,        m_pLabDateX,    m_pEditDateXvalue, m_SldDateX, m_pLabdateY, m_pEditdateYValue, m_SldDateY};
}

// removeWidget does nothing for a layout that does not hold the widget, so both are asked without
// looking at the current mode. The widgets stay children of their group box.
void OSDConfig::takeOutOfLayouts()
{
    for (QWidget* w : credentialWidgets()) {
        m_credentialRow->removeWidget(w);
        m_credentialGrid->removeWidget(w);
    }
    for (QWidget* w : osdWidgets()) {
        m_osdRow->removeWidget(w);
        m_osdGrid->removeWidget(w);
    }
}

void OSDConfig::ArrangeInRows()
{
    // Resize events come in quick succession; when the mode is already right, nothing is taken out
    // and put back.
    if (m_layoutMode == LayoutRows)
        return;
    takeOutOfLayouts();
    for (QWidget* w : credentialWidgets())
        m_credentialRow->addWidget(w);
    for (QWidget* w : osdWidgets())
        m_osdRow->addWidget(w);
    m_layoutMode = LayoutRows;
}

void OSDConfig::ArrangeInGrids()
{
    if (m_layoutMode == LayoutGrids)
        return;
    takeOutOfLayouts();
    const QList<QWidget*> credentials = credentialWidgets();
    for (int i = 0; i < credentials.size(); ++i)
        m_credentialGrid->addWidget(credentials.at(i), i / 2, i % 2);
    // Row 0: the name and its position (columns 0-7); row 1: the date's (columns 2-7).
    const QList<QWidget*> osd = osdWidgets();
    // Index 8, the date's x label, goes to column 8 - 6 = 2, right under the name's x label at
    // index 2; index 13 ends in column 7.
    for (int i = 0; i < osd.size(); ++i) {
        if (i < 8)
            m_osdGrid->addWidget(osd.at(i), 0, i);
        else
            m_osdGrid->addWidget(osd.at(i), 1, i - 6);
    }
    m_layoutMode = LayoutGrids;
}

void OSDConfig::resizeEvent(QResizeEvent* event)
{
    OperationPage::resizeEvent(event);
    if (event->size().width() < OneRowWidth)
        ArrangeInGrids();
    else
        ArrangeInRows();
}

OSDConfig::~OSDConfig() = default;

void OSDConfig::setupUi()
{
    setObjectName(QStringLiteral("OSDConfig"));
    resize(1156, 435);
    setWindowTitle(QStringLiteral("Frame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pDeviceTableView = new CheckBoxTableView(this);
    m_pDeviceTableView->setObjectName(QStringLiteral("m_pDeviceTableView"));
    layout->addWidget(m_pDeviceTableView);
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("OSDConfigFrameButton"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    auto* row = new QHBoxLayout(frame);

    m_pGroupUserInfo = new QGroupBox(frame);
    m_pGroupUserInfo->setObjectName(QStringLiteral("m_pGroupUserInfo"));
    // Each group holds a row layout above a grid layout; only one of them
    // holds the widgets (ArrangeInRows, ArrangeInGrids).
    auto* credentials = new QVBoxLayout(m_pGroupUserInfo);
    m_credentialRow = new QHBoxLayout;
    m_credentialGrid = new QGridLayout;
    credentials->addLayout(m_credentialRow);
    credentials->addLayout(m_credentialGrid);
    auto label = [](QWidget* parent, const char* name) {
        auto* l = new QLabel(parent);
        l->setObjectName(QString::fromLatin1(name));
        l->setMinimumSize(20, 25);
        l->setMaximumSize(120, 25);
        return l;
    };
    m_pLabUserName = label(m_pGroupUserInfo, "m_pLabUserName");
    m_pEditUserName = new LineEdit(m_pGroupUserInfo, 16);
    m_pEditUserName->setObjectName(QStringLiteral("m_pEditUserName"));
    m_pEditUserName->setFixedSize(100, 25);
    m_pLabPassword = label(m_pGroupUserInfo, "m_pLabPassword");
    m_pEditPassword = new LineEdit(m_pGroupUserInfo, 16);
    m_pEditPassword->setObjectName(QStringLiteral("m_pEditPassword"));
    m_pEditPassword->setFixedSize(100, 25);
    m_pEditPassword->setEchoMode(QLineEdit::Password);
    row->addWidget(m_pGroupUserInfo);

    m_pGroupOSDInfo = new QGroupBox(frame);
    m_pGroupOSDInfo->setObjectName(QStringLiteral("m_pGroupOSDInfo"));
    auto* osd = new QVBoxLayout(m_pGroupOSDInfo);
    m_osdRow = new QHBoxLayout;
    m_osdGrid = new QGridLayout;
    osd->addLayout(m_osdRow);
    osd->addLayout(m_osdGrid);
    m_pLabChnName = label(m_pGroupOSDInfo, "m_pLabChnName");
    m_pEditChnName = new QLineEdit(m_pGroupOSDInfo);
    m_pEditChnName->setObjectName(QStringLiteral("m_pEditChnName"));
    m_pEditChnName->setFixedSize(100, 25);
    // Makes the label, field and slider of one axis and hands them out through the pointers. The
    // slider's range also limits the typed number, since pairUp reads slider->maximum().
    auto axis = [this, label](const char* labelName, const char* editName, int max, QLabel** l, QLineEdit** e,
                              QSlider** s) {
        *l = label(m_pGroupOSDInfo, labelName);
        *e = new QLineEdit(m_pGroupOSDInfo);
        (*e)->setObjectName(QString::fromLatin1(editName));
        (*e)->setFixedSize(60, 25);
        (*e)->setMaxLength(4);
        *s = new QSlider(Qt::Horizontal, m_pGroupOSDInfo);
        (*s)->setMinimumWidth(100);
        (*s)->setRange(0, max);
    };
    axis("m_pLabX", "m_pEditXvalue", OsdTask::PageMaxX, &m_pLabX, &m_pEditXvalue, &m_SldX);
    axis("m_pLabY", "m_pEditYValue", OsdTask::PageMaxY, &m_pLabY, &m_pEditYValue, &m_SldY);
    axis("m_pLabDateX", "m_pEditDateXvalue", OsdTask::PageMaxX, &m_pLabDateX, &m_pEditDateXvalue, &m_SldDateX);
    axis("m_pLabdateY", "m_pEditdateYValue", OsdTask::PageMaxY, &m_pLabdateY, &m_pEditdateYValue, &m_SldDateY);
    m_SldX->setObjectName(QStringLiteral("m_SldX"));
    m_SldY->setObjectName(QStringLiteral("m_SldY"));
    m_SldDateX->setObjectName(QStringLiteral("m_SldDateX"));
    m_SldDateY->setObjectName(QStringLiteral("m_SldDateY"));
    row->addWidget(m_pGroupOSDInfo);
    row->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* buttons = new QVBoxLayout;
    m_pBtnQuery = new QPushButton(frame);
    m_pBtnQuery->setObjectName(QStringLiteral("m_pBtnQuery"));
    m_pBtnQuery->setMinimumSize(72, 25);
    m_pBtnSet = new QPushButton(frame);
    m_pBtnSet->setObjectName(QStringLiteral("m_pBtnSet"));
    m_pBtnSet->setMinimumSize(72, 25);
    buttons->addWidget(m_pBtnQuery);
    buttons->addWidget(m_pBtnSet);
    row->addLayout(buttons);
    layout->addWidget(frame);
}

// Links both directions without an endless loop, because neither widget signals a change when it
// is set to what it already holds. Typing "12a" rewrites the field to "12", that nested change
// moves the slider to 12, and the slider writes back the same text. The receiving widget is the
// context of each connection, so the link ends when either is deleted.
void OSDConfig::pairUp(QLineEdit* edit, QSlider* slider)
{
    connect(slider, &QSlider::valueChanged, edit, [edit](int value) { edit->setText(QString::number(value)); });
    connect(edit, &QLineEdit::textChanged, slider, [edit, slider](const QString& text) {
        QString shown;
        const int value = DigitsValue(text, slider->maximum(), &shown);
        if (shown != text)
            edit->setText(shown);
        // With the slider at 0, typing "07" moves it to 7, which then writes "7". Emptying the
        // field moves a slider from 5 to 0 and so shows "0".
        slider->setValue(value);
    });
}

// Returns the number for the slider and puts into shown the text the field should have. Other
// characters than 0 to 9 are dropped, so "-5" becomes 5 and "1a2" becomes 12; a number above max
// is replaced by max in both results.
int OSDConfig::DigitsValue(const QString& text, int max, QString* shown)
{
    QString digits;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    bool ok = false;
    // toInt fails on an empty text, which then counts as 0 while shown stays empty. The form's
    // position fields hold at most four characters, so their numbers cannot overflow here.
    int value = digits.toInt(&ok, 10);
    if (!ok)
        value = 0;
    if (value > max) {
        *shown = QString::number(max);
        return max;
    }
    *shown = digits;
    return value;
}

// Returns the longest prefix whose weight is within MaxNameWeight. Chinese characters from U+4E00
// to U+9FA5 weigh 3, as many as their bytes in UTF-8; others weigh 1. With 2 left, such a
// character ends the text, even if a Latin letter behind it would still fit.
QString OSDConfig::CutChannelName(const QString& text)
{
    int weight = 0;
    int end = 0;
    for (; end < text.size() && end < MaxNameWeight; ++end) {
        const ushort u = text.at(end).unicode();
        const int w = u >= 0x4E00 && u <= 0x9FA5 ? 3 : 1;
        if (weight + w > MaxNameWeight)
            break;
        weight += w;
    }
    return text.left(end);
}

void OSDConfig::CheckChannelName()
{
    const QString cut = CutChannelName(m_pEditChnName->text());
    // setText moves the cursor to the end, so it is called only after a cut; otherwise typing in
    // the middle of the name would be disturbed.
    if (cut != m_pEditChnName->text())
        m_pEditChnName->setText(cut);
}

void OSDConfig::RetranslateForm()
{
    m_pLabUserName->setText(LanguageTable::text(12));
    m_pLabPassword->setText(LanguageTable::text(13));
    m_pBtnSet->setText(LanguageTable::text(64));
    m_pBtnQuery->setText(LanguageTable::text(138));
    m_pLabChnName->setText(LanguageTable::text(181));
    // The positions of the channel name and of the date, per axis.
    m_pLabX->setText(LanguageTable::text(700));
    m_pLabY->setText(LanguageTable::text(701));
    m_pLabDateX->setText(LanguageTable::text(702));
    m_pLabdateY->setText(LanguageTable::text(703));
    m_pGroupUserInfo->setTitle(LanguageTable::text(46));
    m_pGroupOSDInfo->setTitle(LanguageTable::text(184));
    // Through pairUp the zeros also set the sliders back, so a retranslation discards positions
    // that were typed or read; the channel name is kept.
    for (QLineEdit* e : {m_pEditXvalue, m_pEditYValue, m_pEditDateXvalue, m_pEditdateYValue})
        e->setText(QStringLiteral("0"));
}

QList<QWidget*> OSDConfig::ActionControls() const { return {m_pBtnSet, m_pBtnQuery}; }
QLineEdit* OSDConfig::UserEdit() const { return m_pEditUserName; }
QLineEdit* OSDConfig::PasswordEdit() const { return m_pEditPassword; }
QList<QLabel*> OSDConfig::FormLabels() const
{
    return {m_pLabUserName, m_pLabPassword, m_pLabChnName, m_pLabX, m_pLabY, m_pLabDateX, m_pLabdateY};
}
QList<QLineEdit*> OSDConfig::FormEdits() const
{
    return {m_pEditUserName, m_pEditPassword, m_pEditChnName, m_pEditXvalue, m_pEditYValue, m_pEditDateXvalue,
            m_pEditdateYValue};
}
QList<QGroupBox*> OSDConfig::FormGroups() const { return {m_pGroupUserInfo, m_pGroupOSDInfo}; }

void OSDConfig::DeviceReported(DeviceInfo* device, bool finished)
{
    // Any thread: keep the values of a successful read; the GUI thread fills
    // the form from them (the last report wins).
    if (finished || !device || device->operation.load() != OperationQueryOsd
        || device->status.load() != OsdTask::Queried)
        return;
    {
        std::lock_guard<std::mutex> lock(m_formMutex);
        // Newer answers overwrite older ones until FillForm has run. m_fillQueued stays set while
        // a call is waiting, so ten quick answers can share one FillForm, which shows the last.
        m_queried = {device->osdChannelName.get(), device->osdNamePosition.get(), device->osdDatePosition.get()};
        if (m_fillQueued)
            return;
        m_fillQueued = true;
    }
    // The queued call runs on the thread the page belongs to, and Qt drops it if the page is
    // destroyed first.
    QMetaObject::invokeMethod(this, [this] { FillForm(); }, Qt::QueuedConnection);
}

void OSDConfig::FillForm()
{
    QueriedForm form;
    {
        // Copying the values and clearing the flag under one lock loses no answer: one stored
        // before the copy is shown now, one stored after it finds the flag clear and queues a new
        // call. The widgets are filled outside the lock, so reporting threads do not wait for
        // them.
        std::lock_guard<std::mutex> lock(m_formMutex);
        form = m_queried;
        m_fillQueued = false;
    }
    m_pEditChnName->setText(form.name);
    int x = 0, y = 0;
    // Setting the sliders is enough, since pairUp updates the fields; a position beyond the range
    // stops at its end. A text that positionOf rejects leaves the former position in the form.
    if (positionOf(form.namePos, &x, &y)) {
        m_SldX->setValue(x);
        m_SldY->setValue(y);
    }
    if (positionOf(form.datePos, &x, &y)) {
        m_SldDateX->setValue(x);
        m_SldDateY->setValue(y);
    }
}

void OSDConfig::OnClickQuery()
{
    BatchRequest request;
    request.operation = OperationQueryOsd;
    request.starter = &DeviceInfo::doQueryOsdWork;
    request.prepare = [](DeviceInfo* device, const QString& user, const QString& password) {
        device->setLoginAndStreamParams(user, password, QString(), QString(), QString(), QString(), QString(), 0, 0,
                                        0, 0, 0, 0);
    };
    StartBatch(request);
}

void OSDConfig::OnClickSet()
{
    // Taken once at the press, so the devices of one batch are given the same time even if they
    // are prepared one after another.
    const QDateTime now = QDateTime::currentDateTime();
    // pairUp has already reduced the fields to digits within the slider's range; an empty field
    // reads as 0.
    const int nameX = m_pEditXvalue->text().toInt();
    const int nameY = m_pEditYValue->text().toInt();
    const int dateX = m_pEditDateXvalue->text().toInt();
    const int dateY = m_pEditdateYValue->text().toInt();
    const QString name = m_pEditChnName->text();
    BatchRequest request;
    request.operation = OperationSetOsd;
    request.starter = &DeviceInfo::doSetOsdWork;
    // Refused before any login: the write would fail and the name column
    // would go blank while the device keeps its name.
    request.checkInput = [name] { return name.isEmpty() ? EmptyNameText : InputAccepted; };
    request.prepare = [=](DeviceInfo* device, const QString& user, const QString& password) {
        device->setLoginAndStreamParams(user, password, QString(), QString(), QString(), QString(), QString(), 0, 0,
                                        0, 0, 0, 0);
        device->setOsdParams(nameX, nameY, dateX, dateY, name);
        device->setDateTime(now);
    };
    StartBatch(request);
}
