// Program entry: builds the process in a fixed order and tears it down in
// the reverse of what depends on what.
#include "app/AppFont.h"
#include "app/LanguageTable.h"
#include "app/MiniDumper.h"
#include "app/VdAppSetting.h"
#include "device/DeviceInfoMng.h"
#include "device/WorkerPool.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtOnvifs.h"
#include "operations/DeviceOperations.h"
#include "pages/PageRegistration.h"
#include "shell/MainFrame.h"

#include <QApplication>
#include <QFile>
#include <QTextCodec>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <memory>

namespace {

// The main window; it builds every page registered in the page catalog.
std::unique_ptr<QWidget> createMainWindow()
{
    DeviceOperations::installAll();
    RegisterPages(PageCatalog::Default());
    return std::make_unique<MainFrame>();
}

void applyStyleSheet(QApplication& app)
{
    QFile sheet(QStringLiteral(":/qss/Resource/Tarnwick.qss"));
    if (!sheet.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    sheet.close();
}

// Test-only seam: KT_QUIT_AFTER_MS=<n> closes the main window n ms after it
// is shown, so a test can run the real program and see it end normally.
void scheduleTestQuit(QApplication& app, QWidget* window)
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("KT_QUIT_AFTER_MS", &ok);
    if (!ok || ms < 0)
        return;
    QTimer::singleShot(ms, window, [&app, window] {
        window->close();
        app.exit(0);
    });
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    MiniDumper dumper(true);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("utf8"));

    int exitCode = 0;
    {
        QApplication app(argc, argv);
        applyStyleSheet(app);

        VdAppSetting* settings = VdAppSetting::GetInstance();
        settings->LoadConfig();
        settings->LoadLanguage();

        QTranslator translator;
        if (!settings->qtTranslation.isEmpty()) {
            translator.load(settings->programDir + QStringLiteral("/translations") + settings->qtTranslation);
            app.installTranslator(&translator);
        }

        app.setFont(AppFont::GetInstance()->font());

        KtNetInit();
        KtNetSetEncryption(1);
        KtOnvifInit();
        settings->onvifReady = false;
        if (KtOnvifSetSearchTimeout(2, 2, 2))
            settings->onvifReady = true;

        WorkerPool* pool = WorkerPool::GetInstance();
        bool drained = false;

        {
            const std::unique_ptr<QWidget> window = createMainWindow();
            window->setAttribute(Qt::WA_QuitOnClose);
            window->setWindowTitle(LanguageTable::text(0));
            window->show();
            scheduleTestQuit(app, window.get());
            exitCode = app.exec();
            // Workers may be inside device-library calls, reading texts and
            // settings, or about to tell a page that a device is done: stop
            // them while the pages still exist, before anything they use goes.
            drained = pool->shutdown();
        }

        if (drained) {
            KtNetRelease();
            KtOnvifRelease();
        } else {
            settings->log(QStringLiteral("main"), __LINE__,
                          QStringLiteral("worker tasks still running at exit; device libraries left to the process end"));
        }
        settings->ReleaseLanguage();

        // Singletons that own Qt objects go while the application still
        // exists; the settings last, since the others may still log.
        if (drained)
            DeviceInfoMng::ReleaseInstance();
        AppFont::ReleaseInstance();
        if (drained)
            VdAppSetting::ReleaseInstance();
    }
    return exitCode;
}
