#pragma once
// Local time for the crash handler. localtime() takes locks and may read the
// time-zone files, so it cannot run in a signal handler; instead the offsets
// from UTC are read once at install time for the years ahead, including the
// moments where daylight saving starts or ends, and the handler only looks
// them up and does calendar arithmetic.

namespace crash {

struct CivilTime
{
    int year = 1970;
    int month = 1; // 1..12
    int day = 1;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Calendar date and time of a second count since 1970-01-01 00:00:00 (proleptic Gregorian).
CivilTime civilTimeFromSeconds(long long seconds) noexcept;

class LocalOffsetTable final
{
public:
    // Reads the process's time zone for [fromUtc, fromUtc + spanSeconds).
    // Not signal-safe: call at install time.
    void build(long long fromUtc, long long spanSeconds);

    // Offset from UTC in seconds at utcSeconds; before the table's start the
    // first offset, after its end the last one. Signal-safe.
    long offsetAt(long long utcSeconds) const noexcept;
    CivilTime localTime(long long utcSeconds) const noexcept;

    int size() const noexcept { return m_count; }

private:
    static constexpr int MaxEntries = 32;
    long long m_start[MaxEntries] = {};
    long m_offset[MaxEntries] = {};
    int m_count = 0;
};

} // namespace crash
