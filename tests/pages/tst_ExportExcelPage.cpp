// The Excel export page: the checked devices become rows of an .xlsx
// workbook, read back by an independent reader (Debian's python3-openpyxl).
// The ports and the channel count are numbers, every other cell is text, so
// a device name "=1+1" stays a name; ".xlsx" is added
// when missing; a workbook that cannot be saved is shown and marks the
// devices failed; the edition variants of the columns hold.
#include "app/LanguageTable.h"
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "pages/DeviceListWorkbook.h"
#include "pages/ExportExcel.h"
#include "pages/PageTestKit.h"
#include "support/SettingsOverride.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace pagetest;

namespace {

// Holds only the values the tests vary; makeDevice gives every device the same fixed mask,
// gateway, MAC, web port and channel count, so the expected rows can spell those out.
struct DeviceValues
{
    const char* ip;
    int mediaPort;
    const char* name;
    const char* p2p;
};

// Builds a device by filling a search answer and applying it through setSearchResult. The caller
// receives a bare pointer; publish puts it into the LAN list of DeviceInfoMng.
DeviceInfo* makeDevice(const DeviceValues& v)
{
    SearchDevRsp r = SearchDevRsp::zeroed();
    SearchDevRsp::setField(r.ip, QByteArray(v.ip));
    SearchDevRsp::setField(r.netmask, QByteArrayLiteral("255.255.255.0"));
    SearchDevRsp::setField(r.gateway, QByteArrayLiteral("10.0.0.1"));
    SearchDevRsp::setField(r.devType, QByteArrayLiteral("IPC"));
    SearchDevRsp::setField(r.software, QByteArrayLiteral("V1.0.0"));
    SearchDevRsp::setField(r.devName, QByteArray(v.name));
    SearchDevRsp::setField(r.mac, QByteArrayLiteral("02:00:00:00:00:01"));
    SearchDevRsp::setField(r.p2pId, QByteArray(v.p2p));
    r.mediaPort = v.mediaPort;
    r.webPort = 80;
    r.channelNum = 4;
    // The first test expects this mode to appear in the row as language text 57.
    r.netMode = 1;
    auto* d = new DeviceInfo;
    d->origin = 0;
    d->setSearchResult(&r, std::string(), false);
    return d;
}

// A cell's value as openpyxl gave it, as text (a number in its decimal form).
QString cellString(const QJsonArray& cell)
{
    // Index 0 is the value and index 1 openpyxl's data type. QString::number keeps six significant
    // digits, enough for a port: 9000.0 becomes "9000". A null value becomes an empty string.
    const QJsonValue v = cell.at(0);
    return v.isDouble() ? QString::number(v.toDouble()) : v.toString();
}

// The active sheet as openpyxl reads it: rows of [value, data type], the
// alignment of cell A2 and the width of column A.
QJsonObject readWithOpenpyxl(const QString& path, QString* error)
{
    // json.dumps escapes non-ASCII characters by default, so a Chinese device name survives
    // whatever encoding Python uses for its standard output.
    const char* script =
        "import json, sys\n"
        "from openpyxl import load_workbook\n"
        "ws = load_workbook(sys.argv[1]).active\n"
        "rows = [[[c.value, c.data_type] for c in row] for row in ws.iter_rows()]\n"
        "a2 = ws['A2'].alignment\n"
        "print(json.dumps({'rows': rows, 'h': a2.horizontal, 'v': a2.vertical,\n"
        "                  'widthA': ws.column_dimensions['A'].width}))\n";
    QProcess p;
    // Debian's interpreter, which python3-openpyxl belongs to.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                             : QStringLiteral("python3");
    // With -c, sys.argv[0] is "-c" itself and the path arrives as sys.argv[1]. Passing an argument
    // list avoids any shell quoting of the path.
    p.start(python, {QStringLiteral("-c"), QString::fromLatin1(script), path});
    // A start failure or a run beyond 30 s also ends here, and may leave the error text empty. The
    // empty object then yields no rows, so the row count each caller asserts fails instead.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Each test sets the edition and protocol, calls publish to fill the device list and build a page,
// checks the rows, sets m_saveAs and calls exportChecked. The stubbed chooser reads m_saveAs only
// when the page asks for a file, so the path may be set after the page exists.
class ExportExcelPage : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The real texts: the header row and the network mode are language texts.
        LanguageTable::create(QStringLiteral(KT_BINARY_DIR "/Language/ENU.xml"));
    }
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Without loaded texts, the header and network mode would be compared with empty strings,
        // which proves nothing, so the test stops here.
        ASSERT_FALSE(LanguageTable::text(57).isEmpty());
        ExportExcel::setSaveFileChooser([this](QWidget*) {
            ++m_asked;
            return m_saveAs;
        });
    }
    void TearDown() override
    {
        // The chooser captures this fixture and is set through a static function, so it must be
        // removed before the fixture is destroyed.
        ExportExcel::setSaveFileChooser(nullptr);
        // The page goes before the device list is emptied, so it cannot refer to devices that have
        // left the list.
        m_page.reset();
        DeviceInfoMng::GetInstance()->replaceLanList({});
        // No event loop runs between tests, so objects waiting for deleteLater are destroyed here
        // rather than during the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QList<DeviceInfo*> publish(const QVector<DeviceValues>& values)
    {
        QList<DeviceInfo*> devices;
        for (const DeviceValues& v : values)
            devices.append(makeDevice(v));
        // The page is created and refreshed after this, so it shows exactly these devices. The
        // returned pointers are the listed objects themselves, which lets tests read their status
        // after the export.
        DeviceInfoMng::GetInstance()->replaceLanList(devices);
        m_page.reset(new ExportExcel);
        m_page->RefreshDeviceList();
        return devices;
    }
    // Clicks the button; the path the workbook went to, empty when none finished.
    QString exportChecked(bool* saved)
    {
        // The spy is connected before the click. Its wait() counts only signals that arrive while
        // it is waiting, so the export has to report from the event loop after click() has
        // returned.
        QSignalSpy finished(m_page.get(), &ExportExcel::exportFinished);
        m_page->m_pBtnExcel->click();
        // On a time-out *saved stays untouched, so callers preset it to the opposite of what they
        // expect. A failed save still returns its path, which tells it apart from a time-out.
        if (!finished.wait(20000))
            return QString();
        *saved = finished.first().at(0).toBool();
        return finished.first().at(1).toString();
    }

    MessageRecorder m_messages;
    std::unique_ptr<ExportExcel> m_page;
    QTemporaryDir m_dir;
    QString m_saveAs;
    // Counts how often the page asked for a file name.
    int m_asked = 0;
};

} // namespace

TEST_F(ExportExcelPage, RowsAsAnIndependentReaderSeesThem)
{
    testutil::SettingsOverride settings(0, 1);
    // The first name would be a formula if it were not written as text. The second row carries
    // UTF-8 characters and a P2P id beginning with punctuation.
    const QList<DeviceInfo*> devices =
        publish({{"10.0.0.2", 9000, "=1+1", "AB12"}, {"10.0.0.3", 9001, "Lobby \xe6\x91\x84\xe5\x83\x8f", "#bad"}});
    checkAll(*m_page);
    m_saveAs = m_dir.filePath(QStringLiteral("devices")); // no extension given
    bool saved = false;
    const QString path = exportChecked(&saved);
    ASSERT_TRUE(saved);
    EXPECT_EQ(path, m_dir.filePath(QStringLiteral("devices.xlsx")));
    for (DeviceInfo* d : devices)
        EXPECT_EQ(d->familyStatusAt(ExportExcel::ExcelStatusSlot), 20);

    QString error;
    const QJsonObject book = readWithOpenpyxl(path, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const QJsonArray rows = book.value(QStringLiteral("rows")).toArray();
    // The header and two devices.
    ASSERT_EQ(rows.size(), 3);
    const QJsonArray header = rows.at(0).toArray();
    ASSERT_EQ(header.size(), 12);
    EXPECT_EQ(header.at(0).toArray().at(0).toString(), LanguageTable::text(32));
    EXPECT_EQ(header.at(11).toArray().at(0).toString(), LanguageTable::text(126));
    // Ports and channels are numbers ("n"), every other cell text ("s").
    const QStringList first{"10.0.0.2", "9000", "80", "4", "=1+1", "IPC", "V1.0.0", "255.255.255.0",
                            "10.0.0.1", "02:00:00:00:00:01", LanguageTable::text(57), "AB12"};
    // One letter per column: the address is "s", the media port, web port and channel count are
    // "nnn", and the eight remaining columns are "s". A name stored as a formula would read "f" at
    // index 4.
    const QString types = QStringLiteral("snnnssssssss");
    for (int c = 0; c < first.size(); ++c) {
        const QJsonArray cell = rows.at(1).toArray().at(c).toArray();
        EXPECT_EQ(cellString(cell), first.at(c)) << c;
        EXPECT_EQ(cell.at(1).toString(), QString(types.at(c))) << "column " << c;
    }
    const QJsonArray second = rows.at(2).toArray();
    EXPECT_EQ(second.at(4).toArray().at(0).toString(), QString::fromUtf8("Lobby \xe6\x91\x84\xe5\x83\x8f"));
    EXPECT_TRUE(second.at(11).toArray().at(0).isNull()) << "a P2P id that starts with punctuation is left out";
    EXPECT_EQ(book.value(QStringLiteral("h")).toString(), QStringLiteral("center"));
    EXPECT_EQ(book.value(QStringLiteral("v")).toString(), QStringLiteral("center"));
    EXPECT_NEAR(book.value(QStringLiteral("widthA")).toDouble(), 15.0, 1.0);
    EXPECT_TRUE(m_messages.messages.isEmpty());
}

TEST_F(ExportExcelPage, EditionColumns)
{
    struct Case
    {
        int edition;
        int protocol;
        int columns;
        QString mediaPort; // column 2 of the row (port 0)
        QString mask;
    };
    // Edition 43 appears under both protocols to show that the protocol decides whether the media
    // port column exists. Edition 60 writes port 0 as "N/A" and pads the mask's last octet to
    // three digits.
    const Case cases[] = {
        {43, 1, 11, QStringLiteral("80"), QStringLiteral("255.255.255.0")},   // no media port: web port moves left
        {43, 0, 12, QStringLiteral("0"), QStringLiteral("255.255.255.0")},
        {60, 1, 12, QStringLiteral("N/A"), QStringLiteral("255.255.255.000")},
    };
    for (const Case& c : cases) {
        testutil::SettingsOverride settings(c.edition, c.protocol);
        publish({{"10.0.0.9", 0, "cam", "1"}});
        checkAll(*m_page);
        // Both edition 43 cases use e43.xlsx, so the second export replaces the first file.
        m_saveAs = m_dir.filePath(QStringLiteral("e%1.xlsx").arg(c.edition));
        bool saved = false;
        const QString path = exportChecked(&saved);
        ASSERT_TRUE(saved) << c.edition;
        QString error;
        const QJsonArray rows = readWithOpenpyxl(path, &error).value(QStringLiteral("rows")).toArray();
        ASSERT_EQ(rows.size(), 2) << error.toStdString();
        const QJsonArray row = rows.at(1).toArray();
        EXPECT_EQ(row.size(), c.columns) << c.edition;
        EXPECT_EQ(cellString(row.at(1).toArray()), c.mediaPort) << c.edition << "/" << c.protocol;
        // Counting from the end finds the mask with or without the media port column: 12 - 5 = 7,
        // and 11 - 5 = 6.
        EXPECT_EQ(row.at(c.columns - 5).toArray().at(0).toString(), c.mask) << c.edition;
    }
}

TEST_F(ExportExcelPage, AFailedSaveIsShownAndMarksTheDevices)
{
    testutil::SettingsOverride settings(0, 1);
    const QList<DeviceInfo*> devices = publish({{"10.0.0.2", 9000, "a", ""}});
    checkAll(*m_page);
    // The parent folders do not exist, so the workbook cannot be written there.
    m_saveAs = m_dir.filePath(QStringLiteral("no/such/folder/list.xlsx"));
    bool saved = true;
    // A non-empty path shows that the page reported a result; an empty one would mean the wait
    // timed out.
    ASSERT_FALSE(exportChecked(&saved).isEmpty());
    EXPECT_FALSE(saved);
    EXPECT_EQ(devices[0]->familyStatusAt(ExportExcel::ExcelStatusSlot), 21);
    EXPECT_EQ(m_messages.messages, QVector<int>{ExportExcel::SaveFailedText});
    EXPECT_EQ(statusCell(*m_page, devices[0]), devices[0]->statusText(ExportExcel::ExcelStatusSlot));
}

TEST_F(ExportExcelPage, CheckedRowsTheFilterHidesAreNotWritten)
{
    testutil::SettingsOverride settings(0, 1);
    const QList<DeviceInfo*> devices = publish(
        {{"10.0.0.2", 9000, "north", ""}, {"10.0.0.3", 9001, "south", ""}, {"10.0.0.4", 9002, "west", ""}});
    checkAll(*m_page);
    // The filter is set after checkAll, so the hidden rows are still checked. The text is a
    // pattern, and the escaped dots match only real dots.
    m_page->SetFilterColumn(1);
    m_page->SetFilterText(QStringLiteral("10\\.0\\.0\\.3"));
    m_saveAs = m_dir.filePath(QStringLiteral("shown.xlsx"));
    bool saved = false;
    const QString path = exportChecked(&saved);
    ASSERT_TRUE(saved);
    QString error;
    const QJsonArray rows = readWithOpenpyxl(path, &error).value(QStringLiteral("rows")).toArray();
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(rows.size(), 2) << "the header and the one row shown";
    EXPECT_EQ(rows.at(1).toArray().at(0).toArray().at(0).toString(), QStringLiteral("10.0.0.3"));
    EXPECT_EQ(devices[1]->familyStatusAt(ExportExcel::ExcelStatusSlot), 20);
    // The hidden devices must not be marked as saved, since they are not in the file.
    for (int i : {0, 2})
        EXPECT_NE(devices[i]->familyStatusAt(ExportExcel::ExcelStatusSlot), 20) << i;
}

// With no row checked, message 51 appears during the click itself and the file chooser is never
// called, so there is no export to wait for.
TEST_F(ExportExcelPage, NothingCheckedAsksForNoFile)
{
    testutil::SettingsOverride settings(0, 1);
    publish({{"10.0.0.2", 9000, "a", ""}});
    m_page->m_pBtnExcel->click();
    EXPECT_EQ(m_messages.messages, QVector<int>{51});
    EXPECT_EQ(m_asked, 0);
}

// The check ignores case, so "a.XLSX" is kept as typed. Another extension does not count: "a.xls"
// becomes "a.xls.xlsx".
TEST(DeviceListWorkbook, ExtensionIsAddedOnlyWhenMissing)
{
    EXPECT_EQ(DeviceListWorkbook::withExtension(QStringLiteral("/tmp/a")), QStringLiteral("/tmp/a.xlsx"));
    EXPECT_EQ(DeviceListWorkbook::withExtension(QStringLiteral("/tmp/a.XLSX")), QStringLiteral("/tmp/a.XLSX"));
    EXPECT_EQ(DeviceListWorkbook::withExtension(QStringLiteral("/tmp/a.xls")), QStringLiteral("/tmp/a.xls.xlsx"));
}
