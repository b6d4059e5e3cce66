#pragma once
// Texts that come from devices (MAC, names, addresses, URLs built from them)
// go into the run log through this: a control character, a Unicode line or
// paragraph separator or a backslash is written as an escape (\n, \r, \t,
// \xNN, \u2028, \\), so a device cannot start a line of its own in the log.
#include <QString>

QString deviceTextForLog(const QString& text);
