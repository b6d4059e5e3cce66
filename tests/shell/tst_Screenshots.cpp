// Renders the main window, an about window and a message box for a few
// editions, as a user would see them, and checks each picture is a real
// rendering. With KT_SCREENSHOT_DIR set it also writes them as PNG files
// (scripts/screenshots.sh runs it under Xvfb for that).
#include "app/AppFont.h"
#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "discovery/SearchFrame.h"
#include "operations/DeviceOperations.h"
#include "pages/ChangeDevice.h"
#include <QCheckBox>
#include <QLineEdit>
#include "discovery/ExtranetsearchFrame.h"
#include "pages/DevicePageContracts.h"
#include "pages/ImportExportFrame.h"
#include "pages/ExportExcel.h"
#include "support/SettingsOverride.h"
#include "pages/ChangePassword.h"
#include "pages/DeveloperPage.h"
#include "pages/OSDConfig.h"
#include "pages/StreamConfigFrame.h"
#include "pages/DeviceInfoFrame.h"
#include "pages/FactoryFieldRules.h"
#include "pages/DefaultSelection.h"
#include "pages/InitialDevice.h"
#include "pages/RecoveryDevice.h"
#include "pages/RebootDevice.h"
#include <QTemporaryDir>
#include "upgrade/UpgradeManager.h"
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "device/DeviceStatus.h"
#include "pages/UpgradeFrame.h"
#include "pages/AutoUpgrade.h"
#include "pages/VideoFormatFrame.h"
#include "platform/devicelibs/KtSDKWrapper.h"
#include "upgrade/VideoFormatDeviceInfo.h"
#include "operations/AutoUpgradeTask.h"
#include "table/DeviceTableKind.h"
#include "table/TableColumnSets.h"
#include "shell/LineEdit.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtOnvifs.h"
#include "support/LibSim.h"
#include "support/TestWait.h"
#include "table/CheckBoxTableModel.h"
#include "table/view/CheckBoxTableView.h"
#include "pages/PageRegistration.h"
#include "pages/login/DeviceConfig.h"
#include "pages/login/InitPwdBox.h"
#include "pages/login/LoginFrame.h"
#include "shell/AboutWindow.h"
#include "shell/BaseDialog.h"
#include "shell/MainFrame.h"
#include "shell/ToolBarFrame.h"
#include "shell/VdMessageBox.h"
#include "ShellTestUtil.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The int parameter is the edition and exists only in TEST_P tests. The TEST_F tests share the
// fixture, must not call GetParam(), and set their edition themselves.
class Screenshots : public ::testing::TestWithParam<int>
{
protected:
    static void SetUpTestSuite()
    {
        QFile sheet(QStringLiteral(":/qss/Resource/Tarnwick.qss"));
        // If the resource cannot be opened, the tests go on without a style sheet.
        if (sheet.open(QIODevice::ReadOnly | QIODevice::Text))
            qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
        const QString language = QStringLiteral(KT_BINARY_DIR "/Language/ENU.xml");
        // Without the generated language file no table is created here, which is why a text may be
        // empty and the message box test below has a fallback sentence.
        if (QFile::exists(language))
            LanguageTable::create(language);
        VdAppSetting::GetInstance()->version = QStringLiteral("1.0.0.1");
    }
    // The style sheet belongs to the application object, which other suites in the same process
    // share.
    static void TearDownTestSuite() { qApp->setStyleSheet(QString()); }
    // The searches' devices are this test's: they go before the next test.
    void TearDown() override
    {
        // Each test destroys its main window before its body ends, so no page is showing these
        // lists when they are emptied.
        DeviceInfoMng::GetInstance()->replaceLanList({});
        DeviceInfoMng::GetInstance()->replaceExtranetList({});
        // Objects queued with deleteLater() are normally freed only when control returns to an
        // event loop. Delivering the deferred deletions here frees them before the next test
        // starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The program's main window with the program's pages, shown at a size that fits the screenshots.
    static std::unique_ptr<MainFrame> openMainWindow()
    {
        PageCatalog& catalog = PageCatalog::Default();
        // The pages are registered before the frame is built, because the frame receives the
        // catalog in its constructor.
        RegisterPages(catalog);
        auto frame = std::make_unique<MainFrame>(nullptr, catalog);
        frame->setWindowTitle(LanguageTable::text(0));
        frame->resize(1500, 860);
        frame->show();
        return frame;
    }

    // The search page once its first round is in (null if none finishes within 15 s).
    static SearchFrame* firstSearchRound(MainFrame& frame)
    {
        // The cast gives null if the page is absent or of another type, so callers have one null
        // check for that and for the timeout.
        auto* search = dynamic_cast<SearchFrame*>(frame.Page(PageSearch));
        if (!search || !testutil::waitFor([&] { return search->finishedRounds() > 0; }, 15000))
            return nullptr;
        return search;
    }

    // Checks the picture and writes it when asked to.
    static void keep(const QImage& image, const QString& name)
    {
        // A failed ASSERT leaves only this function; the calling test carries on with its next
        // picture.
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        // Every fourth pixel in both directions is sampled, which is enough to tell a drawn window
        // from an empty one. A 1500 by 860 picture gives 375 * 215 = 80625 samples, and these must
        // hold at least four different colours.
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4)
                colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 3) << name.toStdString() << " looks blank";
        // The checks above run in every case; the variable only decides whether a file is written
        // too.
        const QString dir = qEnvironmentVariable("KT_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        // Creates missing parent directories as well, and does nothing harmful if the directory
        // exists.
        QDir().mkpath(dir);
        EXPECT_TRUE(image.save(QDir(dir).filePath(name + QStringLiteral(".png"))));
    }
};

TEST_P(Screenshots, MainWindowAboutWindowAndMessageBox)
{
    const int edition = GetParam();
    shelltest::EditionScope scope(edition);
    // Set before any window is created, so that all widgets are laid out with the edition's font.
    QApplication::setFont(AppFont(edition).font());
    const QString suffix = QStringLiteral("_edition%1").arg(edition);

    PageCatalog& catalog = PageCatalog::Default();
    RegisterPages(catalog); // the same pages as the program
    auto frame = std::make_unique<MainFrame>(nullptr, catalog);
    frame->setWindowTitle(LanguageTable::text(0));
    frame->show();
    // The offscreen platform may never report a window as exposed, so there the test goes on
    // regardless. On a real display an unexposed window stops it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()) || qEnvironmentVariable("QT_QPA_PLATFORM") == "offscreen");
    QTest::qWait(100);
    const QImage window = frame->grab().toImage();
    // grab() renders in device pixels while size() is in logical ones: at a ratio of 2, a window
    // of 1000 by 600 gives a picture of 2000 by 1200.
    EXPECT_EQ(window.size(), frame->size() * frame->devicePixelRatioF());
    keep(window, QStringLiteral("main_window") + suffix);

    {
        // The block destroys the about window before the message box opens over the same frame.
        const auto about = AboutWindow::Create(frame.get());
        about->show();
        QTest::qWait(50);
        keep(about->grab().toImage(), QStringLiteral("about") + suffix);
    }
    {
        auto* box = new VdMessageBox(LanguageTable::text(51).isEmpty() ? QStringLiteral("No device is checked.")
                                                                       : LanguageTable::text(51),
                                     frame.get(), VdMessageBox::ButtonOk, VdMessageBox::IconWarning);
        BaseDialog dialog(box, LanguageTable::text(6), frame.get());
        // show() is used, not exec(), which would block here until someone answered.
        dialog.show();
        QTest::qWait(50);
        keep(dialog.grab().toImage(), QStringLiteral("message_box") + suffix);
    }
    frame->hide();
}

// Each value gives one run of the test above, with its own file names, such as
// main_window_edition20.
INSTANTIATE_TEST_SUITE_P(Editions, Screenshots, ::testing::Values(0, 20, 57));

// The search page as the program shows it at start: the simulated devices
// listed, then a row clicked so the modify-network panel is open.
TEST_F(Screenshots, SearchPageWithSimulatedDevices)
{
    testutil::LibSim sim(20); // its searches go to its loopback group only
    ASSERT_TRUE(sim.start());
    // These three calls come before the main window, whose search page starts its rounds on its
    // own. The release calls at the end run in the opposite order.
    KtNetInit();
    KtNetSetEncryption(1);
    KtOnvifInit();
    shelltest::EditionScope scope(0);
    QApplication::setFont(AppFont(0).font());
    VdAppSetting::GetInstance()->SetAppClosing(false); // an earlier main window's tool bar set it

    auto frame = openMainWindow();
    auto* page = dynamic_cast<SearchFrame*>(frame->Page(PageSearch));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(testutil::waitFor([&] { return page->finishedRounds() > 0; }, 15000));
    // The first round has to find every simulated device, so this number must match the count
    // given to the simulator above.
    EXPECT_EQ(page->currentModel()->rowCount(), 20);
    QTest::qWait(100);
    keep(frame->grab().toImage(), QStringLiteral("search_page_edition0"));

    // Calls the click handler directly with an index of the view's own model (third row, third
    // column), so the test does not depend on where the row is drawn.
    page->onClickTableView(page->currentView()->model()->index(2, 2));
    QTest::qWait(100);
    EXPECT_TRUE(page->isPanelShown());
    keep(frame->grab().toImage(), QStringLiteral("search_page_panel_edition0"));
    // The window goes before the libraries are released, so that no page is left to use them. The
    // closing flag is then cleared again, because destroying a main window leaves it set for the
    // next test.
    frame.reset();
    VdAppSetting::GetInstance()->SetAppClosing(false);
    KtOnvifRelease();
    KtNetRelease();
}

// The change-password and reboot pages after a batch on the demo devices:
// the factory-new ones refuse the login, the others succeed.
TEST_F(Screenshots, BatchPagesAfterABatchOnTheDemoDevices)
{
    testutil::LibSim sim(20, {"--demo", "--password", "admin123"}); // the fields below use admin123
    ASSERT_TRUE(sim.start());
    KtNetInit();
    KtNetSetEncryption(1);
    KtOnvifInit();
    // Installs the device operations before any page starts a batch.
    DeviceOperations::installAll();
    shelltest::EditionScope scope(0);
    QApplication::setFont(AppFont(0).font());
    VdAppSetting::GetInstance()->SetAppClosing(false);

    auto frame = openMainWindow();
    SearchFrame* search = firstSearchRound(*frame);
    ASSERT_NE(search, nullptr) << "no search round finished";

    // Runs one page as a user would: switch to its tab, check all rows, press the button, wait for
    // the batch to end and take the picture. The credentials and other fields must be filled in
    // before the call.
    auto runBatch = [&](QPushButton* tab, OperationPage* page, QPushButton* button, const QString& name) {
        tab->click(); // as the user switches pages
        EXPECT_TRUE(page->isVisible());
        // Checking the head box takes two calls, one for the header's delegate and one for the
        // model with the rows.
        page->tableView()->updateHeadCheckStateToDelgate(Qt::Checked);
        page->tableView()->updateHeadCheckStateToModel(Qt::Checked);
        button->click();
        // Inside the lambda a failed ASSERT returns from the lambda only. A batch that runs past
        // 30 seconds is reported as a failure, and the remaining pages are still tried.
        ASSERT_TRUE(testutil::waitFor([&] { return !page->isBatchRunning(); }, 30000));
        // Leaves time for the last row updates to be painted before the grab.
        QTest::qWait(200);
        keep(frame->grab().toImage(), name);
    };
    // Device identity: name and type, developer switches, then factory
    // information and PTZ defaults from the information page (its operations
    // speak the device library, so that batch runs on protocol 1).
    auto* change = dynamic_cast<ChangeDevice*>(frame->Page(PageChangeDevice));
    ASSERT_NE(change, nullptr);
    change->m_pEditUserName->setText(QStringLiteral("admin"));
    change->m_pEditPassWord->setText(QStringLiteral("admin123"));
    // Only the name is ticked for change, so the new text below is the value this batch is about.
    change->m_pCheckDeviceName->setChecked(true);
    change->m_pEditDeviceName->setText(QStringLiteral("Lobby"));
    runBatch(frame->ToolBar()->m_pBtnChangeDevice, change, change->m_pBtnChange,
             QStringLiteral("change_device_page_edition0"));
    auto* developer = dynamic_cast<DeveloperPage*>(frame->Page(PageDeveloper));
    ASSERT_NE(developer, nullptr);
    developer->m_pEditUsername->setText(QStringLiteral("admin"));
    developer->m_pEditPassword->setText(QStringLiteral("admin123"));
    // This batch and the stream and OSD ones press the query button, so they read from the
    // devices.
    runBatch(frame->ToolBar()->m_pBtnDeveloper, developer, developer->m_pBtnQuery,
             QStringLiteral("developer_page_edition0"));
    // Picture settings: the stream and OSD of the single-channel cameras read.
    auto* stream = dynamic_cast<StreamConfigFrame*>(frame->Page(PageStreamConfig));
    ASSERT_NE(stream, nullptr);
    stream->m_pEditUserName->setText(QStringLiteral("admin"));
    stream->m_pEditPassword->setText(QStringLiteral("admin123"));
    runBatch(frame->ToolBar()->m_pBtnStreamConfig, stream, stream->m_pBtnQuery,
             QStringLiteral("stream_page_edition0"));
    auto* osd = dynamic_cast<OSDConfig*>(frame->Page(PageOSDConfig));
    ASSERT_NE(osd, nullptr);
    osd->m_pEditUserName->setText(QStringLiteral("admin"));
    osd->m_pEditPassword->setText(QStringLiteral("admin123"));
    runBatch(frame->ToolBar()->m_pBtnOSDConfig, osd, osd->m_pBtnQuery, QStringLiteral("osd_page_edition0"));
    auto* information = dynamic_cast<DeviceInfoFrame*>(frame->Page(PageDeviceInfo));
    ASSERT_NE(information, nullptr);
    {
        // The protocol is a global setting; it is kept here and put back at the end of the block,
        // because the password and reboot batches that follow rely on the earlier value.
        const int protocol = VdAppSetting::GetInstance()->protocol;
        VdAppSetting::GetInstance()->protocol = 1;
        information->Retranslate(); // as on event 1017: the port label follows the protocol
        information->m_pEditUser->setText(QStringLiteral("admin"));
        information->m_pEditPassword->setText(QStringLiteral("admin123"));
        // Ticks the device type and clears every other factory field, whatever the page had ticked
        // by itself, so the batch covers that one field.
        for (int i = 0; i < FactoryFieldRules::FieldCount; ++i)
            information->m_factoryChecks[i]->setChecked(i == FactoryFieldRules::DeviceType);
        information->m_factoryEdits[FactoryFieldRules::DeviceType]->setText(QStringLiteral("SIM-CAM"));
        runBatch(frame->ToolBar()->m_pBtnDeviceInfo, information, information->m_pBtnSet,
                 QStringLiteral("device_information_page_edition0"));
        VdAppSetting::GetInstance()->protocol = protocol;
        information->Retranslate();
    }

    // This batch has to come after all those that log in with admin123, because it replaces that
    // password on the devices.
    auto* password = dynamic_cast<ChangePassword*>(frame->Page(PageChangePassword));
    ASSERT_NE(password, nullptr);
    password->m_pEditUserName->setText(QStringLiteral("admin"));
    password->m_pEditPassword->setText(QStringLiteral("admin123"));
    // New password and confirmation must be equal; the reboot page below logs in with this same
    // text.
    password->m_pEditNewPWD->setText(QStringLiteral("Demo2pass"));
    password->m_pEditConfirmPWD->setText(QStringLiteral("Demo2pass"));
    runBatch(frame->ToolBar()->m_pBtnChangePassword, password, password->m_pBtnModify,
             QStringLiteral("change_password_page_edition0"));

    // Reboot is the last batch, since devices that are restarting could not answer another page.
    auto* reboot = dynamic_cast<RebootDevice*>(frame->Page(PageReboot));
    ASSERT_NE(reboot, nullptr);
    reboot->m_pEditUser->setText(QStringLiteral("admin"));
    reboot->m_pEditPwd->setText(QStringLiteral("Demo2pass"));
    runBatch(frame->ToolBar()->m_pBtnReboot, reboot, reboot->m_pBtnReboot, QStringLiteral("reboot_page_edition0"));
    frame.reset();
    VdAppSetting::GetInstance()->SetAppClosing(false);
    KtOnvifRelease();
    KtNetRelease();
}

// A window with a dialog open over it, as the screen shows them.
QImage withDialog(QWidget* window, QWidget* dialog)
{
    // grab() renders one widget and its children, not a separate top-level dialog, so the dialog
    // is grabbed on its own and painted over the window's picture.
    QImage image = window->grab().toImage();
    QPainter painter(&image);
    // The dialog's offset inside the window: with the window at (100,50) and the dialog at
    // (400,300) on the screen, it is drawn at (300,250).
    const QPoint at = dialog->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0));
    painter.drawImage(at, dialog->grab().toImage());
    return image;
}

// The initialise page before and after activating the demo's factory-new
// devices; the factory-restore page with its group dialog open, and the
// question asked before a factory reset.
TEST_F(Screenshots, InitialiseAndRestorePagesOnTheDemoDevices)
{
    testutil::LibSim sim(20, {"--demo"});
    ASSERT_TRUE(sim.start());
    KtNetInit();
    KtNetSetEncryption(1);
    KtOnvifInit();
    DeviceOperations::installAll();
    shelltest::EditionScope scope(0);
    // Set explicitly, because the setting is shared by the whole process and another test may have
    // left a different protocol.
    VdAppSetting::GetInstance()->protocol = 0;
    QApplication::setFont(AppFont(0).font());
    VdAppSetting::GetInstance()->SetAppClosing(false);

    auto frame = openMainWindow();
    SearchFrame* search = firstSearchRound(*frame);
    ASSERT_NE(search, nullptr) << "no search round finished";

    auto* initial = dynamic_cast<InitialDevice*>(frame->Page(PageInitialDevice));
    ASSERT_NE(initial, nullptr);
    frame->ToolBar()->m_pBtnInitialDevice->click();
    EXPECT_TRUE(initial->isVisible());
    // Without a factory-new device the page would be empty, and the batch below would have nothing
    // to activate.
    EXPECT_GT(initial->model()->rowCount(), 0) << "the demo has factory-new devices";
    initial->tableView()->updateHeadCheckStateToDelgate(Qt::Checked);
    initial->tableView()->updateHeadCheckStateToModel(Qt::Checked);
    initial->m_pEditPwd->setText(QStringLiteral("Demo2026pw"));
    initial->m_pEditConfirmPwd->setText(QStringLiteral("Demo2026pw"));
    QTest::qWait(100);
    keep(frame->grab().toImage(), QStringLiteral("initialise_page_before_edition0"));
    // The picture above has to be taken before this click, since the batch changes the rows it
    // shows.
    initial->m_pBtnInitialized->click();
    ASSERT_TRUE(testutil::waitFor([&] { return !initial->isBatchRunning(); }, 30000));
    QTest::qWait(200);
    keep(frame->grab().toImage(), QStringLiteral("initialise_page_after_edition0"));

    auto* recovery = dynamic_cast<RecoveryDevice*>(frame->Page(PageRecovery));
    ASSERT_NE(recovery, nullptr);
    frame->ToolBar()->m_pBtnRecovery->click();
    EXPECT_TRUE(recovery->isVisible());
    recovery->tableView()->updateHeadCheckStateToDelgate(Qt::Checked);
    recovery->tableView()->updateHeadCheckStateToModel(Qt::Checked);
    recovery->m_pEditUserName->setText(QStringLiteral("admin"));
    recovery->m_pEditPassword->setText(QStringLiteral("admin123"));
    {
        DefaultSelection dialog(recovery, 1);
        // click() is used instead of setChecked() because it also emits clicked(), so the dialog's
        // handlers react as they would to a user.
        dialog.m_cHttpChannel->click();
        dialog.m_cHttpNetwork->click();
        dialog.m_rExceptNetwork->click();
        dialog.show();
        QTest::qWait(200);
        keep(withDialog(frame.get(), &dialog), QStringLiteral("restore_page_group_dialog_edition0"));
    }
    {
        // The device kind is switched only after the first dialog's picture. This second dialog is
        // opened with 2 instead of 1 and is shown over the page with the new choice.
        recovery->m_pComDevType->setCurrentIndex(1);
        DefaultSelection kinds(recovery, 2);
        kinds.show();
        QTest::qWait(200);
        keep(withDialog(frame.get(), &kinds), QStringLiteral("restore_page_reset_kind_dialog_edition0"));
    }
    {
        auto* box = new VdMessageBox(LanguageTable::text(RecoveryDevice::ResetQuestionText), recovery,
                                     VdMessageBox::ButtonOkCancel, VdMessageBox::IconWarning);
        BaseDialog question(box, LanguageTable::text(6), recovery);
        // The question is only shown and hidden again. Nobody presses OK, so no reset starts from
        // it.
        question.show();
        QTest::qWait(200);
        keep(withDialog(frame.get(), &question), QStringLiteral("factory_reset_question_edition0"));
        question.hide();
        delete box;
    }
    frame.reset();
    VdAppSetting::GetInstance()->SetAppClosing(false);
    KtOnvifRelease();
    KtNetRelease();
}

// The login page reached by a double-click in the search table, logged in to
// a simulated device, with the configuration window on each of its pages;
// and the first-password dialog.
TEST_F(Screenshots, LoginPageAndConfigurationWindow)
{
    testutil::LibSim sim(4);
    ASSERT_TRUE(sim.start());
    KtNetInit();
    KtNetSetEncryption(1);
    KtOnvifInit();
    shelltest::EditionScope scope(0);
    QApplication::setFont(AppFont(0).font());
    VdAppSetting::GetInstance()->SetAppClosing(false);

    auto frame = openMainWindow();
    auto* search = dynamic_cast<SearchFrame*>(frame->Page(PageSearch));
    auto* login = dynamic_cast<LoginFrame*>(frame->Page(PageLogin));
    ASSERT_NE(search, nullptr);
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(testutil::waitFor([&] { return search->finishedRounds() > 0; }, 15000));
    // The test uses the row with index 1, so at least two devices must have been found.
    ASSERT_GT(search->currentModel()->rowCount(), 1);

    // The double-click reaches the login page and fills it.
    const QModelIndex row = search->currentView()->model()->index(1, 2);
    // The row is made current first, as a real double-click would do. Emitting the signal directly
    // avoids working out screen coordinates.
    search->currentView()->setCurrentIndex(row);
    Q_EMIT search->currentView()->doubleClicked(row);
    // The page switch happens during the emit, so it can be checked without waiting.
    ASSERT_EQ(frame->CurrentPageIndex(), int(PageLogin));
    EXPECT_FALSE(login->IpEdit()->text().isEmpty());
    login->PasswordEdit()->setText(QStringLiteral("admin123"));
    login->LoginButton()->click();
    // Being connected is not enough for a useful picture: the configuration window must also be
    // enabled and must have finished its own requests.
    ASSERT_TRUE(testutil::waitFor(
        [&] { return login->Session().status() == VdDevice::Connected && login->Config()->isEnabled()
                  && !login->Config()->IsBusy(); },
        10000));
    // Indexed directly by the page constants, so the names must stay in the order of the pages
    // from RebootPage to DefaultPage.
    const char* names[] = {"login_page_reboot", "login_page_user", "login_page_default"};
    for (int page = DeviceConfig::RebootPage; page <= DeviceConfig::DefaultPage; ++page) {
        login->Config()->TabButton(page)->click();
        QTest::qWait(100);
        keep(frame->grab().toImage(), QString::fromLatin1(names[page]));
    }

    {
        // The first-password box is shown by itself, without a device and without exec(), so only
        // its look is covered here.
        BaseDialog dialog(new InitPwdBox, LanguageTable::text(153));
        dialog.show();
        QTest::qWait(100);
        keep(dialog.grab().toImage(), QStringLiteral("first_password_dialog"));
    }

    frame.reset();
    VdAppSetting::GetInstance()->SetAppClosing(false);
    KtOnvifRelease();
    KtNetRelease();
}

// The upgrade page on the demo devices: during a batch (progress and the
// reboot countdown in the rows) and after it (the verdicts). The manager's
// clock is scaled so the batch ends within seconds.
TEST_F(Screenshots, UpgradePageDuringAndAfterABatch)
{
    // The uploads are slowed to 131072 bytes a second. The package written below holds 524288
    // bytes after its short header, so one upload takes about four seconds, long enough to be
    // caught in a picture.
    testutil::LibSim sim(20, {"--demo", "--password", "admin123"}); // the fields below use admin123
    ASSERT_TRUE(sim.start());
    // A slow flash, so the picture during the batch catches the uploads.
    for (std::size_t i = 0; i < sim.count(); ++i)
        sim.sim().patch(sim.address(i), std::string(R"({"lib":{"upgradeIngestBytesPerSec":131072,"rebootMs":500}})"));
    KtNetInit();
    KtNetSetEncryption(1);
    KtOnvifInit();
    shelltest::EditionScope scope(0);
    // Kept so that the shared setting can be put back at the end.
    const int protocol = VdAppSetting::GetInstance()->protocol;
    VdAppSetting::GetInstance()->protocol = 0;
    // One second of the manager lasts 20 ms, so its reboot wait of 60 seconds passes in 1.2
    // seconds. The search interval is given in real milliseconds and is not scaled by this. All
    // four values are static and would affect later tests if they were not put back.
    UpgradeManager::msPerSecond.store(20);
    UpgradeManager::rebootWaitSeconds.store(60);
    UpgradeManager::searchIntervalMs.store(3100);
    UpgradeManager::searchLimitSeconds.store(1500); // 30 s: room for several rounds on a loaded machine
    QApplication::setFont(AppFont(0).font());
    VdAppSetting::GetInstance()->SetAppClosing(false);

    auto frame = openMainWindow();
    SearchFrame* search = firstSearchRound(*frame);
    ASSERT_NE(search, nullptr) << "no search round finished";
    auto* page = dynamic_cast<UpgradeFrame*>(frame->Page(PageUpgrade));
    ASSERT_NE(page, nullptr);
    frame->ToolBar()->m_pBtnUpgrade->click(); // as the user switches pages
    EXPECT_TRUE(page->isVisible());
    ASSERT_GT(page->model()->rowCount(), 0);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("IPC_V5.2.0.sw"));
    // The header line names the version that the devices must report after the upgrade. The file
    // is closed before its path is used, so the page finds the complete content on disk.
    QFile package(path);
    ASSERT_TRUE(package.open(QIODevice::WriteOnly));
    package.write("PKG\nVERSION=V5.2.0\n" + QByteArray(512 * 1024, 'p'));
    package.close();
    page->tableView()->updateHeadCheckStateToDelgate(Qt::Checked);
    page->tableView()->updateHeadCheckStateToModel(Qt::Checked);
    page->m_pEditUserName->setText(QStringLiteral("admin"));
    page->m_pEditPassword->setText(QStringLiteral("admin123"));
    page->m_pEditFilePath->setText(path);
    page->m_pBtnUpgrade->click();
    // The batch has to be running as soon as click() returns; otherwise the later wait for its end
    // would succeed at once.
    ASSERT_TRUE(page->isBatchRunning());
    // Some rows uploading, some already counting down their reboot.
    testutil::waitFor([&] {
        // Each comparison adds 1 when it holds. The wait ends when the two counts are both above
        // zero. Its result is not checked, so if the mix is missed within 15 seconds the picture
        // shows whatever state the batch is in.
        int uploading = 0;
        int rebooting = 0;
        for (DeviceInfo* d : page->runList()) {
            const int s = d->familyStatusAt(DeviceStatusTable::SlotUpgrade);
            uploading += s == 12;
            rebooting += s == 18;
        }
        return uploading > 0 && rebooting > 0;
    }, 15000);
    // Lets updates that are still queued reach the table before it is grabbed.
    QCoreApplication::processEvents();
    keep(frame->grab().toImage(), QStringLiteral("upgrade_page_during_batch_edition0"));
    ASSERT_TRUE(testutil::waitFor([&] { return !page->isBatchRunning(); }, 60000));
    int upgraded = 0;
    for (DeviceInfo* d : page->runList()) {
        // Only rows that ended with status 16 must show the package's version. The demo's other
        // devices may end differently, so the check after the loop asks for at least one upgraded
        // device, not for all.
        if (d->familyStatusAt(DeviceStatusTable::SlotUpgrade) == 16) {
            ++upgraded;
            EXPECT_EQ(d->softwareVersionText(), "V5.2.0");
        }
    }
    EXPECT_GT(upgraded, 0) << "the activated demo devices come back upgraded";
    QTest::qWait(150);
    keep(frame->grab().toImage(), QStringLiteral("upgrade_page_after_batch_edition0"));

    // The page is destroyed before the timing values change back, so no running part of it sees a
    // mixture of the two sets.
    frame.reset();
    UpgradeManager::msPerSecond.store(1000);
    UpgradeManager::rebootWaitSeconds.store(120);
    UpgradeManager::searchIntervalMs.store(5000);
    UpgradeManager::searchLimitSeconds.store(300);
    VdAppSetting::GetInstance()->protocol = protocol;
    VdAppSetting::GetInstance()->SetAppClosing(false);
    KtOnvifRelease();
    KtNetRelease();
}

// The automatic upgrade page (edition 33) on the demo devices: during the
// chain (activations, uploads and reboots in the rows) and after it (the
// verdicts). The chain's waits are scaled so it ends within seconds.
TEST_F(Screenshots, AutoUpgradePageDuringAndAfterAChain)
{
    // With 262144 bytes a second the package below takes about two seconds to upload, half the
    // time used in the upgrade test.
    testutil::LibSim sim(20, {"--demo", "--password", "admin123"});
    ASSERT_TRUE(sim.start());
    // Short reboots, and a flash slow enough to be seen in the picture.
    for (std::size_t i = 0; i < sim.count(); ++i)
        sim.sim().patch(sim.address(i), std::string(R"({"lib":{"upgradeIngestBytesPerSec":262144,"rebootMs":600}})"));
    KtNetInit();
    KtNetSetEncryption(1);
    KtOnvifInit();
    DeviceOperations::installAll();
    shelltest::EditionScope scope(33);
    const int protocol = VdAppSetting::GetInstance()->protocol;
    VdAppSetting::GetInstance()->protocol = 0;
    // Kept before the next assignment overwrites it; this setting and the protocol are both put
    // back at the end.
    const QString activation = VdAppSetting::GetInstance()->activationPassword;
    // The password the chain gives the factory-new devices (strong enough).
    VdAppSetting::GetInstance()->activationPassword = QStringLiteral("Demo2026pw");
    // These waits are static and shared with every other test in the process. They are shortened
    // before the chain starts and set back only after the window is gone.
    DeviceInfo::rediscoveryTimeoutMs.store(100);
    DeviceInfo::rebootWaitMs.store(2500);
    DeviceInfo::wrapperRediscoveryRounds.store(8);
    AutoUpgradeTask::rediscoveryRoundMs.store(500);
    QApplication::setFont(AppFont(33).font());
    VdAppSetting::GetInstance()->SetAppClosing(false);

    auto frame = openMainWindow();
    SearchFrame* search = firstSearchRound(*frame);
    ASSERT_NE(search, nullptr) << "no search round finished";
    auto* page = dynamic_cast<AutoUpgrade*>(frame->Page(PageAutoUpgrade));
    ASSERT_NE(page, nullptr);
    frame->ToolBar()->m_pBtnAutoUpgrade->click();
    EXPECT_TRUE(page->isVisible());
    // The page lists the search round's devices, as every batch page does.
    ASSERT_EQ(page->model()->rowCount(), search->currentModel()->rowCount());
    // An empty table would make the row loops further down pass without checking anything.
    ASSERT_GT(page->model()->rowCount(), 0);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("IPC_V5.2.0.sw"));
    QFile package(path);
    ASSERT_TRUE(package.open(QIODevice::WriteOnly));
    package.write("PKG\nVERSION=V5.2.0\n" + QByteArray(512 * 1024, 'p'));
    package.close();
    page->tableView()->updateHeadCheckStateToDelgate(Qt::Checked);
    page->tableView()->updateHeadCheckStateToModel(Qt::Checked);
    page->m_pEditUserName->setText(QStringLiteral("admin"));
    page->m_pEditPassword->setText(QStringLiteral("admin123"));
    page->m_pEditFilePath->setText(path);
    // The version cells the page refreshes during the chain.
    const int versionColumn = TableColumnSets::titles(AutoUpgradeTable, 33).indexOf(ColumnTitle::SoftwareVersion);
    // indexOf() gives -1 when the edition's table has no such column, and the checks below would
    // then read an invalid index.
    ASSERT_GE(versionColumn, 0);
    bool versionRefreshed = false;
    // Connected before the button is pressed, so no refresh is missed. A change counts if its
    // column range includes the version column: for column 5, a change of 3 to 7 counts and one of
    // 6 to 7 does not. Once set, the flag stays true.
    QObject::connect(page->model(), &QAbstractItemModel::dataChanged, page,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         versionRefreshed = versionRefreshed
                             || (from.column() <= versionColumn && versionColumn <= to.column());
                     });
    page->m_pBtnUpgrade->click();
    ASSERT_TRUE(page->isBatchRunning());
    // The slot is looked up for this edition's table, so the test reads the same status as the
    // page's status column.
    const int slot = TableColumnSets::statusSlot(AutoUpgradeTable, 33);
    // Rows at different steps of the chain.
    testutil::waitFor([&] {
        // The set keeps each status once, so its size is the number of different steps visible at
        // that moment. Three or more make a picture worth taking; as in the upgrade test, a missed
        // mix is not a failure.
        QSet<int> steps;
        for (DeviceInfo* d : page->runList())
            steps.insert(d->familyStatusAt(slot));
        return steps.size() >= 3;
    }, 15000);
    QCoreApplication::processEvents();
    keep(frame->grab().toImage(), QStringLiteral("auto_upgrade_page_during_chain_edition33"));
    ASSERT_TRUE(testutil::waitFor([&] { return !page->isBatchRunning(); }, 60000));
    // Unlike the plain upgrade, the chain must succeed on every device, because it activates the
    // factory-new ones first. The count is therefore compared with the whole run list.
    int restored = 0;
    for (DeviceInfo* d : page->runList())
        restored += d->familyStatusAt(slot) == AutoUpgradeTask::Restored;
    EXPECT_EQ(restored, page->runList().size()) << "every demo device goes through the whole chain";
    for (std::size_t i = 0; i < sim.count(); ++i)
        EXPECT_EQ(sim.sim().device(sim.address(i))["firmwareVersion"].asString(), "V5.2.0") << sim.address(i);
    // Each row shows the firmware its device reported when found again.
    EXPECT_TRUE(versionRefreshed);
    // Read through the model, so this checks what the user sees. The loop before it asked the
    // simulated devices themselves.
    for (int row = 0; row < page->model()->rowCount(); ++row)
        EXPECT_EQ(page->model()->index(row, versionColumn).data().toString().toStdString(), "V5.2.0") << row;
    QTest::qWait(150);
    keep(frame->grab().toImage(), QStringLiteral("auto_upgrade_page_after_chain_edition33"));

    frame.reset();
    DeviceInfo::rediscoveryTimeoutMs.store(10000);
    DeviceInfo::rebootWaitMs.store(60000);
    DeviceInfo::wrapperRediscoveryRounds.store(60);
    AutoUpgradeTask::rediscoveryRoundMs.store(3000);
    VdAppSetting::GetInstance()->activationPassword = activation;
    VdAppSetting::GetInstance()->protocol = protocol;
    VdAppSetting::GetInstance()->SetAppClosing(false);
    KtOnvifRelease();
    KtNetRelease();
}

// The video-format page (edition 34) on the demo devices: during the switch
// to PAL (first passwords, the standard, restarts and countdowns in the rows)
// and after it (every device found again in its factory state). The phases
// are scaled so the run ends within seconds.
TEST_F(Screenshots, VideoFormatPageDuringAndAfterASwitch)
{
    // Reboots last 600 ms here, so every device is back well within the page's scaled waiting
    // time.
    testutil::LibSim sim(20, {"--demo", "--password", "admin123"});
    ASSERT_TRUE(sim.start());
    for (std::size_t i = 0; i < sim.count(); ++i)
        sim.sim().patch(sim.address(i), std::string(R"({"lib":{"rebootMs":600}})"));
    KtNetInit();
    KtNetSetEncryption(1);
    KtOnvifInit();
    DeviceOperations::installAll();
    shelltest::EditionScope scope(34);
    VdAppSetting* settings = VdAppSetting::GetInstance();
    const int protocol = settings->protocol;
    settings->protocol = 0;
    // Kept for the end of the test; the switch gives devices a first password, and the line below
    // sets a known one for this run.
    const QString firstPassword = settings->firstLoginPassword;
    settings->firstLoginPassword = QStringLiteral("2026demo");
    // One second of the page lasts 35 ms, while the search interval is in real milliseconds.
    VideoFormatFrame::msPerSecond.store(35);
    VideoFormatFrame::searchIntervalMs.store(3300);
    // Shortens the session watch to 100 ms, in keeping with the short reboots; the end of the test
    // sets it to 2000.
    kt_set_session_watch_ms(100);
    QApplication::setFont(AppFont(34).font());
    settings->SetAppClosing(false);

    auto frame = openMainWindow();
    SearchFrame* search = firstSearchRound(*frame);
    ASSERT_NE(search, nullptr) << "no search round finished";
    auto* page = dynamic_cast<VideoFormatFrame*>(frame->Page(PageVideoFormat));
    ASSERT_NE(page, nullptr);
    frame->ToolBar()->m_pBtnVideoFormat->click();
    EXPECT_TRUE(page->isVisible());
    // Fills the table explicitly before the rows are checked, since only rows already present can
    // be ticked.
    page->RefreshDeviceList();
    ASSERT_GT(page->model()->rowCount(), 0);
    page->tableView()->updateHeadCheckStateToDelgate(Qt::Checked);
    page->tableView()->updateHeadCheckStateToModel(Qt::Checked);
    page->m_pEditUserName->setText(QStringLiteral("admin"));
    page->m_pEditPassword->setText(QStringLiteral("admin123"));
    // Index 1 is PAL, which is the value each simulated device must report at the end.
    page->m_VideoFormatComboBox->setCurrentIndex(1);
    // The checked devices are collected before the switch starts, so the loops below follow the
    // same set to the end, whatever happens to the rows in the meantime.
    QList<DeviceInfo*> devices;
    page->model()->getCheckedDevices(devices);
    page->m_pBtnSet->click();
    // Has to hold right after the click, or the wait for the end of the switch would prove
    // nothing.
    ASSERT_TRUE(page->isSwitching());
    // Rows at different steps: countdowns beside devices still at their first steps.
    testutil::waitFor([&] {
        QSet<int> statuses;
        for (DeviceInfo* d : devices)
            statuses.insert(d->familyStatusAt(DeviceStatusTable::SlotVideoFormat));
        // Three different statuses alone could all come from the first steps, so one of the two
        // values 91 and 89 must be among them as well.
        return statuses.size() >= 3 && (statuses.contains(91) || statuses.contains(89));
    }, 15000);
    QTest::qWait(150); // the rows' coalesced refresh
    keep(frame->grab().toImage(), QStringLiteral("video_format_page_during_switch_edition34"));
    ASSERT_TRUE(testutil::waitFor([&] { return !page->isSwitching(); }, 60000));
    int switched = 0;
    // Collects the address and status of each device that did not end with 87, so that a failure
    // message shows which one stopped and where.
    QString others;
    for (DeviceInfo* d : devices) {
        const int status = d->familyStatusAt(DeviceStatusTable::SlotVideoFormat);
        switched += status == 87;
        if (status != 87)
            others += QStringLiteral(" %1:%2").arg(d->ip()).arg(status);
    }
    EXPECT_EQ(switched, devices.size()) << "every demo device switches and comes back factory-new;"
                                        << others.toStdString();
    // The rows only show the page's own verdict; here the simulated devices are asked for the
    // format they have stored.
    for (std::size_t i = 0; i < sim.count(); ++i) {
        const Json::Value state = sim.sim().device(sim.address(i));
        EXPECT_EQ(state["settings"]["Customfactory"]["video_format"].asString(), "PAL") << sim.address(i);
    }
    QTest::qWait(150);
    keep(frame->grab().toImage(), QStringLiteral("video_format_page_after_switch_edition34"));

    // Window first, then the timing values and settings, then the libraries, so that nothing still
    // running meets a changed value.
    frame.reset();
    VideoFormatFrame::msPerSecond.store(1000);
    VideoFormatFrame::searchIntervalMs.store(5000);
    kt_set_session_watch_ms(2000);
    settings->firstLoginPassword = firstPassword;
    settings->protocol = protocol;
    settings->SetAppClosing(false);
    KtOnvifRelease();
    KtNetRelease();
}

// Edition 23 has the extranet, import/export and Excel tabs: the extranet
// page after a range search over the demo devices, the import/export page
// after one device's configuration was exported, the Excel page after a
// workbook of every device was written.
TEST_F(Screenshots, ExtranetAndFilePagesOnTheDemoDevices)
{
    testutil::LibSim sim(20, {"--demo", "--password", "admin123"}); // the fields below use admin123
    ASSERT_TRUE(sim.start());
    KtNetInit();
    KtNetSetEncryption(1);
    KtOnvifInit();
    DeviceOperations::installAll();
    // The object is declared before the window, so the pages are built for edition 23, and it is
    // destroyed after it.
    testutil::SettingsOverride settings(23, 0); // the web road
    QApplication::setFont(AppFont(23).font());
    VdAppSetting::GetInstance()->SetAppClosing(false);

    auto frame = openMainWindow();
    SearchFrame* search = firstSearchRound(*frame);
    ASSERT_NE(search, nullptr) << "no search round finished";

    auto* extranet = dynamic_cast<ExtranetsearchFrame*>(frame->Page(PageExtranet));
    ASSERT_NE(extranet, nullptr);
    frame->ToolBar()->m_pBtnExtranet->click();
    EXPECT_TRUE(extranet->isVisible());
    // Keeps the first two parts of the simulator's group address: a.b.c.d gives a.b, and the
    // search then covers a.b.1.1 to a.b.1.254.
    const QString prefix = QString::fromStdString(sim.group()).section(QLatin1Char('.'), 0, 1);
    extranet->m_pEditStaIP->setText(prefix + QStringLiteral(".1.1"));
    extranet->m_pEditEndIP->setText(prefix + QStringLiteral(".1.254"));
    extranet->m_pBtnQuery->click();
    ASSERT_TRUE(testutil::waitFor([&] { return extranet->finishedSearches() > 0; }, 15000));
    // Compares with the simulator's count: the range must contain every device, and none may be
    // listed twice.
    EXPECT_EQ(extranet->model()->rowCount(), 20);
    QTest::qWait(200);
    keep(frame->grab().toImage(), QStringLiteral("extranet_page_edition23"));

    auto* files = dynamic_cast<ImportExportFrame*>(frame->Page(PageImportExport));
    ASSERT_NE(files, nullptr);
    frame->ToolBar()->m_pBtnImportExport->click();
    EXPECT_TRUE(files->isVisible());
    QTemporaryDir dir;
    // Stands in for the save dialog, which would block the test, and puts the proposed name into
    // the temporary directory. The lambda refers to dir, so it is removed below while dir still
    // exists.
    DevicePageContracts::setSaveFileChooser(
        [&](const QString&, const QString& proposed, const QString&) { return dir.filePath(proposed); });
    CheckBoxTableModel* model = files->model();
    // Only the first row is checked, so one configuration is exported. setCheck() changes the row,
    // and updateCheckedList() must follow so that the model's list of checked devices agrees with
    // it.
    model->setCheck(files->tableView()->model()->index(0, 0), Qt::Checked);
    model->updateCheckedList();
    files->m_pEditUserName->setText(QStringLiteral("admin"));
    files->m_pEditPassword->setText(QStringLiteral("admin123"));
    files->m_pBtnExport->click();
    ASSERT_TRUE(testutil::waitFor([&] { return !files->isBatchRunning(); }, 30000));
    QTest::qWait(200);
    keep(frame->grab().toImage(), QStringLiteral("import_export_page_edition23"));
    DevicePageContracts::setSaveFileChooser(nullptr);

    auto* excel = dynamic_cast<ExportExcel*>(frame->Page(PageExportExcel));
    ASSERT_NE(excel, nullptr);
    frame->ToolBar()->m_pBtnExportExcel->click();
    EXPECT_TRUE(excel->isVisible());
    // This page has a chooser of its own, apart from the one used for import and export. It also
    // refers to dir and has to be removed before the test ends.
    ExportExcel::setSaveFileChooser([&](QWidget*) { return dir.filePath(QStringLiteral("devices")); });
    excel->tableView()->updateHeadCheckStateToDelgate(Qt::Checked);
    excel->tableView()->updateHeadCheckStateToModel(Qt::Checked);
    bool written = false;
    // Connected before the click, so even an export that finishes at once is noticed. The flag
    // takes the signal's saved value, so a failed export leaves it false and the wait below ends
    // in a failure after 15 seconds.
    QObject::connect(excel, &ExportExcel::exportFinished, [&](bool saved, const QString&) { written = saved; });
    excel->m_pBtnExcel->click();
    ASSERT_TRUE(testutil::waitFor([&] { return written; }, 15000));
    QTest::qWait(200);
    keep(frame->grab().toImage(), QStringLiteral("export_excel_page_edition23"));
    ExportExcel::setSaveFileChooser(nullptr);

    // The pages go first here too, then the closing flag is cleared and the two libraries are
    // released in the opposite order to their start.
    frame.reset();
    VdAppSetting::GetInstance()->SetAppClosing(false);
    KtOnvifRelease();
    KtNetRelease();
}

} // namespace
