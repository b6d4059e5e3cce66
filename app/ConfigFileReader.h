#pragma once
// The reading of config.xml, apart from the settings object: the values a
// file sets, in document order, on top of what was set before. An XML error
// keeps what was read before it.
#include <QString>
#include <QStringList>

class QIODevice;

struct ConfigFileValues
{
    qint32 edition = 0;
    QString version;
    QStringList languageFiles;    // "name" attributes, in order
    int savedLanguage = -1;       // "cursel"
    qint32 savedProtocol = -1;    // "curpro": 1, or 0 for any other text
    bool savedProtocolPresent = false;
    QString storedPassword;       // "Password" text, read only in edition 65
    bool storedPasswordRead = false;
    // "ActivationPassword": the automatic upgrade's first password, when the
    // file names one (otherwise the edition's default)
    QString activationPassword;
    bool activationPasswordRead = false;
    // "FirstLoginPassword": the video-format flow's first password of a
    // factory-new device, when the file names one (otherwise the build's)
    QString firstLoginPassword;
    bool firstLoginPasswordRead = false;
    bool anyElement = false;
    bool xmlError = false;
    qint64 errorLine = 0;
    QString errorText;
};

// Reads an open device into values.
void readConfigFile(QIODevice* device, ConfigFileValues& values);
