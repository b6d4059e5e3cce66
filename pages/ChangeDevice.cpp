/*
 * Collects a new name and type, checks them, and starts one batch that writes them to the checked
 * devices. The click handler copies the ticks and texts, and CheckChange judges those copies
 * together with the edition and protocol in VdAppSetting. DeviceBytes turns each text into the
 * bytes that ChangeDeviceTask measures, so the fit is judged on bytes and not on characters. An
 * empty text stands for a field to leave alone, from the click down to the device.
 */
#include "pages/ChangeDevice.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "operations/ChangeDeviceTask.h"
#include "shell/LineEdit.h"
#include "table/DeviceTableKind.h"
#include "table/view/CheckBoxTableView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

OperationPageTraits changeDeviceTraits()
{
    OperationPageTraits t;
    t.kind = ChangeDeviceTable;
    t.pageEvent = ChangeDevice::PageEvent;
    t.listFilterEditions.clear();
    // 42: the session opened and the change is on its way.
    t.progressStatuses = {-1, 0, 4, 42};
    t.columnWidths = {
        {{}, {{2, 100}, {4, 130}, {5, 120}, {6, 120}}, {}},
        {{40}, {{3, 110}}, {}},
    };
    return t;
}

} // namespace

ChangeDevice::ChangeDevice(QWidget* parent) : OperationPage(changeDeviceTraits(), parent)
{
    setupUi();
    initPage(m_pDeviceTableView);
    connect(m_pBtnChange, &QPushButton::clicked, this, &ChangeDevice::OnClickChange);
}

ChangeDevice::~ChangeDevice() = default;

void ChangeDevice::setupUi()
{
    const OperationPageWidgets form = buildForm({"ChangeDevice", {824, 384}, "m_pFrameCtrl", QFrame::StyledPanel,
                                                 QFrame::Raised, "verticalLayout", "horizontalLayout"});
    m_pDeviceTableView = form.table;
    QFrame* frame = form.frame;
    QHBoxLayout* row = form.row;
    // Adds the box to the row at once, as does the edit helper, so the order of the calls is the
    // order on the screen.
    auto check = [frame, row](const char* name) {
        auto* c = new QCheckBox(QStringLiteral("CheckBox"), frame);
        c->setObjectName(QString::fromLatin1(name));
        c->setMinimumSize(20, 25);
        c->setMaximumSize(120, 25);
        row->addWidget(c);
        return c;
    };
    // Takes the base type so that it serves both the login edits with their limit of 16 and the
    // plain edits for name and type, which get no limit here and rely on CheckChange.
    auto edit = [frame, row](QLineEdit* e, const char* name) {
        e->setObjectName(QString::fromLatin1(name));
        e->setFixedSize(80, 25);
        row->addWidget(e);
    };
    m_pLableUserName = form.rowLabel("m_pLableUserName", "TextLabel");
    m_pEditUserName = new LineEdit(frame, 16);
    edit(m_pEditUserName, "m_pEditUserName");
    m_pLablePassWord = form.rowLabel("m_pLablePassWord", "TextLabel");
    m_pEditPassWord = new LineEdit(frame, 16);
    edit(m_pEditPassWord, "m_pEditPassWord");
    m_pEditPassWord->setEchoMode(QLineEdit::Password);
    m_pCheckDeviceName = check("m_pCheckDeviceName");
    m_pEditDeviceName = new QLineEdit(frame);
    edit(m_pEditDeviceName, "m_pEditDeviceName");
    m_pCheckDeviceType = check("m_pCheckDeviceType");
    m_pEditDeviceType = new QLineEdit(frame);
    edit(m_pEditDeviceType, "m_pEditDeviceType");
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pBtnChange = new QPushButton(QStringLiteral("PushButton"), frame);
    m_pBtnChange->setObjectName(QStringLiteral("m_pBtnChange"));
    m_pBtnChange->setFixedSize(72, 25);
    row->addWidget(m_pBtnChange);
}

void ChangeDevice::RetranslateForm()
{
    m_pBtnChange->setText(LanguageTable::text(227));
    m_pLableUserName->setText(LanguageTable::text(12));
    m_pLablePassWord->setText(LanguageTable::text(13));
    m_pCheckDeviceName->setText(LanguageTable::text(60));
    m_pCheckDeviceType->setText(LanguageTable::text(35));
}

QList<QWidget*> ChangeDevice::ActionControls() const
{
    return {m_pBtnChange,      m_pEditPassWord,   m_pEditUserName,   m_pEditDeviceName,
            m_pEditDeviceType, m_pCheckDeviceName, m_pCheckDeviceType};
}
QLineEdit* ChangeDevice::UserEdit() const { return m_pEditUserName; }
QLineEdit* ChangeDevice::PasswordEdit() const { return m_pEditPassWord; }
QList<QLabel*> ChangeDevice::FormLabels() const { return {m_pLableUserName, m_pLablePassWord}; }
QList<QLineEdit*> ChangeDevice::FormEdits() const
{
    return {m_pEditUserName, m_pEditPassWord, m_pEditDeviceName, m_pEditDeviceType};
}

bool ChangeDevice::PageSettingsEvent(QEvent* event)
{
    // The page keeps its texts on a protocol change; the list is the whole LAN list.
    return int(event->type()) == 1017;
}

bool ChangeDevice::DeviceBytes(const QString& text, int edition, QByteArray* bytes)
{
    if (edition == 40) {
        // toLatin1 cannot keep a character above 0xff, so such a text is refused first. For
        // example é (U+00E9) passes as one byte E9, while € (U+20AC) returns false and leaves
        // *bytes as it was.
        for (QChar c : text) {
            if (c.unicode() > 0xff)
                return false;
        }
        *bytes = text.toLatin1();
        return true;
    }
    *bytes = text.toUtf8();
    // This branch refuses nothing; é takes two bytes here, C3 A9, against one in edition 40.
    return true;
}

// The first failed test decides. With only the name ticked and left empty the answer is 104, even
// if the edition and protocol would be refused as well.
int ChangeDevice::CheckChange(bool nameTicked, bool typeTicked, const QString& name, const QString& type,
                              int edition, int protocol)
{
    if (!nameTicked && !typeTicked)
        return NothingTickedText;
    // A ticked field left empty would go out as "keep yours": nothing would
    // change, yet every row would say the change succeeded.
    if ((nameTicked && name.isEmpty()) || (typeTicked && type.isEmpty()))
        return EmptyTickedFieldText;
    // Editions 40 and 42 pass with any protocol, other editions only with protocol 0: edition 41
    // with protocol 1 gives 260.
    if (!(edition == 40 || edition == 42 || protocol == 0))
        return NeedsNewProtocolText;
    // An unticked field becomes an empty byte array, which DeviceBytes accepts in every edition.
    // If the name is refused, the type is not converted any more.
    QByteArray nameBytes, typeBytes;
    if (!DeviceBytes(nameTicked ? name : QString(), edition, &nameBytes)
        || !DeviceBytes(typeTicked ? type : QString(), edition, &typeBytes))
        return UnwritableCharacterText;
    // The result goes back unchanged, so fitRefusal has to answer with the accepting value when
    // both byte strings fit.
    return ChangeDeviceTask::fitRefusal(nameBytes, typeBytes);
}

void ChangeDevice::OnClickChange()
{
    const bool nameTicked = m_pCheckDeviceName->isChecked();
    const bool typeTicked = m_pCheckDeviceType->isChecked();
    // An unticked field goes out empty, so the device keeps its value.
    const QString name = nameTicked ? m_pEditDeviceName->text() : QString();
    const QString type = typeTicked ? m_pEditDeviceType->text() : QString();
    BatchRequest request;
    request.operation = OperationChangeDevice;
    request.starter = &DeviceInfo::doChangeDeviceWork;
    // Ticks and texts are copied, but the settings are read when the check runs. CheckChange is
    // static, so the callback does not depend on the page.
    request.checkInput = [=] {
        const VdAppSetting* settings = VdAppSetting::GetInstance();
        return CheckChange(nameTicked, typeTicked, name, type, settings->edition, settings->protocol);
    };
    request.prepare = [name, type](DeviceInfo* device, const QString& user, const QString& password) {
        device->setChangeDeviceParams(user, password, name, type);
    };
    StartBatch(request);
}
