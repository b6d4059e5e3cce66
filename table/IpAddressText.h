#pragma once
// Dotted IPv4 texts with and without three-digit parts, for the tables and
// the Excel export. Bad input comes back unchanged, with a debug warning.
#include <QString>

// 192.168.1.10 -> 192.168.001.010; a text of exactly 15 characters is kept.
QString padIpAddress(const QString& ip);
// 192.168.001.010 -> 192.168.1.10.
QString unpadIpAddress(const QString& ip);
