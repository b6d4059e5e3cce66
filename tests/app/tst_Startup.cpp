// Runs the real program offscreen with a private APPDATA, lets it close its
// main window (KT_QUIT_AFTER_MS), and checks what a run leaves behind.
#include "support/ConfigFixture.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The initial values describe a failed run, so a program that could not be started is returned as
// unfinished and crashed without further work.
struct RunResult
{
    bool finished = false;
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QByteArray stderrText;
};

const QString kProgram = QStringLiteral(KT_BINARY_DIR "/devicetool");

RunResult runProgram(const QString& appData)
{
    QProcess p;
    // Starts from the full environment, so that library paths and the like stay valid, and
    // overrides only the variables below. It has to be set on the process before start().
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", appData);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DEVICE_SEARCH_HOSTS", "127.0.0.1");
    // The program closes its window by itself after 300 ms; the 60 second wait below is only the
    // limit for a run that hangs.
    env.insert("KT_QUIT_AFTER_MS", "300");
    p.setProcessEnvironment(env);
    p.start(kProgram, QStringList());
    RunResult r;
    if (!p.waitForStarted(10000))
        return r;
    r.finished = p.waitForFinished(60000);
    if (!r.finished) {
        // Killed and then waited for, so that the process has ended before the QProcess object is
        // destroyed. finished stays false, which is how callers recognise a timeout.
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitCode();
    r.status = p.exitStatus();
    r.stderrText = p.readAllStandardError();
    return r;
}

QStringList logFiles(const QString& configDir)
{
    // A log folder that does not exist yields an empty list, so a run without a log counts as zero
    // files.
    return QDir(configDir + "/log").entryList({"*.txt"}, QDir::Files);
}

// The settings' own lines: how the program read config.xml and its language.
QStringList settingsLines(const QString& logPath)
{
    const QString text = QString::fromLatin1(testutil::readFile(logPath));
    QStringList lines;
    for (const QString& line : text.split("\r\n", Qt::SkipEmptyParts)) {
        // A log line is "[time] function: line text", so the bracket ties the match to the
        // function name. A mention of such a function later in a text does not count unless it
        // also follows a bracket.
        if (line.contains("] VdAppSetting::Load"))
            lines << line;
    }
    return lines;
}

class Startup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so a missing program is
        // reported once and with its reason.
        ASSERT_TRUE(QFile::exists(kProgram)) << "build the devicetool target first";
        // The program uses a subfolder of APPDATA named after the application.
        m_configDir = m_appData.path() + "/devicetool";
    }
    QTemporaryDir m_appData;
    QString m_configDir;
};

TEST_F(Startup, FirstRunCopiesConfigWritesNoErrorsAndExitsCleanly)
{
    const RunResult r = runProgram(m_appData.path());
    ASSERT_TRUE(r.finished) << r.stderrText.toStdString();
    EXPECT_EQ(r.status, QProcess::NormalExit) << r.stderrText.toStdString();
    EXPECT_EQ(r.exitCode, 0) << r.stderrText.toStdString();
    const QByteArray tmpl = testutil::readFile(KT_BINARY_DIR "/config.xml");
    // Guards the next comparison: two unreadable files would both give empty bytes and pass as
    // equal.
    ASSERT_FALSE(tmpl.isEmpty());
    EXPECT_EQ(testutil::readFile(m_configDir + "/config.xml"), tmpl);
    // At most one log file for the run, and no fall-back line: the template
    // and the language file are sound.
    const QStringList logs = logFiles(m_configDir);
    EXPECT_LE(logs.size(), 1);
    for (const QString& f : logs)
        EXPECT_EQ(settingsLines(m_configDir + "/log/" + f).size(), 0);
}

TEST_F(Startup, UnusableConfigStillStartsAndLogsTheFallback)
{
    // An empty file, XML cut off in the middle of a tag, a language name that leads out of its
    // folder, and a language file that is not there. Each must end in the same fall-back to
    // English.
    for (const QByteArray& bad : {QByteArray(""), QByteArray("<Config><Company>0</Company><Langu"),
                                  testutil::makeConfig(0, {"../../etc/passwd"}, 0, 0),
                                  testutil::makeConfig(4, {"RUS04.xml"}, 0, 0)}) { // RUS04.xml does not ship
        // Clears the log of the previous round as well, so that the single log file expected below
        // belongs to this run.
        QDir(m_configDir).removeRecursively();
        ASSERT_TRUE(testutil::writeFile(m_configDir + "/config.xml", bad));
        const RunResult r = runProgram(m_appData.path());
        ASSERT_TRUE(r.finished) << bad.toStdString();
        EXPECT_EQ(r.status, QProcess::NormalExit) << bad.toStdString() << r.stderrText.toStdString();
        EXPECT_EQ(r.exitCode, 0) << bad.toStdString();
        const QStringList logs = logFiles(m_configDir);
        ASSERT_EQ(logs.size(), 1) << bad.toStdString();
        const QStringList lines = settingsLines(m_configDir + "/log/" + logs.first());
        // Exactly one line: the fall-back is reported, and reported once, even though both the
        // config and the language are read.
        ASSERT_EQ(lines.size(), 1) << bad.toStdString() << "\n" << lines.join("\n").toStdString();
        EXPECT_TRUE(lines.first().contains("ENU.xml")) << lines.first().toStdString();
        // The user's file is left as it was.
        EXPECT_EQ(testutil::readFile(m_configDir + "/config.xml"), bad);
    }
}

} // namespace
