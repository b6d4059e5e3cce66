// Listeners and settings events, choice setters with bad indexes, the
// auto-refresh timer by edition, the application font, and the APPDATA stand-in.
#include "app/AppFont.h"
#include "app/VdAppSetting.h"
#include "platform/os/AppDataDir.h"
#include "support/ConfigFixture.h"
#include "support/TestWait.h"

#include <QCoreApplication>
#include <QFontInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Notes the type of every custom event in order of delivery, so a test can compare the whole
// sequence, including repeats, with a single list.
class EventRecorder final : public QObject
{
public:
    QVector<int> types;
protected:
    void customEvent(QEvent* e) override { types.append(e->type()); }
};

// Each test gets its own settings object, loaded from a file with two languages and with language
// and protocol at 0. It is not the shared instance, so listeners and choices do not leak between
// tests.
class SettingsEvents : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testutil::clearConfigDir();
        testutil::writeFile(testutil::configPath(), testutil::makeConfig(0, {"ENU.xml", "CHS.xml"}, 0, 0));
        s.programDir = m_program.path();
        s.LoadConfig();
    }
    // Delivers the pending posted events at once. Recorders stay empty until this is called.
    void drain() { QCoreApplication::sendPostedEvents(); }
    QTemporaryDir m_program;
    VdAppSetting s;
};

TEST_F(SettingsEvents, DuplicateListenerGetsOneEventPerChange)
{
    EventRecorder a, b;
    s.AddListener(&a);
    s.AddListener(&b);
    s.AddListener(&a);
    s.AddListener(nullptr);
    // Four calls but two entries: the repeated listener and the null pointer are not added.
    EXPECT_EQ(s.listeners.size(), 2);
    s.SetProtocol(1);
    drain();
    EXPECT_EQ(a.types, QVector<int>{1017});
    EXPECT_EQ(b.types, QVector<int>{1017});
    s.RemoveListener(&a);
    // Removing a listener that is no longer in the list does nothing.
    s.RemoveListener(&a);
    s.SetPassword("pw");
    drain();
    EXPECT_EQ(a.types, QVector<int>{1017});
    EXPECT_EQ(b.types, (QVector<int>{1017, 1028}));
    s.RemoveListener(&b);
}

TEST_F(SettingsEvents, SettersWithBadOrSameIndexChangeNothingButStillPost)
{
    EventRecorder r;
    s.AddListener(&r);
    const QByteArray before = testutil::readFile(testutil::configPath());
    // The valid indexes are 0 and 1. The loop tries the current one, one below the range, the
    // first beyond it and one far out.
    for (int index : {0, -1, 2, 1000}) {
        s.SetLanguage(index);
        s.SetProtocol(index == 0 ? 0 : index);
    }
    drain();
    EXPECT_EQ(s.currentLanguage, 0);
    EXPECT_EQ(s.protocol, 0);
    EXPECT_EQ(testutil::readFile(testutil::configPath()), before);
    // Four rounds with a language event (1005) and a protocol event (1017) each, posted although
    // no value changed.
    EXPECT_EQ(r.types, (QVector<int>{1005, 1017, 1005, 1017, 1005, 1017, 1005, 1017}));
    s.RemoveListener(&r);
}

TEST_F(SettingsEvents, SearchProtocolSetsBothAndPostsOnce)
{
    EventRecorder r;
    s.AddListener(&r);
    s.SetSearchProtocol(1);
    drain();
    EXPECT_EQ(s.searchProtocol, 1);
    EXPECT_EQ(s.protocol, 1);
    EXPECT_EQ(r.types, QVector<int>{1017});
    s.RemoveListener(&r);
}

TEST(AutoRefresh, OnlyEdition47TicksEveryFiveSeconds)
{
    // The neighbours 46 and 48 make sure that the timer depends on exactly 47 and not on a range.
    for (int edition : {0, 46, 48, 47}) {
        VdAppSetting s;
        s.edition = edition;
        s.StartAutoRefresh();
        EXPECT_EQ(s.refreshTimer->isActive(), edition == 47) << edition;
        if (edition == 47) {
            EXPECT_EQ(s.refreshTimer->interval(), 5000);
            EventRecorder r;
            s.AddListener(&r);
            // Called directly in place of waiting five seconds for the timer to fire.
            s.HandleTimer();
            QCoreApplication::sendPostedEvents();
            EXPECT_EQ(r.types, QVector<int>{1019});
            s.RemoveListener(&r);
        }
        // Also reached for editions whose timer never started, so stopping an idle timer must be
        // harmless.
        s.StopAutoRefresh();
        EXPECT_FALSE(s.refreshTimer->isActive());
    }
}

TEST(AppClosing, FlagUnderItsLock)
{
    VdAppSetting s;
    // The flag is read and set while this thread already holds the lock, so those two calls must
    // not block on it. The lock is released before the object goes away.
    s.LockAppClosing();
    EXPECT_FALSE(s.IsAppClosing());
    s.SetAppClosing(true);
    EXPECT_TRUE(s.IsAppClosing());
    s.UnlockAppClosing();
}

TEST(AppFontByEdition, Edition57UsesBundledOpenSansElseArial)
{
    const AppFont other(0);
    EXPECT_EQ(other.font().family(), QString("Arial"));
    EXPECT_EQ(other.font().hintingPreference(), QFont::PreferNoHinting);
    EXPECT_TRUE(other.family(75).isEmpty());

    const AppFont opensans(57);
    // Without the font among the resources, edition 57 falls back to Arial, and the remaining
    // checks do not apply.
    if (!QFile::exists(":/font/Resource/font/OpenSans-Regular.ttf")) {
        EXPECT_EQ(opensans.font().family(), QString("Arial"));
        return;
    }
    EXPECT_EQ(opensans.font().family(), QString("Open Sans"));
    EXPECT_FALSE(opensans.family(75).isEmpty());
    EXPECT_FALSE(opensans.family(57).isEmpty());
    // QFont::family() only repeats the name that was asked for. QFontInfo tells which font is
    // really used, so this shows that the bundled file was registered.
    EXPECT_EQ(QFontInfo(opensans.font()).family(), QString("Open Sans"));
}

TEST(AppDataFolder, EnvironmentOrStandardFolderNeverRoot)
{
    QTemporaryDir dir;
    EXPECT_EQ(AppDataDir::resolve(dir.path()), QDir::cleanPath(dir.path()));
    EXPECT_TRUE(QDir::isAbsolutePath(AppDataDir::resolve("relative/appdata")));
    // Null, blank, the root itself, and a path that becomes the root once cleaned ("/../" gives
    // "/").
    for (const QString& unusable : {QString(), QString("  "), QString("/"), QString("/../")}) {
        const QString p = AppDataDir::resolve(unusable);
        EXPECT_FALSE(QDir(p).isRoot()) << unusable.toStdString();
        EXPECT_TRUE(QDir::isAbsolutePath(p));
    }
    // Holds only when the test run has APPDATA set to a usable absolute folder.
    EXPECT_EQ(AppDataDir::path(), QDir::cleanPath(qEnvironmentVariable("APPDATA")));
    EXPECT_EQ(VdAppSetting::ConfigDir().absolutePath(),
              QDir::cleanPath(qEnvironmentVariable("APPDATA")) + "/" + QCoreApplication::applicationName());
    EXPECT_TRUE(VdAppSetting::ConfigDir().exists());
}

} // namespace
