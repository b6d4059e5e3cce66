/*
 * Precomputes the process's offsets from UTC so that later lookups need only array reads and
 * integer arithmetic. build samples the time zone forward and records the start and offset of each
 * stretch; offsetAt searches those entries, and localTime adds the result before the calendar
 * conversion. build must finish before lookups rely on the table, since nothing here locks it.
 */
#include "platform/crash/CrashLocalTime.h"

#include <ctime>

namespace crash {

namespace {

long offsetOf(long long utcSeconds)
{
    const std::time_t t = std::time_t(utcSeconds);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return 0;
    return local.tm_gmtoff;
}

} // namespace

CivilTime civilTimeFromSeconds(long long seconds) noexcept
{
    // Days since 1970-01-01 to year/month/day (Howard Hinnant's civil_from_days).
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division truncates toward zero, so a negative remainder borrows a day: -1 becomes day -1,
    // second 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Counts days from 0000-03-01, so a leap day ends its year; day 0 becomes 719468, in era 4.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long mp = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they add one: 369 + 4 * 400 + 1 = 1970.
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    CivilTime out;
    out.year = int(year);
    out.month = int(month);
    out.day = int(day);
    out.hour = int(rest / 3600);
    out.minute = int(rest % 3600 / 60);
    out.second = int(rest % 60);
    return out;
}

void LocalOffsetTable::build(long long fromUtc, long long spanSeconds)
{
    tzset();
    m_count = 0;
    m_start[0] = fromUtc;
    m_offset[0] = offsetOf(fromUtc);
    m_count = 1;

    // Offsets change at most a few times a year; step by six hours (no zone
    // changes twice within that) and pin each change to its second.
    const long long step = 6 * 3600;
    long long previous = fromUtc;
    long previousOffset = m_offset[0];
    for (long long t = fromUtc + step; t < fromUtc + spanSeconds && m_count < MaxEntries; t += step) {
        const long offset = offsetOf(t);
        if (offset == previousOffset) {
            previous = t;
            continue;
        }
        long long low = previous; // has previousOffset
        long long high = t;       // has offset
        // Halves the window until high is the first second off the old offset; 21600 seconds take
        // at most 15 rounds.
        while (high - low > 1) {
            const long long mid = low + (high - low) / 2;
            if (offsetOf(mid) == previousOffset)
                low = mid;
            else
                high = mid;
        }
        m_start[m_count] = high;
        m_offset[m_count] = offset;
        ++m_count;
        previous = t;
        previousOffset = offset;
    }
}

long LocalOffsetTable::offsetAt(long long utcSeconds) const noexcept
{
    if (m_count == 0)
        return 0;
    // Starts ascend, so the search from the end stops at the latest entry not after utcSeconds.
    int i = m_count - 1;
    while (i > 0 && utcSeconds < m_start[i])
        --i;
    return m_offset[i];
}

CivilTime LocalOffsetTable::localTime(long long utcSeconds) const noexcept
{
    return civilTimeFromSeconds(utcSeconds + offsetAt(utcSeconds));
}

} // namespace crash
