/*
 * Holds the settings in memory and keeps them in step with config.xml. LoadConfig reads the file
 * and then lets the edition's row decide which protocols and languages are offered; the language
 * calls and SaveConfig build on that result, so it runs first. The setters change a field, patch
 * the file and queue an event for the listeners. A language goes through two lists: a menu index
 * selects an entry of allowedLanguages, and that entry is a position in languageFiles, or -1 when
 * config.xml does not list the file.
 */
#include "app/VdAppSetting.h"

#include "app/BuildDefaults.h"
#include "app/ConfigFileReader.h"
#include "app/ConfigXmlPatch.h"
#include "app/CryptoHelper.h"
#include "app/EditionTable.h"
#include "app/LanguageTable.h"
#include "app/LogText.h"
#include "app/SingletonHolder.h"
#include "device/DeviceInfo.h"
#include "platform/os/AppDataDir.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTimer>
#include <QXmlStreamReader>

namespace {
SingletonHolder<VdAppSetting> g_instance;

const QString kConfigName = QStringLiteral("config.xml");
const QString kFallbackLanguage = QStringLiteral("ENU.xml");
constexpr int kAutoRefreshMs = 5000;

// A language name from config.xml must stay inside the Language folder.
bool isBareFileName(const QString& name)
{
    // Both separators are refused on every platform. The test for ".." matches anywhere, so a name
    // such as "a..xml" is turned away too.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QLatin1String("..")) && !name.contains(QChar(0));
}

// The stored password goes into its element; a file without one gets it
// between the version and the protocol.
bool patchPassword(QByteArray& text, const QByteArray& stored)
{
    // The second form runs only when the first patched nothing. It supplies finished markup, hence
    // the explicit escaping.
    return ConfigXmlPatch::patchElementText(text, "Password", stored)
        || ConfigXmlPatch::replaceBetween(text, "Version", "Protocol",
                                          "\n    <Password>" + ConfigXmlPatch::escaped(stored) + "</Password>\n    ");
}

// Protocol 0 upgrades many devices at once, protocol 1 one at a time.
void applyUpgradeConcurrency(int protocol)
{
    if (protocol == 0)
        DeviceInfo::useParallelUpgrade();
    else if (protocol == 1)
        DeviceInfo::useSerialUpgrade();
}
} // namespace

VdAppSetting::VdAppSetting(QObject* parent)
    : QObject(parent)
    , defaultUser(QStringLiteral(KT_DEFAULT_USER))
    , defaultPassword(QStringLiteral(KT_DEFAULT_PASSWORD))
{
    // Without an application object the folder stays empty, and LoadConfig then skips copying the
    // template.
    if (QCoreApplication::instance())
        programDir = QCoreApplication::applicationDirPath();
    refreshTimer = new QTimer(this);
    connect(refreshTimer, &QTimer::timeout, this, &VdAppSetting::HandleTimer);

    const QString logDir = QStringLiteral("%1/%2").arg(ConfigDir().absolutePath(), QStringLiteral("log"));
    if (!QDir().mkpath(logDir)) {
        qDebug() << "VdAppSetting::VdAppSetting" << __LINE__ << "mkdir failed:" << logDir;
        // logFile keeps no name here, so log() later fails to open it and reports through qDebug.
        return;
    }
    // The name is fixed once per object, so log() can reopen the same file for each entry.
    logFile.setFileName(QStringLiteral("%1/%2").arg(
        logDir, QStringLiteral("%1.txt").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss")))));
}

VdAppSetting::~VdAppSetting()
{
    if (refreshTimer) {
        refreshTimer->stop();
        // Deleting a child takes it out of its parent's list, so the QObject destructor does not
        // delete it a second time.
        delete refreshTimer;
        refreshTimer = nullptr;
    }
    if (logFile.isOpen())
        logFile.close();
}

VdAppSetting* VdAppSetting::GetInstance()
{
    // The lambda runs while the holder's mutex is locked, so the constructor must not call
    // GetInstance() or use KT_LOG, which calls it: the thread would wait for itself.
    return g_instance.instance([] { return new VdAppSetting(nullptr); }, &VdAppSetting::ReleaseInstance);
}

void VdAppSetting::ReleaseInstance()
{
    // Also registered as the exit deleter. After an early call from main the holder is null, and
    // the call at exit deletes nothing.
    g_instance.release();
}

QDir VdAppSetting::ConfigDir()
{
    QDir dir(QStringLiteral("%1/%2").arg(AppDataDir::path(), QCoreApplication::applicationName()));
    dir.makeAbsolute();
    dir.mkpath(QStringLiteral("."));
    return dir;
}

QString VdAppSetting::configFilePath() const
{
    return ConfigDir().filePath(kConfigName);
}

void VdAppSetting::LoadConfig()
{
    const QString path = configFilePath();
    // A first run starts from the template beside the program. An existing file is left alone.
    if (!QFileInfo::exists(path) && !programDir.isEmpty())
        QFile::copy(programDir + QLatin1Char('/') + kConfigName, path);

    QString problem;
    // Starts from the present settings, so whatever the reader leaves untouched, or a failed open,
    // is copied back unchanged below.
    ConfigFileValues values;
    values.edition = edition;
    values.version = version;
    values.languageFiles = languageFiles;
    values.savedProtocol = savedProtocol;
    values.savedProtocolPresent = savedProtocolPresent;
    values.storedPassword = storedPassword;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("config.xml missing or unreadable");
    } else {
        readConfigFile(&file, values);
        if (!values.anyElement)
            problem = QStringLiteral("config.xml empty or malformed");
        else if (values.xmlError)
            problem = QStringLiteral("config.xml malformed at line %1 (%2); keeping what was read before")
                          .arg(values.errorLine)
                          .arg(values.errorText);
    }
    const int savedLanguage = values.savedLanguage;
    const bool anyElement = values.anyElement;
    edition = values.edition;
    version = values.version;
    // Only entries beyond the old list get a text number: with 2 files before and 5 now, i runs
    // over 2, 3 and 4. This keeps languageNameTexts parallel to languageFiles and must come before
    // the old list is replaced.
    for (int i = languageFiles.size(); i < values.languageFiles.size(); ++i)
        languageNameTexts.append(LanguageFileTable::info(values.languageFiles.at(i)).nameText);
    languageFiles = values.languageFiles;
    savedProtocol = values.savedProtocol;
    savedProtocolPresent = values.savedProtocolPresent;
    storedPassword = values.storedPassword;
    // A text that does not decipher cleanly keeps the built-in default.
    if (values.storedPasswordRead)
        CryptoHelper::GetInstance()->readStoredPassword(storedPassword.trimmed(), &defaultPassword);

    // Collects the substitutes so that one log entry gives cause and effect. On a first load
    // without a file it reads "config.xml missing or unreadable; using edition 0 defaults and
    // ENU.xml".
    QStringList fallbacks;
    if (!anyElement) {
        // Nothing usable: run as edition 0.
        edition = 0;
        fallbacks << QStringLiteral("edition 0 defaults");
    }
    if (languageFiles.isEmpty()) {
        // No language list: English is the one language there is.
        languageFiles = QStringList{kFallbackLanguage};
        languageNameTexts = QVector<qint32>{LanguageFileTable::info(kFallbackLanguage).nameText};
        if (problem.isEmpty())
            problem = QStringLiteral("config.xml lists no language file");
        fallbacks << kFallbackLanguage;
    }
    if (!fallbacks.isEmpty())
        problem += QStringLiteral("; using %1").arg(fallbacks.join(QStringLiteral(" and ")));
    if (!problem.isEmpty())
        log(QStringLiteral("VdAppSetting::LoadConfig"), __LINE__, problem);

    // Looked up only now, because the edition may have been reset to 0 above.
    const EditionRow& row = EditionTable::row(edition);
    protocols = row.protocols;
    protocol = row.currentProtocol;
    if (row.setsSearchProtocol)
        searchProtocol = protocol;
    // A saved protocol counts only if this edition offers it; otherwise the row's own choice
    // stands.
    if (savedProtocolPresent && protocols.contains(savedProtocol)) {
        protocol = savedProtocol;
        if (row.setsSearchProtocol)
            searchProtocol = savedProtocol;
    }
    applyUpgradeConcurrency(protocol);

    // A language absent from config.xml gets -1 but keeps its slot, so menu indexes still match
    // row.languages. If the row offers A and B and the file lists only B, the result is -1, 0.
    allowedLanguages.clear();
    for (const QString& file : row.languages)
        allowedLanguages.append(languageFiles.indexOf(file));
    // Comes after the stored password was read, so a password set by the edition replaces it.
    if (!row.defaultPassword.isEmpty())
        defaultPassword = row.defaultPassword;
    // An element that was read wins even when it is empty; the fallback serves only when there was
    // none.
    activationPassword = values.activationPasswordRead ? values.activationPassword : row.activationPassword;
    firstLoginPassword = values.firstLoginPasswordRead ? values.firstLoginPassword.trimmed()
                                                       : QStringLiteral(KT_FIRST_LOGIN_PASSWORD);

    currentLanguage = 0;
    // The saved value is a position in languageFiles, so its menu index has to be searched for:
    // with allowedLanguages 2, 0, 5 and a saved 5, currentLanguage becomes 2. A negative value is
    // skipped because it could match the -1 slots. No match leaves index 0.
    if (savedLanguage >= 0) {
        for (int i = 0; i < allowedLanguages.size(); ++i) {
            if (allowedLanguages.at(i) == savedLanguage)
                currentLanguage = i;
        }
    }
    // An empty qtTranslation makes main install no translator.
    const QString current = languageFileName(currentLanguage);
    qtTranslation = current.isEmpty() ? QString() : LanguageFileTable::info(current).qtTranslation;
}

bool VdAppSetting::SaveConfig()
{
    const QString path = configFilePath();
    QFile in(path);
    // The save patches the text already on disk, so parts it does not touch survive. A missing
    // file is therefore a failure; none is created here.
    if (!QFileInfo(path).isWritable() || !in.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = in.readAll();
    in.close();

    // Writes the position in languageFiles, not the menu index, since that is what LoadConfig
    // searches for. For an unlisted language the old attribute stays.
    if (currentLanguage >= 0 && currentLanguage < allowedLanguages.size() && allowedLanguages.at(currentLanguage) >= 0)
        ConfigXmlPatch::patchAttribute(text, "cursel", QByteArray::number(allowedLanguages.at(currentLanguage)));
    ConfigXmlPatch::patchAttribute(text, "curpro", QByteArray::number(protocol));
    const bool passwordPatched = edition == 65 && patchPassword(text, storedPassword.toUtf8());

    // Through a temporary file and a rename: a crash mid-save keeps the old file.
    QSaveFile out(path);
    // The order matters: commit() is reached only once every byte has been accepted.
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
        log(QStringLiteral("VdAppSetting::SaveConfig"), __LINE__, QStringLiteral("saving config.xml failed: %1").arg(out.errorString()));
        return false;
    }
    // When the password found no place, the language and protocol are already on disk although the
    // result is false.
    return edition != 65 || passwordPatched;
}

QString VdAppSetting::languageFileName(int index) const
{
    if (index < 0 || index >= allowedLanguages.size())
        return QString();
    const int position = allowedLanguages.at(index);
    // Catches the -1 of an offered but unlisted language before it is used as an index.
    if (position < 0 || position >= languageFiles.size())
        return QString();
    const QString& name = languageFiles.at(position);
    return isBareFileName(name) ? name : QString();
}

int VdAppSetting::languageNameTextAt(int index) const
{
    if (index < 0 || index >= allowedLanguages.size())
        return -1;
    const int position = allowedLanguages.at(index);
    // The file name itself is not examined, so a language whose name is refused as a path still
    // has its menu text.
    if (position < 0 || position >= languageNameTexts.size())
        return -1;
    return languageNameTexts.at(position);
}

QString VdAppSetting::languageFilePath() const
{
    const QString folder = programDir + QStringLiteral("/Language/");
    const QString name = languageFileName(currentLanguage);
    if (!name.isEmpty() && QFileInfo::exists(folder + name))
        return folder + name;
    return folder + kFallbackLanguage;
}

QString VdAppSetting::requestedLanguageFile(QString* why) const
{
    // Call this only when the file is already known to be unusable: the last branch takes any bare
    // name to be missing from the folder without looking. why must not be null.
    if (currentLanguage < 0 || currentLanguage >= allowedLanguages.size()) {
        *why = QStringLiteral("no language chosen");
        return QString();
    }
    const int position = allowedLanguages.at(currentLanguage);
    if (position < 0 || position >= languageFiles.size()) {
        // The edition offers it, config.xml does not list it.
        const QStringList& offered = EditionTable::row(edition).languages;
        *why = QStringLiteral("not listed in config.xml");
        // allowedLanguages was filled from this list in the same order, so the menu index fits
        // both.
        return currentLanguage < offered.size() ? offered.at(currentLanguage) : QString();
    }
    const QString& name = languageFiles.at(position);
    *why = isBareFileName(name) ? QStringLiteral("missing from the Language folder")
                                : QStringLiteral("not a bare file name");
    return name;
}

QString VdAppSetting::usableLanguageFile()
{
    const QString path = languageFilePath();
    const QString wanted = languageFileName(currentLanguage);
    // A path that ends in the wanted name means no fallback took place. Choosing ENU.xml itself
    // therefore logs nothing, while wanting DEU.xml and getting ENU.xml does.
    if (!path.endsWith(QLatin1Char('/') + wanted) || wanted.isEmpty()) {
        // Names the file config.xml asked for (as written there, escaped), not the usable name.
        QString why;
        const QString requested = requestedLanguageFile(&why);
        log(QStringLiteral("VdAppSetting::LoadLanguage"), __LINE__,
            QStringLiteral("language file \"%1\" not usable (%2); using %3")
                .arg(deviceTextForLog(requested), why, kFallbackLanguage));
    }
    return path;
}

void VdAppSetting::LoadLanguage()
{
    LanguageTable::create(usableLanguageFile());
}

void VdAppSetting::ReleaseLanguage()
{
    LanguageTable::release();
}

void VdAppSetting::SetLanguage(int index)
{
    if (index >= 0 && index < allowedLanguages.size() && index != currentLanguage) {
        // Set before the reload, because usableLanguageFile() reads currentLanguage.
        currentLanguage = index;
        // The same rule as at start: a file that cannot be used gives English,
        // never the former language's texts under the new name.
        LanguageTable::reload(usableLanguageFile());
        SaveConfig();
    }
    // Posted for an unchanged or rejected index too, so a listener should read the current state
    // and not assume a change.
    postToListeners(SettingsEvent::LanguageChanged);
}

void VdAppSetting::SetProtocol(int index)
{
    if (index >= 0 && index < protocols.size() && index != protocol) {
        protocol = protocols.at(index);
        SaveConfig();
    }
    postToListeners(SettingsEvent::ProtocolChanged);
}

void VdAppSetting::SetSearchProtocol(int index)
{
    searchProtocol = index;
    SetProtocol(index);
}

bool VdAppSetting::SetPassword(QString password)
{
    // The new password takes effect only once config.xml holds it; a failed save
    // keeps the old one, so the window's "not saved" matches what is in use.
    const QString previousStored = storedPassword;
    // SaveConfig takes the password from this field, so it has to be set before the save and put
    // back if that fails.
    storedPassword = CryptoHelper::GetInstance()->storedPasswordText(password);
    if (!SaveConfig()) {
        storedPassword = previousStored;
        return false;
    }
    // This field holds the plain password, storedPassword the form meant for config.xml; they
    // change together.
    defaultPassword = password;
    postToListeners(SettingsEvent::DefaultPasswordChanged);
    return true;
}

void VdAppSetting::AddListener(QObject* listener)
{
    // The list holds bare pointers and owns nothing. A listener must be removed before it is
    // destroyed, or the next event goes to a dead object.
    if (listener && !listeners.contains(listener))
        listeners.append(listener);
}

void VdAppSetting::RemoveListener(QObject* listener)
{
    listeners.removeAll(listener);
}

void VdAppSetting::StartAutoRefresh()
{
    // The activity check keeps a repeated call from restarting the interval and delaying the next
    // tick.
    if (EditionTable::row(edition).autoRefresh && !refreshTimer->isActive())
        refreshTimer->start(kAutoRefreshMs);
}

void VdAppSetting::StopAutoRefresh()
{
    if (refreshTimer->isActive())
        refreshTimer->stop();
}

void VdAppSetting::HandleTimer()
{
    postToListeners(SettingsEvent::AutoRefreshTick);
}

void VdAppSetting::postToListeners(QEvent::Type type)
{
    const QVector<QObject*> targets = listeners;
    // Events are queued, not handled here. postEvent takes ownership and deletes the event after
    // delivery, so each listener needs its own heap object.
    for (QObject* listener : targets)
        QCoreApplication::postEvent(listener, new QEvent(type));
}

void VdAppSetting::LockAppClosing()
{
    // SetAppClosing and IsAppClosing take no lock themselves; a caller that needs a stable answer
    // brackets them with this pair. The mutex is not recursive, so a second lock on the same
    // thread would hang.
    appClosingMutex.lock();
}

void VdAppSetting::UnlockAppClosing()
{
    appClosingMutex.unlock();
}

void VdAppSetting::SetAppClosing(bool closing)
{
    appClosing = closing;
}

bool VdAppSetting::IsAppClosing() const
{
    return appClosing;
}

void VdAppSetting::log(QString function, unsigned int line, QString text)
{
    // Held until the file is closed, since all threads share the one QFile object.
    QMutexLocker locker(&logMutex);
    // All four values go through a single arg() call, so a "%1" inside text is written as it
    // stands.
    QString entry = QStringLiteral("[%1] %2: %3 %4")
                        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                             function, QString::number(line), text);
    // The log is a Windows text file: every line break is CR LF.
    entry.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Existing pairs were reduced to LF first; otherwise CR LF would turn into CR CR LF here.
    entry.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    entry.append(QLatin1String("\r\n"));
    // Opening and closing for each entry hands it to the system at once, so earlier entries
    // outlast a crash. The first entry creates the file.
    if (!logFile.open(QIODevice::WriteOnly | QIODevice::Append)) {
        qDebug() << "VdAppSetting::log" << __LINE__ << "open file" << logFile.fileName() << " failed"
                 << logFile.errorString();
        return;
    }
    logFile.write(entry.toLatin1());
    logFile.close();
}

QString VdAppSetting::functionName(const char* prettyFunction)
{
    // "void VdAppSetting::SetLanguage(int)" is cut at the parenthesis, then up to the last space,
    // leaving "VdAppSetting::SetLanguage".
    QString name = QString::fromLatin1(prettyFunction);
    const int paren = name.indexOf(QLatin1Char('('));
    if (paren >= 0)
        name.truncate(paren);
    const int space = name.lastIndexOf(QLatin1Char(' '));
    if (space >= 0)
        name.remove(0, space + 1);
    // With a pointer or reference result the sign can cling to the name, as in
    // "*VdAppSetting::GetInstance".
    while (name.startsWith(QLatin1Char('*')) || name.startsWith(QLatin1Char('&')))
        name.remove(0, 1);
    return name;
}

bool VdAppSetting::isFirstLoginPasswordForm(const QString& password)
{
    // Checked first, so the loop can read positions 0 to 7.
    if (password.size() != 8)
        return false;
    for (int i = 0; i < 8; ++i) {
        const QChar c = password.at(i);
        // Compares codes, so digits and letters outside ASCII fail. "1234wxyz" passes; "123awxyz"
        // stops at index 3.
        const bool ok = i < 4 ? (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                              : (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
        if (!ok)
            return false;
    }
    return true;
}
