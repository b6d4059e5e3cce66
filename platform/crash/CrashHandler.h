#pragma once
// Linux stand-in for the process's crash-dump service: handlers for the fatal
// signals, run on an alternate stack, that write a small text dump (signal,
// fault address, raw backtrace) to "<folder><name>_YYYY_MM_DD_hh_mm_ss.dmp",
// report failures on standard error and then end the process by the signal's
// default action, so the exit status shows the crash.
#include "platform/crash/CrashLocalTime.h"
#include "platform/crash/CrashText.h"

namespace crash {

// folder: the dump folder ending in '/', or empty for the working directory;
// programName: the file name part of the dump name. Both are copied, so the
// handler needs nothing from the caller later. A second call replaces the first.
// Returns false when the handlers could not be installed (or a text is too long).
bool installCrashHandler(const char* folder, const char* programName, bool reportToStderr);

// Restores the signal actions and the alternate stack found at install time.
// A crash after this is handled as if the handler had never been installed.
void removeCrashHandler();

bool crashHandlerInstalled() noexcept;

// "<folder><name>_%4d_%02d_%02d_%02d_%02d_%02d.dmp"; false when it does not fit.
bool formatDumpPath(CrashText& out, const char* folder, const char* programName,
                    const CivilTime& time) noexcept;

} // namespace crash
