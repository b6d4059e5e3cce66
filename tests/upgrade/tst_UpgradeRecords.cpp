// The upgrade records, the package and the day's report workbook.
#include "UpgradeTestKit.h"
#include "support/SettingsOverride.h"

#include "app/VdAppSetting.h"
#include "discovery/DeviceSearcher.h"
#include "platform/xlsx/XlsxDocument.h"
#include "upgrade/UpgradeDeviceInfo.h"
#include "upgrade/UpgradePackParser.h"
#include "upgrade/UpgradeResultChecker.h"
#include "upgrade/VideoFormatDeviceInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace upgradetest;

namespace {

// Reads the whole log back through its own handle, so it sees only what has already reached the
// file. An unopenable log gives an empty string, which would fail the endsWith checks that use it.
QString lastLogLine()
{
    QFile log(VdAppSetting::GetInstance()->logFile.fileName());
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    // Trimming first matters: a log ending in a newline would otherwise split into a last piece
    // that is empty, and that piece would be returned.
    const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
    return lines.isEmpty() ? QString() : QString::fromUtf8(lines.last()).trimmed();
}

} // namespace

// ---- records ------------------------------------------------------------------------

TEST(UpgradeRecords, TakesIdentityFromTheDeviceAndEndsOnce)
{
    Device device = makeDevice(RecordFields());
    UpgradeDeviceInfo record(device.get());
    EXPECT_EQ(record.value(0), "00:11:22:33:44:55");
    EXPECT_EQ(record.value(1), "SN0001");
    EXPECT_EQ(record.value(2), "P2PID01");
    EXPECT_EQ(record.value(3), "Gate camera");
    EXPECT_EQ(record.value(4), "127.0.9.2");
    EXPECT_EQ(record.value(5), "V1.0.0");
    EXPECT_EQ(record.value(6), "");
    EXPECT_FALSE(record.value(7).isEmpty()) << "start time is set when the record is made";
    EXPECT_EQ(record.value(8), "") << "no finish time before the end";

    // The device supplies the old version only, so column 6 stayed empty above until this field
    // was filled by hand.
    record.newVersion = QStringLiteral("V2.0.0");
    record.succeed(0);
    const qint64 finishedAt = record.finishTime;
    EXPECT_EQ(record.phase, 4);
    EXPECT_EQ(record.value(9), "Succeed");
    EXPECT_EQ(record.value(10), "");
    EXPECT_EQ(record.value(6), "V2.0.0");
    EXPECT_GT(finishedAt, 0);

    // Taken after succeed(), so the line it wrote is the baseline. If the late fail(3) logged
    // anything, the last line would end in that failure and no longer match.
    const QString logBefore = lastLogLine();
    record.fail(3);
    EXPECT_EQ(record.phase, 4);
    EXPECT_EQ(record.result, "Succeed");
    EXPECT_EQ(record.finishTime, finishedAt);
    EXPECT_EQ(lastLogLine(), logBefore) << "a finished record writes no log line";
}

TEST(UpgradeRecords, FailureReasonsAndTheirLogLine)
{
    // Each failure code with the reason text it must produce. Codes 13 and 99 expect an empty
    // reason, yet they still have to end the record as failed.
    struct Case
    {
        int code;
        const char* text;
    } cases[] = {
        {2, "Search failed after %1 seconds."},
        {3, "Unexpected device version (version not changed)."},
        {7, "Login failed."},
        {8, "Upload disconnected, maybe file is incompatible to the device."},
        {12, "Upgrade file does not match the device."},
        {13, ""},
        {15, "Username or password error."},
        {99, ""},
    };
    for (const Case& c : cases) {
        // A record without a device is enough here, as fail() has to work on a null device too. A
        // new one per case is needed because a finished record ignores later calls.
        UpgradeDeviceInfo record(nullptr);
        record.fail(c.code);
        EXPECT_EQ(record.phase, 5) << c.code;
        EXPECT_EQ(record.result, "Failed") << c.code;
        EXPECT_EQ(record.reason, QString::fromLatin1(c.text)) << c.code;
        EXPECT_TRUE(record.finished);
        // The chained arg() calls keep the text of code 2 intact: the first fills %1 with 2, the
        // second puts the text in for %2, and the %1 inside that text is never filled. With an
        // empty reason the pattern ends in a space, as in "Failed: 13 ", which trimmed() removes
        // to match lastLogLine().
        EXPECT_TRUE(lastLogLine().endsWith(QStringLiteral("finished with result Failed: %1 %2")
                                               .arg(c.code)
                                               .arg(QString::fromLatin1(c.text))
                                               .trimmed()))
            << lastLogLine().toStdString();
    }
}

TEST(UpgradeRecords, NullDeviceColumnsAndBounds)
{
    UpgradeDeviceInfo record(nullptr);
    // Stops at 6 because column 7 is the start time, which is set on construction even without a
    // device.
    for (int c = 0; c <= 6; ++c)
        EXPECT_EQ(record.value(c), "") << c;
    // With 11 columns the valid indexes are 0 to 10, so 11 and -1 are the nearest values outside;
    // both must give an empty text instead of failing.
    EXPECT_EQ(record.value(11), "");
    EXPECT_EQ(record.value(-1), "");
    EXPECT_EQ(record.columnCount(), 11);
    const QMap<int, QString> headers = record.headers();
    // QMap returns its keys in ascending order, so this comparison proves there is neither a gap
    // nor an extra column.
    EXPECT_EQ(headers.keys(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(headers.value(8), "Finished Time");
}

TEST(UpgradeRecords, P2pTextMustStartWithALetterOrDigit)
{
    RecordFields f;
    // One bad leading character voids the whole text; the column does not fall back to the "P2P"
    // that follows the dash.
    f.p2p = "-P2P";
    Device device = makeDevice(f);
    UpgradeDeviceInfo record(device.get());
    EXPECT_EQ(record.value(2), "");
}

TEST(UpgradeRecords, PhaseLimitsByEdition)
{
    // Made before either override and used under both, so the limits must be looked up when
    // timeoutFor() is called, not fixed at construction.
    SearchDeviceInfo record(nullptr);
    {
        // The block destroys this override before the next one is made, so the two never overlap.
        testutil::SettingsOverride settings(0, 0);
        EXPECT_EQ(record.timeoutFor(0), 0);
        EXPECT_EQ(record.timeoutFor(1), 300);
        EXPECT_EQ(record.timeoutFor(2), 120);
        EXPECT_EQ(record.timeoutFor(3), 180);
        EXPECT_EQ(record.timeoutFor(4), 0);
        // Entering a phase copies that phase's limit into timeout and starts its clock; phase 3
        // gives the 180 checked above.
        record.setPhase(3);
        EXPECT_EQ(record.timeout, 180);
        EXPECT_TRUE(record.phaseStart.isValid());
    }
    testutil::SettingsOverride settings(59, 0);
    EXPECT_EQ(record.timeoutFor(1), 480);
    EXPECT_EQ(record.timeoutFor(3), 360);
}

TEST(UpgradeRecords, VideoFormatRecordFailsWithoutReasonText)
{
    VideoFormatDeviceInfo record(nullptr);
    // Calls fail() through the base type, as code that knows only DeviceFailRecord would. Code 2
    // has a reason text in UpgradeDeviceInfo, but here the reason stays empty and the log line
    // ends right after the number.
    DeviceFailRecord* asFailRecord = &record;
    asFailRecord->fail(2);
    EXPECT_EQ(record.result, "Failed");
    EXPECT_EQ(record.reason, "");
    EXPECT_EQ(record.columnCount(), 0);
    EXPECT_TRUE(lastLogLine().endsWith(QStringLiteral("finished with result Failed: 2")));
}

// ---- package ------------------------------------------------------------------------

TEST(UpgradePackParser, SizeLimitsAndReload)
{
    QTemporaryDir dir;
    // 1023 and 1024 sit on either side of the smallest accepted size. The order counts as well:
    // "missing" follows two good loads on the same parser, so it shows that a failed load drops
    // the earlier package.
    struct Case
    {
        const char* name;
        int size; // -1: no file
        bool loads;
    } cases[] = {{"empty", 0, false}, {"short", 1023, false}, {"exact", 1024, true}, {"bigger", 70000, true},
                 {"missing", -1, false}};
    UpgradePackParser parser;
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        if (c.size >= 0)
            ASSERT_TRUE(writeFile(path, packageBytes("V9", c.size)));
        EXPECT_EQ(parser.load(path), c.loads) << c.name;
        EXPECT_EQ(parser.size(), c.loads ? c.size : 0) << c.name;
        EXPECT_EQ(parser.data() != nullptr, c.loads) << c.name;
        if (c.loads)
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(parser.data()), 12), packageBytes("V9", 12));
    }
    // The second close() finds nothing loaded and must do no harm.
    parser.close();
    parser.close();
    EXPECT_EQ(parser.size(), 0);
    EXPECT_EQ(parser.data(), nullptr);
}

TEST(UpgradePackParser, BytesStayWhileTheFileChangesOnDisk)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.sw"));
    const QByteArray original = packageBytes("V2", 4096);
    ASSERT_TRUE(writeFile(path, original));
    UpgradePackParser parser;
    ASSERT_TRUE(parser.load(path));
    // A second reference taken before the file changes; it has to keep the bytes alive once the
    // parser lets go of its own.
    FirmwarePackagePtr held = parser.package();
    // Cut and rewritten under the running batch: the batch's bytes are its own.
    ASSERT_TRUE(writeFile(path, QByteArray(10, 'x')));
    EXPECT_EQ(parser.package()->bytes(), original);
    parser.close();
    EXPECT_EQ(held->bytes(), original) << "an upload's reference outlives close";
    EXPECT_EQ(held->fileName(), "fw.sw");
}

// Each device of an automatic upgrade asks for the file itself: one copy
// serves them all while anyone holds it, and a changed file is read anew.
TEST(FirmwarePackage, SharedCopyPerFileWhileHeldReadAgainWhenChanged)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.sw"));
    ASSERT_TRUE(writeFile(path, packageBytes("V2", 4096)));
    FirmwarePackagePtr first = FirmwarePackage::sharedFromFile(path);
    ASSERT_TRUE(first);
    // Compares pointers, not contents: the second request must return the very same object.
    EXPECT_EQ(FirmwarePackage::sharedFromFile(path), first);
    EXPECT_EQ(FirmwarePackage::sharedFromFile(dir.filePath(QStringLiteral("missing.sw"))), nullptr);

    // Rewritten with another size: the next device reads the new file, the
    // holders keep their bytes.
    ASSERT_TRUE(writeFile(path, packageBytes("V3", 8192)));
    FirmwarePackagePtr changed = FirmwarePackage::sharedFromFile(path);
    ASSERT_TRUE(changed);
    EXPECT_NE(changed, first);
    EXPECT_EQ(changed->size(), 8192);
    EXPECT_EQ(first->size(), 4096);

    // Nobody holds it any more: the file is read again.
    first.reset();
    // Both references have to go, as either would keep its copy alive. Afterwards only the size is
    // checked, since a new object may land at a freed address and a pointer comparison would prove
    // nothing.
    changed.reset();
    FirmwarePackagePtr again = FirmwarePackage::sharedFromFile(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 8192);
}

// ---- the workbook adapter -------------------------------------------------------------

TEST(XlsxDocument, WritesReadsBackAndKeepsFormulasAsText)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.xlsx"));
    {
        // Scoped so that the writing document is gone before the file is opened again; what is
        // read below can come only from disk.
        Xlsx::Document doc;
        ASSERT_TRUE(doc.addSheet(QStringLiteral("Search Result")));
        EXPECT_FALSE(doc.addSheet(QStringLiteral("search result"))) << "names are unique regardless of case";
        doc.write(1, 1, QStringLiteral("=1+1"));
        doc.write(2, 3, QStringLiteral("Kamera \u00fcber Tor"));
        doc.write(3, 11, QStringLiteral("2026-01-02 03:04:05"));
        // Rows and columns count from 1, so row 0 is refused.
        EXPECT_FALSE(doc.write(0, 1, QStringLiteral("x")));
        ASSERT_TRUE(doc.saveAs(path));
    }
    Xlsx::Document back(path);
    ASSERT_FALSE(back.loadFailed()) << back.loadError().toStdString();
    EXPECT_EQ(back.read(1, 1).toString(), "=1+1");
    EXPECT_EQ(back.read(2, 3).toString(), QStringLiteral("Kamera \u00fcber Tor"));
    // The extent comes from the furthest used cell: the single write at row 3, column 11 sets both
    // limits.
    EXPECT_EQ(back.currentWorksheet()->dimension().lastRow(), 3);
    EXPECT_EQ(back.currentWorksheet()->dimension().lastColumn(), 11);
    // Hidden files are listed too, so a leftover temporary file with a leading dot would also be
    // counted.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).contains(QStringLiteral("book.xlsx")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).size(), 1) << "no temporary file left";
}

TEST(XlsxDocument, UnreadableFileIsReportedNotEmptied)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("broken.xlsx"));
    // An xlsx file is a zip archive, so plain text cannot be opened as one. The document has to
    // report this instead of passing for an empty workbook.
    ASSERT_TRUE(writeFile(path, "not a workbook"));
    Xlsx::Document doc(path);
    EXPECT_TRUE(doc.loadFailed());
}

// ---- the report -------------------------------------------------------------------------

class UpgradeReport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Pins the day so that the checker writes to the path the test computes. The folder is
        // then removed, because reports are appended to and rows of an earlier run would change
        // the row counts.
        UpgradeResultChecker::today = [] { return QDate(2026, 3, 14); };
        QDir(QFileInfo(UpgradeResultChecker::reportPath(QDate(2026, 3, 14))).absolutePath()).removeRecursively();
    }
    void TearDown() override
    {
        // The hook is static and outlives the fixture; left alone, later tests in the same process
        // would still see the pinned day.
        UpgradeResultChecker::today = [] { return QDate::currentDate(); };
    }
    // Builds a record that has already ended, either as a success with a new version or as a
    // failure with code 8, whose text the report test looks for.
    static std::shared_ptr<UpgradeDeviceInfo> record(DeviceInfo* device, bool ok)
    {
        auto r = std::make_shared<UpgradeDeviceInfo>(device);
        if (ok) {
            r->newVersion = QStringLiteral("V2.0.0");
            r->succeed(0);
        } else {
            r->fail(8);
        }
        return r;
    }
    // Initialised before SetUp() runs, so the date is passed explicitly and does not depend on the
    // pinned hook.
    const QString path = UpgradeResultChecker::reportPath(QDate(2026, 3, 14));
};

// Writes the checker's rows here or, as the manager does, on a pool thread
// with the records cleared at once; whether it was saved.
static bool writeRows(UpgradeResultChecker& checker, bool offThread)
{
    if (!offThread) {
        const bool saved = checker.writeReport();
        checker.clearRecords();
        return saved;
    }
    // The spy must exist before startReport(), or an early signal would be missed.
    QSignalSpy written(&checker, &UpgradeResultChecker::reportWritten);
    checker.startReport();
    // Clearing while the write may still be running shows that startReport() took its own copy of
    // the rows.
    checker.clearRecords();
    // wait() reacts only to new emissions, so a signal that has already arrived must be checked
    // for first; otherwise the call would sit out the ten seconds and return false. Waiting also
    // runs the event loop, which delivers a signal sent from another thread.
    if (written.isEmpty() && !written.wait(10000))
        return false;
    EXPECT_FALSE(checker.isWriting());
    return written.at(0).at(0).toBool();
}

// Adds a bool to the report fixture: false writes on the calling thread, true through
// startReport().
class UpgradeReportWritten : public UpgradeReport, public ::testing::WithParamInterface<bool>
{};

TEST_P(UpgradeReportWritten, TwoBatchesOfADayShareOneTitleRowReadByAnIndependentReader)
{
    const bool offThread = GetParam();
    RecordFields f;
    f.name = "=1+1"; // must stay text, never become a formula
    Device a = makeDevice(f);
    f.mac = "00:11:22:33:44:66";
    f.name = "Yard";
    Device b = makeDevice(f);
    UpgradeResultChecker checker;
    EXPECT_TRUE(writeRows(checker, offThread)) << "nothing to write";
    EXPECT_FALSE(QFileInfo::exists(path)) << "an empty report makes no file";

    checker.addRecord(record(a.get(), true));
    checker.addRecord(record(b.get(), false));
    ASSERT_TRUE(writeRows(checker, offThread));
    // writeRows() cleared the first batch, so this one adds a single row: one title, two rows and
    // one row make the four expected below.
    checker.addRecord(record(b.get(), true));
    ASSERT_TRUE(writeRows(checker, offThread));
    EXPECT_TRUE(path.endsWith(QStringLiteral("/./upgrade records/2026-03-14.xlsx"))) << path.toStdString();

    QString error;
    // Each row is an array of cells, and each cell a pair of value and openpyxl type, where "s"
    // means a string. Hence rows[1][3][1] is the type of the first device's name.
    const QJsonArray rows = readWithOpenpyxl(path, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(rows.size(), 4) << "one title row and three device rows";
    const QStringList titles{"Mac", "S/N", "P2P", "Name", "IP", "Old Version", "New Version", "Start Time",
                             "Finished Time", "Result", "Reason"};
    // Runs over the cells found, so a title row that is too short would pass here; the count of 11
    // after the loop catches that.
    for (int c = 0; c < rows[0].toArray().size(); ++c)
        EXPECT_EQ(rows[0].toArray()[c].toArray()[0].toString(), titles.value(c));
    EXPECT_EQ(rows[0].toArray().size(), 11);
    EXPECT_EQ(rows[1].toArray()[3].toArray()[0].toString(), "=1+1");
    EXPECT_EQ(rows[1].toArray()[3].toArray()[1].toString(), "s") << "text, not a formula";
    EXPECT_EQ(rows[1].toArray()[9].toArray()[0].toString(), "Succeed");
    EXPECT_EQ(rows[2].toArray()[9].toArray()[0].toString(), "Failed");
    EXPECT_EQ(rows[2].toArray()[10].toArray()[0].toString(),
              "Upload disconnected, maybe file is incompatible to the device.");
    EXPECT_EQ(rows[3].toArray()[0].toArray()[0].toString(), "00:11:22:33:44:66");
    // Times are text cells.
    EXPECT_EQ(rows[1].toArray()[7].toArray()[1].toString(), "s");
    EXPECT_TRUE(QRegExp(QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"))
                    .exactMatch(rows[1].toArray()[8].toArray()[0].toString()));
}

TEST_P(UpgradeReportWritten, UnreadableWorkbookIsNeverOverwrittenAndRowsWait)
{
    const bool offThread = GetParam();
    Device a = makeDevice(RecordFields());
    // SetUp() removed the folder, so it has to be made before a foreign file can be placed in it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(writeFile(path, "someone's notes, not a workbook"));
    UpgradeResultChecker checker;
    QSignalSpy failed(&checker, &UpgradeResultChecker::reportFailed);
    checker.addRecord(record(a.get(), true));
    EXPECT_FALSE(writeRows(checker, offThread));
    ASSERT_EQ(failed.count(), 1);
    // The second argument tells the failure kinds apart: true for a workbook that cannot be read,
    // false when saving itself fails, as in FailedSaveKeepsItsRows.
    EXPECT_TRUE(failed.at(0).at(1).toBool()) << "reported as unreadable";
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("someone's notes, not a workbook"));
    // writeRows() has already cleared the records, so the row counted here is one the checker
    // holds back for the next write.
    EXPECT_EQ(checker.unsavedRowCount(), 1);

    // Once the file is out of the way, the kept row goes out with the next batch.
    kept.close();
    QFile::rename(path, path + QStringLiteral(".notes"));
    checker.addRecord(record(a.get(), false));
    ASSERT_TRUE(writeRows(checker, offThread));
    EXPECT_EQ(checker.unsavedRowCount(), 0);
    QString error;
    const QJsonArray rows = readWithOpenpyxl(path, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(rows.size(), 3);
    // The held row, a success, comes before the new failure, so the rows keep the order in which
    // the upgrades ended.
    EXPECT_EQ(rows[1].toArray()[9].toArray()[0].toString(), "Succeed");
    EXPECT_EQ(rows[2].toArray()[9].toArray()[0].toString(), "Failed");
}

// Bool() supplies false and true, so each TEST_P above runs once per way of writing.
INSTANTIATE_TEST_SUITE_P(HereAndOffTheGuiThread, UpgradeReportWritten, ::testing::Bool());

TEST_F(UpgradeReport, FailedSaveKeepsItsRows)
{
    Device a = makeDevice(RecordFields());
    // A file where the folder should be: the folder cannot be made.
    const QString folder = QFileInfo(path).absolutePath();
    QDir(folder).removeRecursively();
    // Makes only the parent; the file written next takes the folder's own name, which makes
    // creating the folder fail.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    ASSERT_TRUE(writeFile(folder, "x"));
    UpgradeResultChecker checker;
    QSignalSpy failed(&checker, &UpgradeResultChecker::reportFailed);
    checker.addRecord(record(a.get(), true));
    EXPECT_FALSE(checker.writeReport());
    EXPECT_EQ(failed.count(), 1);
    EXPECT_FALSE(failed.at(0).at(1).toBool());
    EXPECT_EQ(checker.unsavedRowCount(), 1);
    // SetUp() clears only a directory, so this plain file would stay and block the folder for
    // later tests.
    QFile::remove(folder);
}

TEST(DeviceSearcherMap, IsRegisteredByBothNames)
{
    DeviceSearcher::registerMetaType();
    // Qt finds the argument types of queued signals by the name as spelled in the signature, so
    // the short and the qualified spelling each need a registration.
    EXPECT_NE(QMetaType::type("SearchRspMap"), int(QMetaType::UnknownType));
    EXPECT_NE(QMetaType::type("DeviceSearcher::SearchRspMap"), int(QMetaType::UnknownType));
}
