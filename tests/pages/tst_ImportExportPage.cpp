// The configuration import/export page end to end: the real page, the real
// task bodies and the simulated devices on both roads. A device's settings
// are exported, changed, and brought back by importing the backup; a failed
// export keeps the file that was there; nothing goes out for a file no
// device takes; a damaged or foreign backup is refused by the device.
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "operations/ConfigTransferTask.h"
#include "operations/OperationSimFixture.h"
#include "pages/DevicePageContracts.h"
#include "pages/ImportExportFrame.h"
#include "pages/PageTestKit.h"
#include "shell/LineEdit.h"
#include "shell/ToolBarFrame.h"
#include "support/SettingsOverride.h"

#include "support/TsanDefaults.h"

#include <gtest/gtest.h>


#include <mutex>

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

using namespace pagetest;

namespace {

// Clicks the page's real buttons while lambdas stand in for the two file dialogs, then judges the
// outcome by the row's status, the bytes on disk, the recorded messages and what the simulator
// received or holds. The fixture keeps one simulator per suite; publish() hands fresh devices to
// the global list and fills in the credentials, and run() clicks and waits for the batch to end.
// Tests put the road setting in place before publishing and choose m_saveAs or m_openPath before
// the click that reads it. The plain ConfigTransfer cases call the task's file helpers directly,
// with no page or device.
constexpr int kImportExportSlot = 5;

// The literals passed in must be valid JSON, because the parser's result is not looked at here.
Json::Value parsed(const char* text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// A file that cannot be opened reads as a marker text, which differs from the empty array of an
// empty file. A test for emptiness alone therefore does not notice a missing file; compare the
// content as well.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Qt calls a message handler on whichever thread logs, so every access to capturedOutput takes
// this mutex.
std::mutex outputMutex;
QStringList capturedOutput;
void captureOutput(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    capturedOutput.append(text);
}

// The debug and run-log lines written while step runs.
template <typename Step>
QStringList outputOf(Step step)
{
    {
        // The lock ends with this block, before step runs. The handler takes the same
        // non-recursive mutex, so holding it across step would deadlock on the first line logged
        // by this thread.
        std::lock_guard<std::mutex> lock(outputMutex);
        capturedOutput.clear();
    }
    // While this handler is installed, lines are only collected and do not reach the previous
    // handler.
    const QtMessageHandler previous = qInstallMessageHandler(&captureOutput);
    step();
    qInstallMessageHandler(previous);
    // Another thread may still be inside the handler after it was taken out, so the copy is made
    // under the lock.
    std::lock_guard<std::mutex> lock(outputMutex);
    return capturedOutput;
}

bool hasLineStarting(const QStringList& lines, const QString& start)
{
    for (const QString& line : lines) {
        if (line.startsWith(start))
            return true;
    }
    return false;
}

// Returns void because ASSERT_TRUE needs that. A failed open ends only this helper, not the
// calling test. An existing file is truncated, and the bytes are flushed when f goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class ImportExportPage : public ::testing::Test
{
protected:
    // The parameterized fixtures inherit this, so each suite starts and stops its own simulator,
    // while the tests within a suite share its three devices, 0 to 2.
    static void SetUpTestSuite()
    {
        sim = new optest::OperationSim(3);
        ASSERT_TRUE(sim->start());
    }
    static void TearDownTestSuite()
    {
        sim->stop();
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Simulated devices outlive a single test, so faults, password and request log are put
        // back here. The device name is not, which is why tests that depend on it read or set it
        // themselves.
        for (std::size_t i = 0; i < sim->count(); ++i) {
            sim->sim().clearFaults(sim->address(i));
            sim->sim().patch(sim->address(i), std::string(R"({"password":"admin123","lib":{"fault":{}}})"));
            sim->sim().clearLog(sim->address(i));
        }
        m_page.reset(new ImportExportFrame);
        m_page->SetToolBar(&m_toolBar);
        // After the page: it installs the real dialog.
        answerSaveDialogWithSaveAs();
        // The lambda reads m_openPath when the page asks, so a test can set the path at any time
        // before its click.
        ImportExportFrame::setOpenFileChooser([this](const QString&, const QString&) { return m_openPath; });
    }
    // The save dialog answers m_saveAs and keeps the name it proposed.
    void answerSaveDialogWithSaveAs()
    {
        DevicePageContracts::setSaveFileChooser([this](const QString&, const QString& proposed, const QString&) {
            m_proposed = proposed;
            return m_saveAs;
        });
    }
    void TearDown() override
    {
        // Background work may still be using a device, so each one gets up to 3 seconds to become
        // idle before the page and the list let go.
        for (DeviceInfo* d : DeviceInfoMng::GetInstance()->lanList())
            testutil::waitFor([d] { return !d->isBusy(); }, 3000);
        m_page.reset();
        // Both choosers are global and capture this fixture or locals of the test, so they must be
        // dropped before those go away.
        DevicePageContracts::setSaveFileChooser(nullptr);
        ImportExportFrame::setOpenFileChooser(nullptr);
        DeviceInfoMng::GetInstance()->replaceLanList({});
        // Runs pending deleteLater() deletions now; without an event loop between tests they would
        // stay queued into the next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The handles give up ownership through release(), so the returned pointers are for looking at
    // devices, not for deleting them. The order matters: the list is replaced first, the page then
    // rebuilds its rows, and only then are there rows to check. Every call also resets the user
    // name and password fields, so a test that wants other values sets them afterwards.
    QList<DeviceInfo*> publish(const QVector<int>& indexes)
    {
        QList<DeviceInfo*> devices;
        for (int i : indexes)
            devices.append(sim->device(std::size_t(i)).release());
        DeviceInfoMng::GetInstance()->replaceLanList(devices);
        m_page->RefreshDeviceList();
        checkAll(*m_page);
        m_page->m_pEditUserName->setText(QStringLiteral("admin"));
        m_page->m_pEditPassword->setText(QStringLiteral("admin123"));
        return devices;
    }
    // False at once means the click started no batch, for example because the page refused it; the
    // 20 second wait is then skipped. True says only that the batch started and ended, not that
    // the transfer worked, so callers check the row's status too.
    bool run(QPushButton* button)
    {
        button->click();
        return m_page->isBatchRunning() && waitForEnd(*m_page, 20000);
    }
    std::string deviceName(int index) { return sim->sim().device(sim->address(std::size_t(index)))["name"].asString(); }
    // Changes the simulated device directly, without the page or its DeviceInfo taking part.
    void rename(int index, const std::string& name)
    {
        Json::Value patch;
        patch["name"] = name;
        sim->sim().patch(sim->address(std::size_t(index)), patch);
    }

    static optest::OperationSim* sim;
    MessageRecorder m_messages;
    ToolBarFrame m_toolBar{nullptr};
    // Held by pointer so that TearDown can destroy the page before it empties the device list. The
    // toolbar is declared earlier and so outlives the page in either case.
    std::unique_ptr<ImportExportFrame> m_page;
    QTemporaryDir m_dir;
    QString m_saveAs;
    // Last file name offered to the save dialog. It stays empty when the dialog was never asked,
    // which the failed-export test relies on.
    QString m_proposed;
    QString m_openPath;
};

optest::OperationSim* ImportExportPage::sim = nullptr;

struct RoundTrip
{
    const char* name;
    int protocol; // 0 web road, 1 device library
    int encode;   // index of the encode choice
    int padding;  // extra bytes in the device's configuration
};

class ImportExportRoundTrip : public ImportExportPage, public ::testing::WithParamInterface<RoundTrip>
{
};

} // namespace

TEST_P(ImportExportRoundTrip, ExportChangeImportBringsTheSettingsBack)
{
    const RoundTrip c = GetParam();
    testutil::SettingsOverride road(0, c.protocol);
    // Read before anything changes, as the value the import has to bring back.
    const std::string original = deviceName(0);
    Json::Value padding;
    padding["settings"]["ConfigBackup"]["padding"] = c.padding;
    sim->sim().patch(sim->address(0), padding);
    const QList<DeviceInfo*> devices = publish({0});
    m_page->m_pComEncode->setCurrentIndex(c.encode);
    m_saveAs = m_dir.filePath(QStringLiteral("backup.txt"));

    ASSERT_TRUE(run(m_page->m_pBtnExport));
    EXPECT_TRUE(m_page->m_pBtnExport->isEnabled());
    EXPECT_EQ(devices[0]->familyStatusAt(kImportExportSlot), ConfigTransferTask::Exported);
    EXPECT_EQ(m_proposed, ConfigTransferTask::proposedFileName(devices[0]->devName()));
    const QByteArray backup = readFile(m_saveAs);
    ASSERT_FALSE(backup.isEmpty());
    // The text form is the device's base64, the raw form the image itself.
    const QByteArray image = c.protocol == 0 && c.encode == 1 ? QByteArray::fromBase64(backup) : backup;
    // Only the web road with encode choice 1 is decoded first; the library case also carries
    // encode 1 but is compared as it stands. Finding the header proves that the file has the form
    // its case expects.
    EXPECT_TRUE(image.startsWith("KTCONFIG 1\n")) << backup.left(40).toStdString();
    EXPECT_GT(image.size(), c.padding);
    // The mask keeps only the group and other bits, so an empty result means that nobody but the
    // owner can read or write the backup.
    EXPECT_EQ(QFile::permissions(m_saveAs) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                             | QFileDevice::WriteOther),
              QFileDevice::Permissions());

    // Without this change the name would match the original even if the import did nothing.
    rename(0, "Renamed meanwhile");
    m_openPath = m_saveAs;
    ASSERT_TRUE(run(m_page->m_pBtnImport));
    // The page is free once the session has opened; the import reports later.
    ASSERT_TRUE(testutil::waitFor(
        [&] { return devices[0]->familyStatusAt(kImportExportSlot) == ConfigTransferTask::Imported; }, 10000))
        << devices[0]->familyStatusAt(kImportExportSlot);
    EXPECT_EQ(deviceName(0), original);
    EXPECT_TRUE(m_messages.messages.isEmpty());
    // Later tests of the suite use the same device, so its configuration shrinks back.
    padding["settings"]["ConfigBackup"]["padding"] = 0;
    sim->sim().patch(sim->address(0), padding);
}

// The large case needs its size: the image is over 320 * 1024 = 327680 bytes, and base64 turns
// every 3 bytes into 4 characters, so the text is at least 436908 bytes. That is above the 393216
// the library road takes, yet the web road must still import it.
INSTANTIATE_TEST_SUITE_P(Roads, ImportExportRoundTrip,
                         ::testing::Values(RoundTrip{"LibraryRoad", 1, 1, 0}, RoundTrip{"WebRoadText", 0, 1, 0},
                                           RoundTrip{"WebRoadDecoded", 0, 0, 0},
                                           // A text export larger than the library road's import area.
                                           RoundTrip{"WebRoadLargeText", 0, 1, 320 * 1024}),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// Each case fills in the fault for its own road and leaves the other null, which the test skips.
struct FailedExport
{
    const char* name;
    int protocol;
    const char* faults; // web faults
    const char* lib;    // device-library patch
};

class ImportExportFailedExport : public ImportExportPage, public ::testing::WithParamInterface<FailedExport>
{
};

TEST_P(ImportExportFailedExport, LeavesTheOldFileAndShowsTheFailure)
{
    const FailedExport c = GetParam();
    testutil::SettingsOverride road(0, c.protocol);
    if (c.faults)
        sim->sim().setFaults(sim->address(1), parsed(c.faults));
    if (c.lib)
        sim->sim().patch(sim->address(1), std::string(c.lib));
    const QList<DeviceInfo*> devices = publish({1});
    m_saveAs = m_dir.filePath(QStringLiteral("kept.txt"));
    // Known content is put in place first, so that truncating or replacing the file would show.
    writeFile(m_saveAs, "the old backup");
    m_proposed.clear();
    ASSERT_TRUE(run(m_page->m_pBtnExport));
    EXPECT_EQ(devices[0]->familyStatusAt(kImportExportSlot), ConfigTransferTask::ExportFailed);
    EXPECT_EQ(readFile(m_saveAs), QByteArray("the old backup"));
    EXPECT_TRUE(m_proposed.isEmpty()) << "no dialog for a backup that did not come";
    // The visible cell must agree with the status stored in the device, not just the stored value
    // be right.
    EXPECT_EQ(statusCell(*m_page, devices[0]), devices[0]->statusText(kImportExportSlot));
}

// The web cases cover three different bad answers: a well-formed refusal, a body that does not
// parse and no body at all. Each must end in the same status.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportExportFailedExport,
    ::testing::Values(
        FailedExport{"WebRefused", 0, R"({"path":"/API/Maintenance/ParamManagement/Get","result":"failed"})", nullptr},
        FailedExport{"WebNotJson", 0, R"({"path":"/API/Maintenance/ParamManagement/Get","badJson":true})", nullptr},
        FailedExport{"WebEmptyBody", 0, R"({"path":"/API/Maintenance/ParamManagement/Get","emptyBody":true})", nullptr},
        FailedExport{"LibraryRefused", 1, nullptr, R"({"lib":{"fault":{"op":8,"result":0}}})"}),
    [](const ::testing::TestParamInfo<FailedExport>& info) { return std::string(info.param.name); });

TEST_F(ImportExportPage, ExportTakesOneDevice)
{
    testutil::SettingsOverride road(0, 0);
    publish({0, 1});
    // The refusal comes within the click itself, so the checks follow without waiting. Exactly one
    // message is expected and no batch.
    m_page->m_pBtnExport->click();
    EXPECT_FALSE(m_page->isBatchRunning());
    EXPECT_EQ(m_messages.messages, QVector<int>{ImportExportFrame::OneDeviceText});
    EXPECT_TRUE(m_page->m_pBtnExport->isEnabled());
    EXPECT_FALSE(optest::contains(sim->receivedPaths(sim->address(0)), "/API/Maintenance/ParamManagement/Get"));
}

TEST_F(ImportExportPage, ImportRefusesAFileNoDeviceTakesBeforeSendingAnything)
{
    struct Case
    {
        const char* road;
        int protocol;
        qint64 limit; // largest file the road sends
    };
    const Case cases[] = {{"library", 1, 393216}, {"web: its reply cap", 0, 8 * 1024 * 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.road);
        testutil::SettingsOverride road(0, c.protocol);
        EXPECT_EQ(ConfigTransferTask::maxImportBytes(), c.limit);
        publish({2});
        sim->sim().clearLog(sim->address(2));
        // Messages add up over the rounds, and the comparison below expects exactly one.
        m_messages.messages.clear();
        m_openPath = m_dir.filePath(QStringLiteral("huge.bin"));
        // One byte over the limit is the smallest size that must be refused: 393217 bytes on the
        // library road, 8388609 on the web road.
        writeFile(m_openPath, QByteArray(int(c.limit) + 1, 'x'));
        m_page->m_pBtnImport->click();
        EXPECT_FALSE(m_page->isBatchRunning());
        EXPECT_EQ(m_messages.messages, QVector<int>{ImportExportFrame::FileTooLargeText});
        EXPECT_TRUE(sim->receivedPaths(sim->address(2)).empty());
    }

    // A cancelled or missing file does nothing at all.
    m_openPath = m_dir.filePath(QStringLiteral("missing.txt"));
    m_page->m_pBtnImport->click();
    EXPECT_FALSE(m_page->isBatchRunning());
    // The single message is the one left from the last round, so the missing file added none.
    EXPECT_EQ(m_messages.messages.size(), 1);
}

// Import checks as every page does, before it asks for the file; an empty
// file is refused before anything is sent.
TEST_F(ImportExportPage, ImportChecksFirstThenAsksForTheFileAndRefusesAnEmptyOne)
{
    testutil::SettingsOverride road(0, 0);
    const QString backup = m_dir.filePath(QStringLiteral("backup.bin"));
    const QString empty = m_dir.filePath(QStringLiteral("empty.bin"));
    writeFile(backup, QByteArray("not used"));
    writeFile(empty, QByteArray());
    struct Case
    {
        const char* name;
        bool checked;
        const char* password;
        QString file;
        int message;
        bool asked;
    };
    // The first two cases fail the common checks and must never reach the file dialog; only the
    // third passes them, so there the chooser is asked once and the file's size decides.
    const Case cases[] = {
        {"nothing checked", false, "admin123", backup, 51, false},
        {"no password", true, "", backup, 221, false},
        {"empty file", true, "admin123", empty, ImportExportFrame::EmptyFileText, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Publishing checks the row and fills in a valid password again, so each case spoils its
        // one condition after this call.
        publish({2});
        if (!c.checked)
            m_page->model()->setAllChecked(Qt::Unchecked);
        m_page->m_pEditPassword->setText(QString::fromLatin1(c.password));
        int asked = 0;
        // Captures locals of this round by reference; the next round replaces it before clicking,
        // and TearDown drops it.
        ImportExportFrame::setOpenFileChooser([&](const QString&, const QString&) {
            ++asked;
            return c.file;
        });
        m_messages.messages.clear();
        m_page->m_pBtnImport->click();
        EXPECT_FALSE(m_page->isBatchRunning());
        EXPECT_EQ(m_messages.messages, QVector<int>{c.message});
        EXPECT_EQ(asked, c.asked ? 1 : 0);
        EXPECT_TRUE(sim->receivedPaths(sim->address(2)).empty()) << "nothing sent";
    }
}

// The save dialog: while it is open the row says the export is at work; a
// cancel leaves the row as it was before the export.
TEST_F(ImportExportPage, CancelledSaveDialogChangesNoRow)
{
    testutil::SettingsOverride road(0, 0);
    for (bool exportedBefore : {false, true}) {
        SCOPED_TRACE(exportedBefore ? "after an export" : "fresh row");
        answerSaveDialogWithSaveAs(); // not the last round's chooser, whose locals are gone
        const QList<DeviceInfo*> devices = publish({0});
        if (exportedBefore) {
            m_saveAs = m_dir.filePath(QStringLiteral("first.txt"));
            ASSERT_TRUE(run(m_page->m_pBtnExport));
        }
        const int before = devices[0]->familyStatusAt(kImportExportSlot);
        // A value that differs from the expected 4, so the check below also fails if the dialog
        // was never asked.
        int whileOpen = -2;
        DevicePageContracts::setSaveFileChooser([&](const QString&, const QString&, const QString&) {
            whileOpen = devices[0]->familyStatusAt(kImportExportSlot);
            return QString();
        });
        // A cancelled dialog still counts as a batch that ran and ended, so run() returns true
        // here.
        ASSERT_TRUE(run(m_page->m_pBtnExport));
        EXPECT_EQ(whileOpen, 4);
        EXPECT_EQ(devices[0]->familyStatusAt(kImportExportSlot), before) << "cancel changes no row";
        // Delivers queued events before the cell is compared with the device's status text.
        QCoreApplication::processEvents();
        EXPECT_EQ(statusCell(*m_page, devices[0]), devices[0]->statusText(kImportExportSlot));
        EXPECT_TRUE(m_messages.messages.isEmpty());
    }
}

// Each step of a web-road transfer writes its line, and no line carries the
// password.
TEST_F(ImportExportPage, TransfersWriteTheirStepLines)
{
    testutil::SettingsOverride road(0, 0);
    const QList<DeviceInfo*> devices = publish({1});
    m_saveAs = m_dir.filePath(QStringLiteral("lines.txt"));
    // Stays fixed while m_saveAs changes per case. Both import cases open the file that the first
    // case exports, so the export must stay first in the table.
    m_openPath = m_saveAs;
    struct Case
    {
        const char* name;
        const char* faults; // web faults of the device, or null
        // A pointer to member, so the table can name a button and the loop applies it to the
        // current page.
        QPushButton* ImportExportFrame::*button;
        QString savePath;   // where the export's dialog answers
        QStringList lines;  // starts of lines that must be written
    };
    const Case cases[] = {
        {"export", nullptr, &ImportExportFrame::m_pBtnExport, m_saveAs,
         {"build_curl111: true IP:", "build_curl222: true IP:"}},
        {"import", nullptr, &ImportExportFrame::m_pBtnImport, m_saveAs,
         {"Import build_curl111: true", "Import strPath:", "Import build_curl222: true"}},
        {"export reply not JSON", R"({"path":"/API/Maintenance/ParamManagement/Get","badJson":true})",
         &ImportExportFrame::m_pBtnExport, m_saveAs, {"build_curl222: true", "parseFromStream ERROR"}},
        {"import key exchange refused", R"({"path":"/API/Maintenance/TransKey/Get","badJson":true})",
         &ImportExportFrame::m_pBtnImport, m_saveAs, {"Import build_curl111: false", "Import parseFromStream ERROR"}},
        {"export into a folder that is not there", nullptr, &ImportExportFrame::m_pBtnExport,
         m_dir.filePath(QStringLiteral("gone/lines.txt")), {"File open error:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the fault of the previous case, as cases without one expect a healthy device.
        sim->sim().clearFaults(sim->address(1));
        if (c.faults)
            sim->sim().setFaults(sim->address(1), parsed(c.faults));
        m_saveAs = c.savePath;
        const QStringList lines = outputOf([&] {
            (m_page.get()->*c.button)->click();
            // A failed assertion leaves only this lambda, so outputOf still restores the message
            // handler and the loop goes on to the line checks.
            ASSERT_TRUE(waitForEnd(*m_page, 20000));
            // An import can go on after the batch has ended; waiting inside the capture keeps its
            // late lines in the result.
            testutil::waitFor([&] { return !devices[0]->isBusy(); }, 5000);
        });
        for (const QString& start : c.lines)
            EXPECT_TRUE(hasLineStarting(lines, start)) << start.toStdString() << "\n" << lines.join('\n').toStdString();
        for (const QString& line : lines)
            EXPECT_FALSE(line.contains(QLatin1String("admin123"))) << line.toStdString();
    }
    sim->sim().clearFaults(sim->address(1));

    // A backup that cannot be opened when the import runs: the run log names its path.
    optest::DeviceHandle device = sim->device(1);
    // This file is never created, so opening it must fail.
    device->importPath = m_dir.filePath(QStringLiteral("vanished.txt"));
    const QString logPath = VdAppSetting::GetInstance()->logFilePath();
    // The log may already hold earlier lines, so its size is noted and only what is added after it
    // is searched.
    const qint64 logged = QFileInfo(logPath).size();
    // Called directly on this thread, with no page or batch; the log line and the status are
    // checked as soon as it returns.
    ConfigTransferTask::startImportDevice(device.get());
    const QByteArray added = readFile(logPath).mid(int(logged));
    EXPECT_TRUE(added.contains(("Failed to open file: " + device->importPath).toUtf8())) << added.toStdString();
    EXPECT_EQ(device->status.load(), ConfigTransferTask::ImportFailed);
}

TEST_F(ImportExportPage, DeviceRefusesADamagedOrForeignBackup)
{
    for (int protocol : {0, 1}) {
        testutil::SettingsOverride road(0, protocol);
        const QList<DeviceInfo*> devices = publish({2});
        // Choice 0 gives the image itself on the web road. In the base64 text the replacements
        // below would not find their keys.
        m_page->m_pComEncode->setCurrentIndex(0);
        m_saveAs = m_dir.filePath(QStringLiteral("good.txt"));
        ASSERT_TRUE(run(m_page->m_pBtnExport));
        const QByteArray good = readFile(m_saveAs);
        ASSERT_TRUE(good.startsWith("KTCONFIG 1\n")) << protocol;
        rename(2, "Before import");
        QByteArray damaged = good;
        // Puts an extra X after every name key, so name=Cam would become name=XCam, while the rest
        // of the backup stays as exported.
        damaged.replace("name=", "name=X");
        QByteArray foreign = good;
        // Changes the model the backup names, making it look like one from another kind of device.
        foreign.replace("model=", "model=other ");
        for (const QByteArray& bad : {damaged, foreign}) {
            m_openPath = m_dir.filePath(QStringLiteral("bad.txt"));
            writeFile(m_openPath, bad);
            // The second bad file would otherwise find ImportFailed left by the first, and the
            // wait below would succeed before the import had reported.
            devices[0]->setFamilyStatus(kImportExportSlot, -1);
            ASSERT_TRUE(run(m_page->m_pBtnImport));
            ASSERT_TRUE(testutil::waitFor(
                [&] { return devices[0]->familyStatusAt(kImportExportSlot) == ConfigTransferTask::ImportFailed; },
                10000))
                << protocol << " " << devices[0]->familyStatusAt(kImportExportSlot);
            EXPECT_EQ(deviceName(2), "Before import") << protocol;
            // The row can show the failure while the device is still busy, so the next import
            // waits for it to finish.
            testutil::waitFor([&] { return !devices[0]->isBusy(); }, 3000);
        }
    }
}

// Path separators, colons and control characters become underscores, leading dots go, and the base
// is cut to 64 characters before the extension is added. For example, ../../etc/passwd first turns
// into .._.._etc_passwd and then loses its two leading dots. A name with nothing usable left, such
// as three slashes, falls back to device.
TEST(ConfigTransfer, ProposedFileNameIsASafeBaseName)
{
    struct Case
    {
        QString name;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("Camera 1"), QStringLiteral("Camera 1.txt")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("_.._etc_passwd.txt")},
        {QStringLiteral("C:\\Windows\\x"), QStringLiteral("C__Windows_x.txt")},
        {QStringLiteral(".hidden"), QStringLiteral("hidden.txt")},
        {QStringLiteral(""), QStringLiteral("device.txt")},
        {QStringLiteral("///"), QStringLiteral("device.txt")},
        {QStringLiteral("a\nb\tc"), QStringLiteral("a_b_c.txt")},
        {QString(100, QLatin1Char('n')), QString(64, QLatin1Char('n')) + QStringLiteral(".txt")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConfigTransferTask::proposedFileName(c.name), c.expected) << c.name.toStdString();
}

TEST(ConfigTransfer, ParamTextIsCleanedOfSpacesControlsAndHighBytes)
{
    // The space, the line break, the control byte 01 and the two high bytes C3 A9 are dropped; the
    // letters, digits and both equals signs stay in order.
    EXPECT_EQ(ConfigTransferTask::cleanParamText(QByteArray("S1 Rf\r\nQ=\x01\xc3\xa9=")), QByteArray("S1RfQ=="));
}

TEST(ConfigTransfer, FailedWriteKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.txt"));
    writeFile(path, "old");
    QString error;
    // The folder does not exist, so the write must return false and fill in the error text.
    EXPECT_FALSE(ConfigTransferTask::writeBackupFile(dir.filePath(QStringLiteral("no/such/folder/x.txt")), "new", &error));
    EXPECT_FALSE(error.isEmpty());
    ASSERT_TRUE(ConfigTransferTask::writeBackupFile(path, "new", &error));
    EXPECT_EQ(readFile(path), QByteArray("new"));
    // The file was created with default permissions by the helper above, so this shows that
    // replacing it also takes read access away from group and others.
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
}

TEST_F(ImportExportPage, ExportWaitsForTheDeviceOffTheGuiThreadAndAsksOnIt)
{
    for (int protocol : {0, 1}) {
        testutil::SettingsOverride road(0, protocol);
        // The delay of 800 ms is well above the 200 ms gap allowed below, so waiting for the
        // answer on the GUI thread would show.
        if (protocol == 0)
            sim->sim().setFaults(sim->address(0), parsed(R"({"path":"/API/Maintenance/ParamManagement/Get","delayMs":800})"));
        else
            sim->sim().patch(sim->address(0), std::string(R"({"lib":{"fault":{}}})"));
        const QList<DeviceInfo*> devices = publish({0});
        bool askedOnGuiThread = false;
        DevicePageContracts::setSaveFileChooser([&](const QString&, const QString&, const QString&) {
            // Widgets may only be used on the GUI thread, so the dialog has to be asked there even
            // though the transfer waits elsewhere.
            askedOnGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            return m_dir.filePath(QStringLiteral("slow.txt"));
        });
        // The longest gap between two ticks of a 1 ms timer while the device answers.
        QElapsedTimer clock;
        qint64 last = 0, longest = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            // Ticks arrive only while the event loop runs, so a blocked GUI thread shows as a long
            // gap: ticks at 10 ms and 260 ms give 250, which fails the limit of 200.
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
        });
        clock.start();
        ticker.start(1);
        const bool ended = run(m_page->m_pBtnExport);
        ticker.stop();
        ASSERT_TRUE(ended) << protocol;
        EXPECT_EQ(devices[0]->familyStatusAt(kImportExportSlot), ConfigTransferTask::Exported) << protocol;
        EXPECT_TRUE(askedOnGuiThread) << protocol;
        EXPECT_LT(longest, 200) << "the window froze while the device answered, road " << protocol;
        // Takes the delay off again before the library round uses the same device.
        sim->sim().clearFaults(sim->address(0));
    }
}
