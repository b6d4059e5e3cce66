#pragma once
// Stand-in for the Windows APPDATA folder: the base under which the program
// keeps its configuration folder.
#include <QString>

class AppDataDir final
{
public:
    // The APPDATA environment variable when it names a usable folder, else the
    // user's standard configuration folder. Always absolute, never the root.
    static QString path();

    // The same decision for a given APPDATA value (empty = unset); kept apart
    // so it can be checked without touching the process environment.
    static QString resolve(const QString& appData);

private:
    static bool usable(const QString& absolutePath);
};
