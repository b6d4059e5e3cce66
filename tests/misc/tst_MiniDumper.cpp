// Crash-dump writer: names, local time without localtime(), and real crashes
// of a helper program run as a child process.
#include "app/MiniDumper.h"
#include "platform/crash/CrashHandler.h"
#include "platform/crash/CrashLocalTime.h"
#include "platform/crash/CrashText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>

namespace {

// ---- program path -------------------------------------------------------

struct SplitCase
{
    const char* path;
    bool ok;
    // Empty on failure, as is the name: a refused path must not leave half a result.
    const char* folder;
    const char* name;
};

class SplitProgramPath : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(SplitProgramPath, FolderEndsAtLastSlashNameCutAtLastDot)
{
    const SplitCase c = GetParam();
    // Both buffers start non-empty so that a refused path is seen to clear them. Their sizes, 32
    // and 16 including the terminating zero, are what the last two cases exceed.
    char folder[32] = "x";
    char name[16] = "x";
    EXPECT_EQ(MiniDumper::splitProgramPath(c.path, folder, sizeof(folder), name, sizeof(name)), c.ok);
    EXPECT_STREQ(folder, c.folder);
    EXPECT_STREQ(name, c.name);
}

// In "/a/b.c.d" the last slash ends the folder and only ".d" is cut, leaving "b.c". The long
// folder has 36 characters against room for 31. The long name has 20 against room for 15, and
// there the folder is cleared too, although "/a/" would fit.
INSTANTIATE_TEST_SUITE_P(Paths, SplitProgramPath, ::testing::Values(
    SplitCase{"/apps/tool.exe", true, "/apps/", "tool"},
    SplitCase{"/usr/bin/devicetool", true, "/usr/bin/", "devicetool"},
    SplitCase{"/a/b.c.d", true, "/a/", "b.c"},
    SplitCase{"/tool", true, "/", "tool"},
    SplitCase{"noslash.exe", false, "", ""},
    SplitCase{"/a-folder-name-longer-than-32-bytes/tool", false, "", ""},
    SplitCase{"/a/a-name-over-16-bytes.exe", false, "", ""}));

// ---- dump file name -----------------------------------------------------

TEST(DumpPath, FollowsFolderNameAndLocalTimePattern)
{
    char buffer[128];
    crash::CrashText text(buffer, sizeof(buffer));
    crash::CivilTime t;
    t.year = 2024; t.month = 3; t.day = 5; t.hour = 14; t.minute = 7; t.second = 9;
    ASSERT_TRUE(crash::formatDumpPath(text, "/apps/", "tool", t));
    EXPECT_STREQ(text.text(), "/apps/tool_2024_03_05_14_07_09.dmp");

    // The year has width 4, padded with spaces.
    t.year = 999; t.month = 12; t.day = 31; t.hour = 23; t.minute = 59; t.second = 58;
    // The same text object is used again, and the expected string holds nothing of the first path,
    // so formatting must start from an empty text.
    ASSERT_TRUE(crash::formatDumpPath(text, "", "x", t));
    EXPECT_STREQ(text.text(), "x_ 999_12_31_23_59_58.dmp");
}

TEST(DumpPath, RefusesANameThatDoesNotFit)
{
    // Room for 19 characters, while this folder and name need 34 with the time and the extension.
    char buffer[20];
    crash::CrashText text(buffer, sizeof(buffer));
    crash::CivilTime t;
    EXPECT_FALSE(crash::formatDumpPath(text, "/apps/", "tool", t));
    // The length stays below the buffer size even when text was cut, which leaves a place for the
    // terminating zero checked next.
    EXPECT_LT(text.length(), sizeof(buffer));
    EXPECT_EQ(buffer[text.length()], '\0');
}

TEST(CrashText, FormatsNumbersByHand)
{
    char buffer[64];
    crash::CrashText text(buffer, sizeof(buffer));
    // The smallest 64-bit value is written as a subtraction because its digits without the sign do
    // not fit a long long. For the same reason a formatter cannot simply negate it. appendDec(7,
    // 3, '0') pads to width 3, and appendHex is expected to write sixteen digits.
    text.appendDec(0).append(' ').appendDec(-42).append(' ').appendDec(7, 3, '0').append(' ')
        .appendDec(-9223372036854775807LL - 1).append(' ').appendHex(0xdeadbeefu);
    EXPECT_STREQ(text.text(), "0 -42 007 -9223372036854775808 0x00000000deadbeef");
}

// ---- local time ---------------------------------------------------------

TEST(CivilTime, MatchesGmtimeAcrossLeapYearsAndCenturies)
{
    // -1 must become 1969-12-31 23:59:59, which needs division that rounds down, not towards zero.
    // The sample in 2100 falls just after a February without a leap day, although 2100 is
    // divisible by 4.
    std::vector<long long> samples = {0, -1, 86399, 86400, 951782400 /* 2000-02-29 */,
                                      1709164800 /* 2024-02-29 */, 4107542400LL /* 2100-03-01 */,
                                      -2208988800LL /* 1900-01-01 */, 253402300799LL /* 9999-12-31 */};
    // The step is 90 days and 1777 seconds, so the time of day shifts with each sample as well as
    // the date. The range runs from 1811 to 2286.
    for (long long s = -5000000000LL; s < 10000000000LL; s += 7777777)
        samples.push_back(s);
    for (const long long s : samples) {
        const std::time_t t = std::time_t(s);
        std::tm expected{};
        ASSERT_NE(gmtime_r(&t, &expected), nullptr);
        const crash::CivilTime got = crash::civilTimeFromSeconds(s);
        // std::tm counts years from 1900 and months from 0; CivilTime holds both as they are
        // written.
        ASSERT_EQ(got.year, expected.tm_year + 1900) << s;
        ASSERT_EQ(got.month, expected.tm_mon + 1) << s;
        ASSERT_EQ(got.day, expected.tm_mday) << s;
        ASSERT_EQ(got.hour, expected.tm_hour) << s;
        ASSERT_EQ(got.minute, expected.tm_min) << s;
        ASSERT_EQ(got.second, expected.tm_sec) << s;
    }
}

// Sets TZ for one test and puts the old value back.
class ZoneGuard
{
public:
    explicit ZoneGuard(const char* zone)
    {
        const char* old = std::getenv("TZ");
        // Tells an unset TZ from an empty one, which the saved string alone could not.
        m_had = old != nullptr;
        // Copied, because the setenv below may invalidate the pointer getenv returned.
        if (old)
            m_old = old;
        setenv("TZ", zone, 1);
        // localtime_r need not look at TZ again by itself, so the C library is told to reload the
        // zone here and again after restoring it.
        tzset();
    }
    ~ZoneGuard()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

class LocalOffsets : public ::testing::TestWithParam<const char*>
{
};

TEST_P(LocalOffsets, AgreeWithLocaltimeThroughDaylightSavingChanges)
{
    // Must come before the table is built, and must outlive the loop, since localtime_r supplies
    // the expected values under the same zone.
    ZoneGuard zone(GetParam());
    const long long from = 1704067200; // 2024-01-01 00:00:00 UTC
    // 732 days cover 2024 (366 days) and 2025 (365) with one day to spare, so both changes of each
    // year fall inside.
    const long long span = 2LL * 366 * 86400;
    crash::LocalOffsetTable table;
    table.build(from, span);

    int changes = 0;
    long previous = table.offsetAt(from);
    // Every 20 minutes for two years, and each second around every change.
    for (long long s = from; s < from + span; s += 1200) {
        const long offset = table.offsetAt(s);
        if (offset != previous) {
            ++changes;
            // The change lies somewhere in the last 1200 seconds, after the previous sample and no
            // later than this one. Checking each second there proves that the table switches at
            // the exact second, which the coarse step would miss.
            for (long long t = s - 1200; t <= s; ++t) {
                const std::time_t tt = std::time_t(t);
                std::tm local{};
                localtime_r(&tt, &local);
                // tm_gmtoff is in seconds east of UTC: 3600 for Central European winter time and
                // 7200 in summer.
                ASSERT_EQ(table.offsetAt(t), local.tm_gmtoff) << GetParam() << " at " << t;
            }
        }
        previous = offset;
        const std::time_t tt = std::time_t(s);
        std::tm local{};
        localtime_r(&tt, &local);
        const crash::CivilTime got = table.localTime(s);
        ASSERT_EQ(got.hour, local.tm_hour) << GetParam() << " at " << s;
        ASSERT_EQ(got.minute, local.tm_min) << GetParam() << " at " << s;
        ASSERT_EQ(got.day, local.tm_mday) << GetParam() << " at " << s;
    }
    // Counting the changes also proves that the second-by-second check above really ran for the
    // zones that have them.
    const int expected = std::string(GetParam()) == "UTC0" ? 0 : 4; // two a year elsewhere
    EXPECT_EQ(changes, expected) << GetParam();
}

// In these strings the sign is reversed: "CET-1" is one hour ahead of UTC. M3.5.0 means the last
// Sunday of March. The last zone moves between 37800 and 39600 seconds, and its summer time spans
// the new year, so its table starts in summer time.
INSTANTIATE_TEST_SUITE_P(Zones, LocalOffsets, ::testing::Values(
    "UTC0",
    "CET-1CEST,M3.5.0,M10.5.0/3",        // Central Europe
    "EST5EDT,M3.2.0,M11.1.0",            // US East
    "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0"), // half-hour change, southern summer
    [](const ::testing::TestParamInfo<const char*>& info) { return "zone" + std::to_string(info.index); });

// ---- crashes in a child process -----------------------------------------

const QString DumpFrame = QStringLiteral("-----------MiniDumper-----------\n");

struct CrashRun
{
    QProcess::ExitStatus status = QProcess::NormalExit;
    // For a process ended by a signal, QProcess gives the signal's number here on Unix.
    int exitCode = 0;
    QString stdErr;
    QStringList dumps; // file names in the program's folder
    QString folder;
    QDateTime started;
    QDateTime ended;
};

// Runs a copy of the helper from a private folder, so the dump lands there.
CrashRun runHelper(const QTemporaryDir& dir, const QString& mode)
{
    CrashRun run;
    run.folder = dir.path();
    const QString program = dir.filePath(QStringLiteral("crash_helper"));
    // A folder used for a second run already holds the copy, and QFile::copy does not overwrite.
    if (!QFileInfo::exists(program)) {
        EXPECT_TRUE(QFile::copy(QStringLiteral(KT_CRASH_HELPER), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QProcess process;
    // Taken before the start, and the end time after the process has finished, so the moment of
    // the crash lies between them. nameWithin relies on this.
    run.started = QDateTime::currentDateTime();
    process.start(program, {mode});
    EXPECT_TRUE(process.waitForFinished(30000)) << mode.toStdString();
    run.ended = QDateTime::currentDateTime();
    run.status = process.exitStatus();
    run.exitCode = process.exitCode();
    run.stdErr = QString::fromLocal8Bit(process.readAllStandardError());
    // Only *.dmp files are listed, so the helper's own copy is not counted. If the helper has
    // removed the folder, the list is empty.
    run.dumps = QDir(dir.path()).entryList({QStringLiteral("*.dmp")}, QDir::Files);
    return run;
}

QString expectedName(const QDateTime& t)
{
    // Built with Qt's own clock and formatting, not with formatDumpPath, so that the name is
    // checked independently. The year is padded with spaces and the other fields with zeros.
    return QStringLiteral("crash_helper_%1_%2_%3_%4_%5_%6.dmp")
        .arg(t.date().year(), 4, 10, QLatin1Char(' '))
        .arg(t.date().month(), 2, 10, QLatin1Char('0'))
        .arg(t.date().day(), 2, 10, QLatin1Char('0'))
        .arg(t.time().hour(), 2, 10, QLatin1Char('0'))
        .arg(t.time().minute(), 2, 10, QLatin1Char('0'))
        .arg(t.time().second(), 2, 10, QLatin1Char('0'));
}

bool nameWithin(const QString& name, const CrashRun& run)
{
    // Names carry whole seconds, so the search starts at a whole second. For a run from 5.9 s to
    // 6.1 s it tries 5 and 6; starting at 5.9 the next step would be 6.9, past the end, and a dump
    // named for second 6 would be missed.
    const QDateTime first = run.started.addMSecs(-run.started.time().msec());
    for (QDateTime t = first; t <= run.ended; t = t.addSecs(1)) {
        if (name == expectedName(t))
            return true;
    }
    return false;
}

struct CrashCase
{
    const char* mode;
    int signal;
    const char* signalName;
    // Set for the modes that write to address 0x10. Stack overflow also raises SIGSEGV, but its
    // fault address varies and is not checked.
    bool faultAt0x10;
};

class CrashDump : public ::testing::TestWithParam<CrashCase>
{
};

TEST_P(CrashDump, WritesNamedOwnerOnlyDumpAndEndsBySignal)
{
    const CrashCase c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const CrashRun run = runHelper(dir, QString::fromLatin1(c.mode));

    // Ended by the signal itself, not by a clean exit.
    EXPECT_EQ(run.status, QProcess::CrashExit) << run.stdErr.toStdString();
    EXPECT_EQ(run.exitCode, c.signal);
    // The frame line introduces a failure report, so it must be absent when the dump was written.
    EXPECT_FALSE(run.stdErr.contains(DumpFrame)) << run.stdErr.toStdString();

    ASSERT_EQ(run.dumps.size(), 1) << run.stdErr.toStdString();
    const QString name = run.dumps.first();
    EXPECT_TRUE(nameWithin(name, run)) << name.toStdString();

    struct stat info{};
    ASSERT_EQ(::stat(QDir(run.folder).filePath(name).toLocal8Bit().constData(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    QFile file(QDir(run.folder).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString dump = QString::fromLatin1(file.readAll());
    EXPECT_TRUE(dump.contains(QStringLiteral("signal %1 %2 ").arg(c.signal).arg(QLatin1String(c.signalName))))
        << dump.toStdString();
    if (c.faultAt0x10) {
        EXPECT_TRUE(dump.contains(QStringLiteral("fault address 0x0000000000000010\n"))) << dump.toStdString();
    }
    // A raw backtrace: some frames as addresses, then their symbols.
    const QRegularExpression frames(QStringLiteral("backtrace:\n(  0x[0-9a-f]{16}\n){3,}symbols:\n"));
    EXPECT_TRUE(frames.match(dump).hasMatch()) << dump.toStdString();
    EXPECT_TRUE(dump.contains(QStringLiteral("crash_helper"))) << dump.toStdString();
}

// "overflow" can pass only if the handler runs on a stack other than the exhausted one, and
// "thread" only if a crash outside the main thread is written as well.
INSTANTIATE_TEST_SUITE_P(Crashes, CrashDump, ::testing::Values(
    CrashCase{"segv", SIGSEGV, "SIGSEGV", true},
    CrashCase{"abort", SIGABRT, "SIGABRT", false},
    CrashCase{"fpe", SIGFPE, "SIGFPE", false},
    CrashCase{"overflow", SIGSEGV, "SIGSEGV", false},
    CrashCase{"thread", SIGSEGV, "SIGSEGV", true}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.mode); });

TEST(CrashDumpFailure, ReportsTheFolderProblemOnStderrAndStillEndsBySignal)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Resolved before the run, while the folder still exists. The message is expected to name the
    // real path, which differs when the temporary path goes through a symbolic link.
    const QString folder = QDir(dir.path()).canonicalPath(); // the helper removes it
    const CrashRun run = runHelper(dir, QStringLiteral("nofolder"));
    EXPECT_EQ(run.status, QProcess::CrashExit);
    EXPECT_EQ(run.exitCode, SIGSEGV);

    // Anchored at both ends, so nothing else may appear on stderr. Error 2 is ENOENT, as the
    // folder is gone. The path is escaped because it may hold characters with a meaning in a
    // pattern.
    const QRegularExpression message(
        QStringLiteral("^-----------MiniDumper-----------\nFailed to create the mini-dump file '%1/(.+)' \\(error 2\\)\n$")
            .arg(QRegularExpression::escape(folder)));
    const QRegularExpressionMatch match = message.match(run.stdErr);
    ASSERT_TRUE(match.hasMatch()) << run.stdErr.toStdString();
    EXPECT_TRUE(nameWithin(match.captured(1), run)) << match.captured(1).toStdString();
}

TEST(CrashDumpFailure, StaysSilentWithReportingOff)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const CrashRun run = runHelper(dir, QStringLiteral("quiet"));
    EXPECT_EQ(run.status, QProcess::CrashExit);
    EXPECT_EQ(run.exitCode, SIGSEGV);
    EXPECT_TRUE(run.stdErr.isEmpty()) << run.stdErr.toStdString();
}

TEST(CrashDumpRemoved, CrashAfterTheWriterIsGoneIsLeftToTheSystem)
{
#ifdef __SANITIZE_ADDRESS__
    // Under AddressSanitizer the action restored on removal is the sanitizer's
    // own report-and-exit handler, not the system default this test checks.
    GTEST_SKIP() << "the restored action is AddressSanitizer's handler";
#endif
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const CrashRun run = runHelper(dir, QStringLiteral("removed"));
    EXPECT_EQ(run.status, QProcess::CrashExit);
    EXPECT_EQ(run.exitCode, SIGSEGV);
    // An empty folder and silent stderr show that the handler did not run at all, not merely that
    // it failed.
    EXPECT_TRUE(run.dumps.isEmpty());
    EXPECT_TRUE(run.stdErr.isEmpty()) << run.stdErr.toStdString();
}

// ---- install and remove in this process ---------------------------------

TEST(MiniDumperLifetime, InstallsForItsLifeAndRestoresThePreviousAction)
{
    // A null new action only reads the current one, so this does not disturb what it measures.
    struct sigaction before{};
    ASSERT_EQ(sigaction(SIGSEGV, nullptr, &before), 0);
    {
        MiniDumper dumper(false);
        EXPECT_TRUE(dumper.isInstalled());
        EXPECT_EQ(MiniDumper::instance(), &dumper);
        EXPECT_TRUE(crash::crashHandlerInstalled());
        // The folder and name of this test program, fixed at install.
        EXPECT_EQ(QString::fromLocal8Bit(dumper.programFolder()),
                  QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2) + QLatin1Char('/'));
        // The test program's own file name; renaming the build target means changing this too.
        EXPECT_STREQ(dumper.programName(), "misc_tst_MiniDumper");

        struct sigaction during{};
        ASSERT_EQ(sigaction(SIGSEGV, nullptr, &during), 0);
        // SA_ONSTACK lets the handler run after a stack overflow, and SA_SIGINFO hands it the
        // fault address.
        EXPECT_TRUE(during.sa_flags & SA_ONSTACK);
        EXPECT_TRUE(during.sa_flags & SA_SIGINFO);
        stack_t alt{};
        ASSERT_EQ(sigaltstack(nullptr, &alt), 0);
        // The flag has an effect only on a thread with an alternate stack, so the stack must be
        // enabled here as well.
        EXPECT_FALSE(alt.ss_flags & SS_DISABLE);
    }
    // The inner scope has ended, so the destructor has run and the instance pointer and the signal
    // action must be back as before.
    EXPECT_EQ(MiniDumper::instance(), nullptr);
    EXPECT_FALSE(crash::crashHandlerInstalled());
    struct sigaction after{};
    ASSERT_EQ(sigaction(SIGSEGV, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    // Only the two flags checked during installation are compared, each with its state beforehand.
    const int ours = SA_SIGINFO | SA_ONSTACK;
    EXPECT_EQ(after.sa_flags & ours, before.sa_flags & ours);
}

} // namespace
