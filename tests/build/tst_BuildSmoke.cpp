// Checks that the test harness itself is sound: offscreen platform, private
// configuration folder and loopback-only search destinations.
#include <QGuiApplication>
#include <QDir>
#include <gtest/gtest.h>

TEST(TestHarness, RunsOffscreenWithPrivateAppDataAndLoopbackSearch)
{
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    const QString appData = qEnvironmentVariable("APPDATA");
    ASSERT_FALSE(appData.isEmpty());
    EXPECT_TRUE(QDir(appData).exists());
    EXPECT_NE(QDir(appData).absolutePath(), QDir::homePath());
    const QString hosts = qEnvironmentVariable("DEVICE_SEARCH_HOSTS");
    ASSERT_FALSE(hosts.isEmpty());
    for (const QString& h : hosts.split(','))
        EXPECT_TRUE(h.trimmed().startsWith("127.")) << h.toStdString();
}
