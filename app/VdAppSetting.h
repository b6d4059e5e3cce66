#pragma once
// The process-wide settings: edition, language and protocol choices, default
// device credentials, listeners of settings changes and the run log.
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

class QTimer;

// Plain QEvent types posted to every listener.
struct SettingsEvent final
{
    static constexpr QEvent::Type LanguageChanged = QEvent::Type(1005);
    static constexpr QEvent::Type ProtocolChanged = QEvent::Type(1017);
    static constexpr QEvent::Type AutoRefreshTick = QEvent::Type(1019);
    static constexpr QEvent::Type DefaultPasswordChanged = QEvent::Type(1028);
};

class VdAppSetting final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VdAppSetting)

public:
    explicit VdAppSetting(QObject* parent = nullptr);
    ~VdAppSetting() override;

    // Singleton: created on first use, deleted at exit (or earlier by main,
    // before the QApplication goes).
    static VdAppSetting* GetInstance();
    static void ReleaseInstance();

    // "<APPDATA>/<application name>", created on each call.
    static QDir ConfigDir();

    // config.xml
    void LoadConfig();
    // False when config.xml could not be read or written (nothing changed),
    // or, in edition 65, when the file has no place for the password.
    bool SaveConfig();
    // Language table of the current language (falls back to ENU.xml).
    void LoadLanguage();
    void ReleaseLanguage();

    // Choices of the title bar (GUI thread).
    void SetLanguage(int index);
    void SetProtocol(int index);
    void SetSearchProtocol(int index);
    // False when the new password could not be saved to config.xml.
    bool SetPassword(QString password);

    // Listeners receive the settings events; no object is listed twice.
    void AddListener(QObject* listener);
    void RemoveListener(QObject* listener);

    void StartAutoRefresh();
    void StopAutoRefresh();

    void LockAppClosing();
    void UnlockAppClosing();
    void SetAppClosing(bool closing);
    bool IsAppClosing() const;

    // One run-log line "[time] function: line text" (CR LF). Any thread.
    // Never pass a password, key, token or cookie.
    void log(QString function, unsigned int line, QString text);

    // Path of this run's log file (empty when the log folder was not made).
    QString logFilePath() const { return logFile.fileName(); }
    // Path of the language file LoadLanguage would read now: the current
    // language's file when it is usable, else the program's ENU.xml.
    QString languageFilePath() const;
    // Language text number of the menu name of allowedLanguages[index]; -1
    // when the index is outside the menu or the entry names no listed file.
    int languageNameTextAt(int index) const;
    // "Class::method" out of a compiler's pretty function name.
    static QString functionName(const char* prettyFunction);

    // Program folder holding config.xml's template, Language/ and
    // translations/; applicationDirPath unless a test points it elsewhere.
    QString programDir;

    QString version;
    qint32 edition = 0;
    QVector<qint32> allowedLanguages;
    QVector<qint32> languageNameTexts;
    QVector<qint32> protocols;
    qint32 currentLanguage = 0;
    qint32 protocol = 0;
    qint32 searchProtocol = 0;
    qint32 savedProtocol = -1;
    bool onvifReady = false;
    bool savedProtocolPresent = false;
    bool searchPageCurrent = true;
    QVector<QObject*> listeners;
    QString qtTranslation;
    QString defaultUser;
    QString defaultPassword;
    QString activationPassword;
    // The first password the video-format flow gives a factory-new device:
    // config.xml "FirstLoginPassword", else the build's (none by default).
    // Usable only in its form: four digits, then four lower-case letters.
    QString firstLoginPassword;
    static bool isFirstLoginPasswordForm(const QString& password);
    QString storedPassword;
    QStringList languageFiles;
    QTimer* refreshTimer = nullptr;
    bool appClosing = false;
    QMutex appClosingMutex;
    QFile logFile;
    QMutex logMutex;

public Q_SLOTS:
    void HandleTimer();

private:
    void postToListeners(QEvent::Type type);
    QString configFilePath() const;
    // languageFilePath(), with a run-log line when it falls back to English.
    QString usableLanguageFile();
    // The language file config.xml asked for (raw) and why it cannot be used.
    QString requestedLanguageFile(QString* why) const;
    // The file name of allowedLanguages[index] when it is a listed, bare
    // file name; empty otherwise.
    QString languageFileName(int index) const;
};

// Run-log line from the calling function and source line.
#define KT_LOG(text) \
    VdAppSetting::GetInstance()->log(VdAppSetting::functionName(Q_FUNC_INFO), __LINE__, (text))
