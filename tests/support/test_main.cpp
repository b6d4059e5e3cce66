// Shared main for every test executable: a QApplication (offscreen under CTest)
// and a private configuration folder, so no test touches the user's files.
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("DEVICE_SEARCH_HOSTS"))
        qputenv("DEVICE_SEARCH_HOSTS", "127.0.0.1");
    QTemporaryDir appData;
    if (qEnvironmentVariableIsEmpty("KT_KEEP_APPDATA"))
        qputenv("APPDATA", appData.path().toUtf8());
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
