/*
 * Exports the configuration of one device to a file, or imports one file into the checked devices.
 * Each click fills a BatchRequest with an operation, the DeviceInfo method that does the work, an
 * input check and a prepare step, and hands it to StartBatch(). The input check can refuse the
 * batch; the prepare step puts the credentials, the encode choice and, for an import, the file
 * path on a device. The import asks for its file in the input check, while the export's save
 * dialog is installed in the constructor and reached through DevicePageContracts.
 */
#include "pages/ImportExportFrame.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DeviceStatus.h"
#include "operations/ConfigTransferTask.h"
#include "pages/DevicePageContracts.h"
#include "shell/LineEdit.h"
#include "app/ComboWidth.h"
#include "table/CheckBoxTableModel.h"
#include "table/DeviceTableKind.h"
#include "table/view/CheckBoxTableView.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <memory>
#include <mutex>

namespace {

// In this edition the form has its own field for the parameter password; elsewhere
// sealedPassword() falls back to the login password.
constexpr int kParamPasswordEdition = 59;

OperationPageTraits importExportTraits()
{
    OperationPageTraits t;
    t.kind = ImportExportTable;
    t.pageEvent = ImportExportFrame::PageEvent;
    t.progressStatuses = {-1, 0, 4};
    t.columnWidths = {
        {{}, {{2, 100}, {4, 130}, {5, 150}}, {}},
        {{45}, {{4, 165}}, {}},
        {{34, 53}, {{2, 540}, {11, 80}}, {}},
        {{60}, {{5, 220}}, {}},
        {{57}, {}, {2}},
    };
    return t;
}

std::mutex chooserMutex;
ImportExportFrame::OpenFileChooser& chooserSlot()
{
    static ImportExportFrame::OpenFileChooser chooser;
    return chooser;
}

// Copies the installed chooser under the lock and calls it afterwards, so an open dialog does not
// hold the mutex. Without a chooser, Qt's file dialog opens in the current directory; cancelling
// it gives an empty string.
QString chooseOpenFile(const QString& title, const QString& filter)
{
    ImportExportFrame::OpenFileChooser chooser;
    {
        std::lock_guard<std::mutex> lock(chooserMutex);
        chooser = chooserSlot();
    }
    if (chooser)
        return chooser(title, filter);
    return QFileDialog::getOpenFileName(nullptr, title, QDir::currentPath(), filter);
}

} // namespace

void ImportExportFrame::setOpenFileChooser(OpenFileChooser chooser)
{
    std::lock_guard<std::mutex> lock(chooserMutex);
    chooserSlot() = std::move(chooser);
}

ImportExportFrame::ImportExportFrame(QWidget* parent) : OperationPage(importExportTraits(), parent)
{
    setupUi();
    initPage(m_pDeviceTableView);
    // The label and the edit are created in every edition and only hidden here, so
    // RetranslateForm() can use the label without a null check.
    const bool paramPassword = VdAppSetting::GetInstance()->edition == kParamPasswordEdition;
    m_pLabelParamPassword->setVisible(paramPassword);
    m_pEditParamPassword->setVisible(paramPassword);
    m_pComEncode->setMinimumHeight(25);
    m_pComEncode->setMaximumHeight(25);
    connect(m_pBtnExport, &QPushButton::clicked, this, &ImportExportFrame::OnClickExport);
    connect(m_pBtnImport, &QPushButton::clicked, this, &ImportExportFrame::OnClickImport);
    // The export's save dialog, opened on the GUI thread once the device has answered.
    DevicePageContracts::setSaveFileChooser([](const QString& title, const QString& proposed, const QString& filter) {
        // Captures no page and gives the dialog no parent, because the chooser is shared by the
        // whole program and can outlive this page. The proposed name is placed in the current
        // directory; an absolute path would be kept as it is.
        return QFileDialog::getSaveFileName(nullptr, title, QDir::current().filePath(proposed), filter);
    });
}

ImportExportFrame::~ImportExportFrame() = default;

void ImportExportFrame::setupUi()
{
    const OperationPageWidgets form = buildForm({"ImportExportFrame", {824, 384}, "UpgradeFrameBottom",
                                                 QFrame::NoFrame, QFrame::Plain, "verticalLayout", "horizontalLayout",
                                                 6});
    m_pDeviceTableView = form.table;
    QFrame* frame = form.frame;
    QHBoxLayout* row = form.row;
    auto label = [&form](const char* name, const char* text, Qt::Alignment align) {
        QLabel* l = form.rowLabel(name, text);
        l->setAlignment(align | Qt::AlignVCenter);
        return l;
    };
    auto edit = [frame, row](const char* name, bool password) {
        auto* e = new LineEdit(frame, 16);
        e->setObjectName(QString::fromLatin1(name));
        e->setFixedSize(80, 25);
        if (password)
            e->setEchoMode(QLineEdit::Password);
        row->addWidget(e);
        return e;
    };
    m_pLabelUserName = label("m_pLabelUserName", "UserName", Qt::AlignRight);
    m_pEditUserName = edit("m_pEditUserName", false);
    m_pLabelPassword = label("m_pLabelPassword", "Password", Qt::AlignLeft);
    m_pEditPassword = edit("m_pEditPassword", true);
    m_pLabelParamPassword = label("m_pLabelParamPassword", "ParamPassword", Qt::AlignLeft);
    m_pEditParamPassword = new QLineEdit(frame);
    m_pEditParamPassword->setObjectName(QStringLiteral("m_pEditParamPassword"));
    m_pEditParamPassword->setFixedSize(80, 25);
    m_pEditParamPassword->setEchoMode(QLineEdit::Password);
    row->addWidget(m_pEditParamPassword);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pLabelEncode = label("m_pLabelEncode", "Encode", Qt::AlignRight);
    m_pComEncode = new QComboBox(frame);
    m_pComEncode->setObjectName(QStringLiteral("m_pComEncode"));
    m_pComEncode->setMinimumSize(80, 25);
    m_pComEncode->setMaximumSize(120, 25);
    row->addWidget(m_pComEncode);
    m_pBtnExport = new QPushButton(QStringLiteral("Export"), frame);
    m_pBtnExport->setObjectName(QStringLiteral("m_pBtnExport"));
    m_pBtnExport->setMinimumSize(72, 25);
    row->addWidget(m_pBtnExport);
    m_pBtnImport = new QPushButton(QStringLiteral("Import"), frame);
    m_pBtnImport->setObjectName(QStringLiteral("m_pBtnImport"));
    m_pBtnImport->setMinimumSize(72, 25);
    row->addWidget(m_pBtnImport);
}

void ImportExportFrame::RetranslateForm()
{
    m_pBtnExport->setText(LanguageTable::text(113));
    m_pBtnImport->setText(LanguageTable::text(114));
    m_pLabelUserName->setText(LanguageTable::text(12));
    m_pLabelPassword->setText(LanguageTable::text(13));
    m_pLabelParamPassword->setText(LanguageTable::text(332));
    m_pLabelEncode->setText(LanguageTable::text(280));
    // A language change brings the encode choice back to its default.
    m_pComEncode->clear();
    // The order of the items carries meaning: both click handlers read index 1 as encode.
    m_pComEncode->addItem(LanguageTable::text(281));
    m_pComEncode->addItem(LanguageTable::text(282));
    m_pComEncode->setCurrentIndex(1);
    fitComboWidth(m_pComEncode);
}

QList<QWidget*> ImportExportFrame::ActionControls() const { return {m_pBtnExport, m_pBtnImport}; }
QLineEdit* ImportExportFrame::UserEdit() const { return m_pEditUserName; }
QLineEdit* ImportExportFrame::PasswordEdit() const { return m_pEditPassword; }
QList<QLabel*> ImportExportFrame::FormLabels() const
{
    QList<QLabel*> labels{m_pLabelUserName, m_pLabelPassword, m_pLabelEncode};
    if (VdAppSetting::GetInstance()->edition == kParamPasswordEdition)
        labels.append(m_pLabelParamPassword);
    return labels;
}
QList<QLineEdit*> ImportExportFrame::FormEdits() const { return {m_pEditUserName, m_pEditPassword}; }
QList<QComboBox*> ImportExportFrame::FormCombos() const { return {m_pComEncode}; }

QString ImportExportFrame::sealedPassword(const QString& password) const
{
    // In edition 59 the field's text is used even when it is empty; the login password does not
    // step in.
    return VdAppSetting::GetInstance()->edition == kParamPasswordEdition ? m_pEditParamPassword->text() : password;
}

void ImportExportFrame::OnClickExport()
{
    // Taken at the click and captured by value, so changing the combo box later does not affect
    // this batch.
    const bool encode = m_pComEncode->currentIndex() == 1;
    BatchRequest request;
    request.operation = OperationExportConfig;
    request.starter = &DeviceInfo::doExportWork;
    request.checkInput = [this] {
        QList<DeviceInfo*> checked;
        model()->getCheckedDevices(checked);
        // An export takes one device at a time, so the loop below stores the status of at most
        // one. An empty selection passes this test, which only looks for too many.
        if (checked.size() > 1)
            return OneDeviceText;
        // A cancelled save dialog puts the row back as it is now.
        for (DeviceInfo* device : checked)
            device->statusBeforeExport.store(device->familyStatusAt(DeviceStatusTable::SlotImportExport));
        return int(InputAccepted);
    };
    request.prepare = [this, encode](DeviceInfo* device, const QString& user, const QString& password) {
        device->setLoginAndStreamParams(user, password, sealedPassword(password), QString(), QString(), QString(),
                                        QString(), 0, 0, 0, 0, 0, 0);
        device->encodeConfig = encode;
    };
    StartBatch(request);
}

void ImportExportFrame::OnClickImport()
{
    const bool encode = m_pComEncode->currentIndex() == 1;
    // Asked for once the checked devices and the credentials have passed the
    // checks every page makes first.
    const auto path = std::make_shared<QString>();
    BatchRequest request;
    request.operation = OperationImportConfig;
    request.starter = &DeviceInfo::doImportWork;
    // Nothing is sent of a file no device could take.
    request.checkInput = [this, path] {
        *path = chooseOpenFile(LanguageTable::text(115), QStringLiteral("Export File (*.txt *.bin)"));
        const QFileInfo info(*path);
        // A cancelled dialog or a name that is no regular file ends in the silent refusal. The
        // test comes before the size, since QFileInfo reports 0 for a missing file and that would
        // read as an empty one.
        if (path->isEmpty() || !info.isFile())
            return int(SilentRefusal);
        if (info.size() == 0)
            return EmptyFileText;
        const qint64 limit = ConfigTransferTask::maxImportBytes();
        // A file of exactly limit bytes is accepted, one byte more is refused.
        if (info.size() <= limit)
            return InputAccepted;
        // The message needs the limit as an argument, which a returned text number cannot carry,
        // so it is shown here and the refusal that follows is the silent one.
        ShowMessage(FileTooLargeText, QString::number(limit));
        return int(SilentRefusal);
    };
    // Both lambdas share one string through path: the input check stores the chosen name and this
    // step reads it, so the check has to run first. A plain string captured by value would still
    // be empty here.
    request.prepare = [this, encode, path](DeviceInfo* device, const QString& user, const QString& password) {
        device->setLoginAndStreamParams(user, password, sealedPassword(password), QString(), QString(), QString(),
                                        QString(), 0, 0, 0, 0, 0, 0);
        device->importPath = *path;
        device->encodeConfig = encode;
    };
    StartBatch(request);
}
