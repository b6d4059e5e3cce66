// The run log: file name, exact line format (CR LF, Latin-1), whole lines
// under concurrent writers, and a log folder that cannot be made.
#include "app/LogText.h"
#include "app/VdAppSetting.h"
#include "support/ConfigFixture.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Returns the raw bytes, so that line ends and the Latin-1 encoding can be checked without any
// text conversion in between.
QByteArray logBytes(const VdAppSetting& s)
{
    return testutil::readFile(s.logFilePath());
}

// A regular expression, not plain text. It matches a prefix such as "[2026-01-01 00:00:00] "
// including the space after the bracket.
const QByteArray kTime("\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] ");

TEST(RunLog, FileIsNamedByStartTimeInLogFolder)
{
    VdAppSetting s;
    const QFileInfo info(s.logFilePath());
    EXPECT_EQ(info.absolutePath(), VdAppSetting::ConfigDir().absoluteFilePath("log"));
    // The pattern is anchored at both ends, so a name like 2026_01_01_00_00_00.txt passes and one
    // with any addition fails.
    EXPECT_TRUE(QRegularExpression("^\\d{4}_\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d\\d\\.txt$").match(info.fileName()).hasMatch())
        << info.fileName().toStdString();
}

TEST(RunLog, LineFormatIsExact)
{
    // The cases pin the edges of the format: an empty text still leaves the space after the
    // number, the largest 32-bit unsigned line is not printed as negative, and "%1" in a text is
    // not taken for a placeholder. The accented e becomes the single byte E9, the euro sign, which
    // Latin-1 lacks, becomes "?", and a lone LF becomes CR LF.
    struct Case { QString function; unsigned line; QString text; QByteArray expectedTail; } cases[] = {
        {"SearchDeviceInfo::fail", 212, "done", "SearchDeviceInfo::fail: 212 done\r\n"},
        {"f", 0, "", "f: 0 \r\n"},
        {"g", 4294967295u, "100% %1 %2", "g: 4294967295 100% %1 %2\r\n"},
        {"h", 7, QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac"), "h: 7 caf\xe9 ?\r\n"},
        {"i", 8, "two\nlines", "i: 8 two\r\nlines\r\n"},
    };
    for (const Case& c : cases) {
        VdAppSetting s;
        // Names resolve only to the second, so settings objects of earlier cases can share this
        // path. Removing the file leaves just the line of this case.
        QFile::remove(s.logFilePath());
        s.log(c.function, c.line, c.text);
        const QByteArray bytes = logBytes(s);
        // Only the tail is escaped, since it must match literally; the time prefix has to stay a
        // pattern.
        const QRegularExpression re(QString::fromLatin1("^" + kTime) + QRegularExpression::escape(QString::fromLatin1(c.expectedTail)) + "$");
        EXPECT_TRUE(re.match(QString::fromLatin1(bytes)).hasMatch()) << bytes.toStdString();
    }
}

// A device text cannot start a log line of its own.
TEST(RunLog, DeviceTextsAreEscaped)
{
    // Control characters below 0x100 come out as two hex digits (U+0085 as \x85), U+2028 as four.
    // Backslashes are doubled so that an escape can be told from the same characters in the text.
    // The literal is split before "c" because C++ would otherwise read that letter as part of the
    // hex escape.
    const struct {
        QString text;
        QString escaped;
    } cases[] = {
        {"AA:BB\r\n[2026-01-01 00:00:00] forged: 1 line", "AA:BB\\r\\n[2026-01-01 00:00:00] forged: 1 line"},
        {QString::fromUtf8("a\tb\x01\x7f\xc2\x85\xe2\x80\xa8" "c"), "a\\tb\\x01\\x7f\\x85\\u2028c"},
        {"back\\slash", "back\\\\slash"},
        {QString::fromUtf8("caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deviceTextForLog(c.text), c.escaped) << c.text.toStdString();

    VdAppSetting s;
    QFile::remove(s.logFilePath());
    s.log("DeviceInfo::sendHttpRequest", 9, deviceTextForLog(cases[0].text));
    const QByteArray bytes = logBytes(s);
    // The one CR LF is the end of the log line itself. The two brackets counted next are the one
    // of the time stamp and the one from the device text, which stays but now sits in mid-line.
    EXPECT_EQ(bytes.count("\r\n"), 1) << bytes.toStdString();
    EXPECT_EQ(bytes.count('['), 2);
}

TEST(RunLog, AppendsAndTimestampIsNow)
{
    VdAppSetting s;
    QFile::remove(s.logFilePath());
    // Taken on both sides of the writes to bracket the stamp. With fixed-width fields from year
    // down to second, comparing the strings also compares the times.
    const QString before = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss");
    s.log("a", 1, "one");
    s.log("b", 2, "two");
    const QString after = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss");
    // Each line ends with CR LF, so two lines split into three pieces, the last one empty.
    const QStringList lines = QString::fromLatin1(logBytes(s)).split("\r\n");
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith("] a: 1 one"));
    EXPECT_TRUE(lines[1].endsWith("] b: 2 two"));
    EXPECT_TRUE(lines[2].isEmpty());
    // Skips the opening bracket and takes the 19 characters of "yyyy-MM-dd hh:mm:ss".
    const QString stamp = lines[0].mid(1, 19);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

TEST(RunLog, MacroNamesTheCallingFunction)
{
    // Return type, parameter list and trailing const are cut off, and a pointer's star does not
    // stick to the name: "QString* Foo::bar(const QString&) const" gives "Foo::bar".
    EXPECT_EQ(VdAppSetting::functionName("void SearchDeviceInfo::fail(int)"), QString("SearchDeviceInfo::fail"));
    EXPECT_EQ(VdAppSetting::functionName("static void DeviceInfo::task(DeviceInfo*)"), QString("DeviceInfo::task"));
    EXPECT_EQ(VdAppSetting::functionName("QString* Foo::bar(const QString&) const"), QString("Foo::bar"));
    EXPECT_EQ(VdAppSetting::functionName("int main(int, char**)"), QString("main"));
    EXPECT_EQ(VdAppSetting::functionName("plain"), QString("plain"));

    VdAppSetting* s = VdAppSetting::GetInstance();
    QFile::remove(s->logFilePath());
    // The number must be that of the KT_LOG line, so the macro call has to stay on the very next
    // line with nothing put in between.
    const unsigned line = __LINE__ + 1;
    KT_LOG(QStringLiteral("from macro"));
    EXPECT_TRUE(logBytes(*s).endsWith(QByteArray("RunLog_MacroNamesTheCallingFunction_Test::TestBody: ") +
                                      QByteArray::number(line) + " from macro\r\n"))
        << logBytes(*s).toStdString();
}

TEST(RunLog, ConcurrentWritersProduceWholeLines)
{
    VdAppSetting s;
    QFile::remove(s.logFilePath());
    constexpr int kThreads = 8;
    constexpr int kLines = 50;
    QVector<QThread*> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The settings object is shared by reference and outlives the threads, which are joined
        // below. The loop variable t is copied, because it changes while the threads run.
        threads.append(QThread::create([&s, t] {
            for (int i = 0; i < kLines; ++i)
                s.log(QStringLiteral("T%1").arg(t), unsigned(i), QStringLiteral("x").repeated(200));
        }));
        threads.last()->start();
    }
    for (QThread* th : threads) {
        // Deleting a QThread that is still running aborts the program, so each one is waited for
        // first. The file is then complete too.
        th->wait();
        delete th;
    }
    const QList<QByteArray> lines = logBytes(s).split('\n');
    // 8 threads with 50 lines each give 400 line ends, hence 401 pieces with an empty last one,
    // which the loop below leaves out.
    ASSERT_EQ(lines.size(), kThreads * kLines + 1);
    // Exactly 200 x between the number and the CR: a line torn or mixed with another writer's
    // would not match.
    const QRegularExpression re(QString::fromLatin1("^" + kTime) + "T\\d: \\d+ x{200}\r$");
    for (int i = 0; i < lines.size() - 1; ++i)
        ASSERT_TRUE(re.match(QString::fromLatin1(lines[i])).hasMatch()) << lines[i].toStdString();
}

TEST(RunLog, UnmakeableLogFolderOnlyWritesDebugOutput)
{
    QTemporaryDir appData;
    // The config folder follows APPDATA at the time of the call. The old value is kept because
    // later tests share this process environment.
    const QByteArray saved = qgetenv("APPDATA");
    qputenv("APPDATA", appData.path().toUtf8());
    // A file where the log folder should go.
    ASSERT_TRUE(testutil::writeFile(VdAppSetting::ConfigDir().filePath("log"), "not a folder"));
    {
        // Built after APPDATA has changed, so that it meets the blocked folder, and destroyed
        // before the variable is put back.
        VdAppSetting s;
        EXPECT_TRUE(s.logFilePath().isEmpty());
        s.log("f", 1, "lost");
        s.log("f", 2, "lost");
    }
    // The file in the way is neither replaced nor appended to by the two log calls.
    EXPECT_EQ(testutil::readFile(VdAppSetting::ConfigDir().filePath("log")), QByteArray("not a folder"));
    qputenv("APPDATA", saved);
}

} // namespace
