// The upgrade page: its refusals, its edition layout, and a batch end to end
// against the simulated devices with the real manager (scaled clock): the
// controls stay disabled until the manager has every verdict, the rows show
// the verdicts and the report is written.
#include "support/TsanDefaults.h"
#include "app/LanguageTable.h"
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "device/EventTables.h"
#include "operations/OperationSimFixture.h"
#include "pages/PageSimSuite.h"
#include "pages/PageTestKit.h"
#include "pages/UpgradeFrame.h"
#include "shell/LineEdit.h"
#include "shell/ToolBarFrame.h"
#include "support/SettingsOverride.h"
#include "upgrade/UpgradeTestKit.h"

#include "upgrade/UpgradeManager.h"
#include "upgrade/UpgradePackParser.h"
#include "upgrade/UpgradeResultChecker.h"

#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pagetest;

namespace {

constexpr int kUpgradeSlot = DeviceStatusTable::SlotUpgrade;

// Shared ground for the tests below: scaled timings, a fixed report date, no report left for that
// date, and a temporary folder for packages. The timings and the date source are static, so
// TearDown must store working values again for whatever runs next in the process.
class UpgradePage : public pagetest::PageSimSuite<4>
{
protected:
    void SetUp() override
    {
        // With 10 ms to a counted second, the search limit of 800 comes to 8 s of real time, which
        // leaves room for two search rounds 3300 ms apart.
        UpgradeManager::msPerSecond.store(10);
        UpgradeManager::searchIntervalMs.store(3300);
        UpgradeManager::searchLimitSeconds.store(800);
        // The report's path is derived from the date. A fixed day lets a test name the file in
        // advance and keeps a run across midnight from looking for a different one.
        UpgradeResultChecker::today = [] { return QDate(2026, 6, 2); };
        // A report left by an earlier run would break the batch test, which expects no file when
        // the verdicts come in and one after the batch has ended.
        QFile::remove(UpgradeResultChecker::reportPath(QDate(2026, 6, 2)));
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        UpgradeManager::msPerSecond.store(1000);
        UpgradeManager::searchIntervalMs.store(5000);
        UpgradeManager::searchLimitSeconds.store(300);
        UpgradeResultChecker::today = [] { return QDate::currentDate(); };
        PageSimSuite::TearDown();
    }
    // Writes a package of the given size that carries version V7.7.7 and returns its path. The
    // same name gives the same path in this test's folder, so a second call replaces the first
    // file.
    QString package(const char* name, int size)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        upgradetest::writeFile(path, upgradetest::packageBytes("V7.7.7", size));
        return path;
    }
    // Fills both fields directly. A test that needs another password must set it after this call,
    // as the refusal cases do.
    static void signIn(UpgradeFrame& page)
    {
        page.m_pEditUserName->setText(QStringLiteral("admin"));
        page.m_pEditPassword->setText(QStringLiteral("admin123"));
    }

    QTemporaryDir dir;
};


} // namespace

// One page goes through all four cases, so each turn must undo what the one before left: the
// recorded messages, the file, the credentials and the check marks.
TEST_F(UpgradePage, RefusalsChangeNothing)
{
    testutil::SettingsOverride settings(0, 0);
    const QList<DeviceInfo*> devices = publish({0, 1});
    UpgradeFrame page;
    page.RefreshDeviceList();
    struct Case
    {
        const char* name;
        QString file;
        bool check;
        const char* password;
        // Compared as a whole list with one entry, so a missing message and a second message both
        // fail the case.
        int message;
    } cases[] = {
        {"package under 1024 bytes", package("small.sw", 1000), true, "admin123", 50},
        {"no package file", dir.filePath(QStringLiteral("none.sw")), true, "admin123", 50},
        {"nothing checked", package("ok.sw", 4096), false, "admin123", 51},
        {"empty password", package("ok.sw", 4096), true, "", 221},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_messages.messages.clear();
        if (c.check)
            checkAll(page);
        page.m_pEditFilePath->setText(c.file);
        signIn(page);
        // Must follow signIn, which fills in a password; in the other order the empty-password
        // case would be tested with a valid one.
        page.m_pEditPassword->setText(QString::fromLatin1(c.password));
        page.m_pBtnUpgrade->click();
        EXPECT_EQ(m_messages.messages, QVector<int>{c.message});
        EXPECT_FALSE(page.isBatchRunning());
        EXPECT_FALSE(page.manager()->isRunning());
        EXPECT_TRUE(page.m_pBtnUpgrade->isEnabled());
        EXPECT_EQ(page.parser()->size(), 0) << "the package is not held after a refusal";
        for (DeviceInfo* d : devices)
            EXPECT_FALSE(d->isBusy());
        // Clears both the header's box and the rows. The third case expects nothing checked, but
        // the two before it check every row; marks left over would take it past the refusal it
        // tests.
        page.tableView()->updateHeadCheckStateToDelgate(Qt::Unchecked);
        page.tableView()->updateHeadCheckStateToModel(Qt::Unchecked);
    }
}

TEST_F(UpgradePage, EditionLayoutDialogFilterAndProtocolEvent)
{
    struct Case
    {
        int edition;
        bool queryAndMatch;
        bool restoreDefault;
        // Sampled at column 7. The three flags vary separately: edition 20 shows the version
        // columns without any of the extra buttons, and edition 36 offers restore defaults with
        // the columns hidden.
        bool versionColumnsHidden;
    } cases[] = {{0, false, false, true}, {13, true, false, false}, {36, false, true, true}, {20, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edition);
        testutil::SettingsOverride settings(c.edition, 0);
        UpgradeFrame page;
        // The page is never shown here, so isVisible() would be false for every child.
        // isVisibleTo() tells whether the child would appear if the page did.
        EXPECT_EQ(page.m_pBtnQuery->isVisibleTo(&page), c.queryAndMatch);
        EXPECT_EQ(page.m_pBtnMatch->isVisibleTo(&page), c.queryAndMatch);
        EXPECT_EQ(page.m_pEditVersion->isVisibleTo(&page), c.queryAndMatch);
        EXPECT_EQ(page.m_pBtnDefault->isVisibleTo(&page), c.restoreDefault);
        EXPECT_EQ(page.tableView()->isColumnHidden(7), c.versionColumnsHidden);
    }
    testutil::SettingsOverride settings(0, 1);
    UpgradeFrame page;
    QString filter;
    // The chooser is static and this one writes to a local variable by reference, so it must be
    // replaced before the test returns. The replacement below does that, and its empty path also
    // plays the cancelled dialog.
    UpgradeFrame::setFileChooser([&](const QString&, const QString& f) {
        filter = f;
        return QStringLiteral("/tmp/chosen.sw");
    });
    page.m_pBtnOpenFile->click();
    UpgradeFrame::setFileChooser([](const QString&, const QString&) { return QString(); });
    EXPECT_TRUE(filter.endsWith(QStringLiteral("(*.sw*  *.SW*  *.bin*)")));
    EXPECT_EQ(page.m_pEditFilePath->text(), "/tmp/chosen.sw");
    page.m_pBtnOpenFile->click(); // cancelled: the path stays
    EXPECT_EQ(page.m_pEditFilePath->text(), "/tmp/chosen.sw");
    // Starts from the parallel setting, so that the limit of 1 checked below can only come from
    // the page's handling of the event.
    DeviceInfo::useParallelUpgrade();
    QEvent protocolChanged(QEvent::Type(1017));
    // sendEvent delivers before it returns and does not take ownership, so the event can live on
    // the stack and the limit can be checked at once.
    QCoreApplication::sendEvent(&page, &protocolChanged);
    EXPECT_EQ(DeviceInfo::upgradeAdmission().limit, 1) << "protocol 1: one upload at a time";
}

// No header title is cut, in any shipped language, in the editions that show
// the version columns: a column is at least as wide as its title needs.
TEST_F(UpgradePage, HeaderTitlesAreNeverCut)
{
    const QDir languages(QStringLiteral(KT_SOURCE_DIR "/Resource/program/Language"));
    const QStringList files = languages.entryList({QStringLiteral("*.xml")}, QDir::Files);
    // Guards the loop: with a wrong folder it would run zero times and pass. Adding or removing a
    // language file means changing this number.
    ASSERT_EQ(files.size(), 6);
    for (const QString& file : files) {
        LanguageTable::create(languages.filePath(file));
        for (const int edition : {0, 13, 20, 43}) {
            testutil::SettingsOverride settings(edition, 0);
            UpgradeFrame page;
            page.resize(1920, 900);
            // The page has to be shown for its layout to be applied; before that the section sizes
            // need not be those a user sees.
            page.show();
            QHeaderView* header = page.tableView()->horizontalHeader();
            int shown = 0;
            for (int column = 1; column < header->count(); ++column) {
                // Hidden sections have size 0 and nothing to cut. Skipping them also keeps the
                // count below to columns that are really on screen.
                if (header->isSectionHidden(column))
                    continue;
                ++shown;
                EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column))
                    << file.toStdString() << " edition " << edition << " column " << column << " \""
                    << page.tableView()->model()->headerData(column, Qt::Horizontal).toString().toStdString()
                    << "\"";
            }
            // At least four titles must have been measured, otherwise a header with nearly
            // everything hidden would pass.
            EXPECT_GT(shown, 3) << file.toStdString() << " edition " << edition;
        }
    }
    LanguageTable::release();
}

TEST_F(UpgradePage, BatchKeepsControlsDisabledUntilEveryVerdictAndWritesTheReport)
{
    testutil::SettingsOverride settings(0, 0);
    // 100 counted seconds are 1 s at this scale. The fixture does not handle this value, so the
    // test stores it again at its end, along with clearing the device fault.
    UpgradeManager::rebootWaitSeconds.store(100);
    const QList<DeviceInfo*> devices = publish({0, 1});
    // The second device takes the upload but keeps its old version, so one batch yields both a
    // success and a failure that only the version check can find.
    sim->sim().patch(sim->address(1), std::string(R"({"lib":{"upgradeFault":"oldVersion"}})"));
    ToolBarFrame toolBar(nullptr);
    UpgradeFrame page;
    page.SetToolBar(&toolBar);
    page.RefreshDeviceList();
    checkAll(page);
    signIn(page);
    page.m_pEditFilePath->setText(package("fw.sw", 32 * 1024));
    QSignalSpy finished(page.manager(), &UpgradeManager::batchFinished);
    page.m_pBtnUpgrade->click();
    ASSERT_TRUE(page.isBatchRunning());
    EXPECT_EQ(page.parser()->size(), 32 * 1024);
    EXPECT_EQ(devices[0]->firmwarePackage().get(), devices[1]->firmwarePackage().get())
        << "every device shares the one package";
    // The package is let go before the report is written (the workbook and
    // the package are never held together); the batch ends after the report.
    const std::weak_ptr<const FirmwarePackage> held = devices[0]->firmwarePackage();
    int reportChecks = 0;
    // Runs between the last verdict and the report. The weak pointer does not keep the package
    // alive, so expired() proves that no owner is left. The counter is checked at the end, because
    // a signal that never came would skip these checks silently.
    QObject::connect(page.manager(), &UpgradeManager::verdictsIn, &page, [&] {
        ++reportChecks;
        EXPECT_TRUE(held.expired()) << "the package is held while the report is written";
        EXPECT_TRUE(finished.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(UpgradeResultChecker::reportPath(QDate(2026, 6, 2))));
    });

    // Both uploads end long before the verdicts (the reboot wait and a
    // search round); meanwhile the page stays disabled.
    ASSERT_TRUE(testutil::waitFor([&] {
        // Status 18 is a stage on the way: the first device ends at 16 and the second at
        // VersionUnchangedStatus.
        return devices[0]->familyStatusAt(kUpgradeSlot) == 18 && devices[1]->familyStatusAt(kUpgradeSlot) == 18;
    }, 15000));
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(page.isBatchRunning());
    EXPECT_FALSE(page.m_pBtnUpgrade->isEnabled());
    EXPECT_FALSE(page.m_pEditFilePath->isEnabled());
    EXPECT_EQ(DeviceInfo::upgradeAdmission().running, 0) << "uploaded devices gave their places back";
    ASSERT_TRUE(waitForEnd(page, 30000));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(page.m_pBtnUpgrade->isEnabled());
    EXPECT_TRUE(page.m_pBtnOpenFile->isEnabled());
    EXPECT_EQ(page.parser()->size(), 0) << "the package is let go with the batch";
    for (DeviceInfo* d : devices)
        EXPECT_EQ(d->firmwarePackage(), nullptr) << "no device keeps the package after the batch";
    // Lets queued updates reach the table before its cells are compared with the devices.
    QCoreApplication::processEvents();
    EXPECT_EQ(devices[0]->familyStatusAt(kUpgradeSlot), 16);
    EXPECT_EQ(devices[1]->familyStatusAt(kUpgradeSlot), EventTables::VersionUnchangedStatus) << "the row names why";
    for (DeviceInfo* d : devices)
        EXPECT_EQ(statusCell(page, d), d->statusText(kUpgradeSlot));
    // The upgraded device's row shows the version it came back with.
    CheckBoxTableModel* m = page.model();
    QStringList cells;
    for (int c = 0; c < m->columnCount(); ++c)
        cells << m->data(m->index(m->rowOf(devices[0]), c)).toString();
    EXPECT_TRUE(cells.contains(QStringLiteral("V7.7.7"))) << cells.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(QFileInfo::exists(UpgradeResultChecker::reportPath(QDate(2026, 6, 2))));
    EXPECT_EQ(reportChecks, 1);
    EXPECT_TRUE(m_messages.messages.isEmpty());
    sim->sim().patch(sim->address(1), std::string(R"({"lib":{"upgradeFault":""}})"));
    UpgradeManager::rebootWaitSeconds.store(120);
}

TEST_F(UpgradePage, ReportThatCannotBeWrittenIsShownToTheUser)
{
    testutil::SettingsOverride settings(0, 0);
    const QString path = UpgradeResultChecker::reportPath(QDate(2026, 6, 2));
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A file that is no workbook occupies the report's path, which makes writing the report fail.
    ASSERT_TRUE(upgradetest::writeFile(path, "not a workbook"));
    upgradetest::Device a = upgradetest::makeDevice(upgradetest::RecordFields());
    UpgradeFrame page;
    ASSERT_TRUE(page.manager()->startBatch({a.get()}, &page, 0));
    // Failing the only device gives the batch its last verdict, so it goes on to the report
    // without any upload.
    page.manager()->onDeviceUpgradeFailed(a.get(), 7);
    ASSERT_TRUE(testutil::waitFor([&] { return !m_messages.messages.isEmpty(); }, 5000));
    EXPECT_EQ(m_messages.messages, QVector<int>{426});
    QFile::remove(path);
}

TEST_F(UpgradePage, ClickShowsTheQueriedVersion)
{
    testutil::SettingsOverride settings(13, 0);
    const QList<DeviceInfo*> devices = publish({0, 1});
    // Only one device has a version. The other row must give an empty field, so a click also has
    // to replace text left by an earlier row.
    devices[1]->deviceVersion = QStringLiteral("V3.3.3");
    UpgradeFrame page;
    page.RefreshDeviceList();
    QAbstractItemModel* proxy = page.tableView()->model();
    for (int row = 0; row < proxy->rowCount(); ++row) {
        const QModelIndex index = proxy->index(row, 2);
        page.onClickTableView(index);
        EXPECT_EQ(page.m_pEditVersion->text(),
                  page.model()->deviceAt(index) == devices[1] ? QStringLiteral("V3.3.3") : QString());
    }
}

// Only the upgrade itself asks for credentials first: restore defaults and
// the version query start with empty ones, and each row shows the login's outcome.
TEST_F(UpgradePage, DefaultAndQueryStartWithEmptyCredentials)
{
    struct Case
    {
        const char* name;
        int edition;
        // A pointer to member lets one loop click a different button on each turn's new page.
        QPushButton* UpgradeFrame::*button;
        int operation;
    };
    const Case cases[] = {
        {"default", 36, &UpgradeFrame::m_pBtnDefault, OperationRestoreFactoryDefaults},
        {"query", 13, &UpgradeFrame::m_pBtnQuery, OperationQueryVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::SettingsOverride settings(c.edition, 0);
        const QList<DeviceInfo*> devices = publish({0});
        UpgradeFrame page;
        page.RefreshDeviceList();
        checkAll(page);
        page.m_pEditUserName->clear();
        page.m_pEditPassword->clear();
        m_messages.messages.clear();
        (page.*c.button)->click();
        EXPECT_TRUE(m_messages.messages.isEmpty()) << m_messages.messages.value(0);
        // The operation is set some time after the click, so it is polled. Seeing it proves that
        // the empty credentials did not stop the start.
        EXPECT_TRUE(testutil::waitFor([&] { return devices[0]->operation.load() == c.operation; }, 5000))
            << devices[0]->operation.load();
        EXPECT_TRUE(waitForEnd(page));
    }
}

TEST_F(UpgradePage, QueryAndMatchRefusalsCarryTheQueryTitle)
{
    testutil::SettingsOverride settings(13, 0);
    publish({0});
    UpgradeFrame page;
    page.RefreshDeviceList();
    QVector<QPair<int, int>> shown; // text, title
    OperationPage::setMessagePresenter([&](QWidget*, int text, int title) { shown.append({text, title}); });
    page.m_pEditVersion->clear();
    page.m_pBtnMatch->click();
    page.m_pEditVersion->setText(QStringLiteral("V1"));
    page.m_pBtnMatch->click();
    page.m_pBtnQuery->click();
    page.m_pBtnUpgrade->click(); // the upgrade's own refusals keep the common title
    OperationPage::setMessagePresenter(nullptr);
    // In click order: match without a version gives 147; match with a version and then query both
    // give 51, as no row is checked; upgrade gives 50, since the package is tested before the
    // checked rows.
    const QVector<QPair<int, int>> expected{{147, 110}, {51, 110}, {51, 110}, {50, 6}};
    EXPECT_EQ(shown, expected);
    EXPECT_FALSE(page.isBatchRunning());
}
