/*
 * Turns calendar fields into a fractional day count and day differences into seconds. Whole days
 * come from DaysFromCivil minus kEpoch, and the time of day is added as a fraction: noon on 1
 * January 1900 gives 2.5.
 */
#include "platform/framework/datetime.h"

#include "platform/kernel/kernel.h"

#include <cmath>

namespace {

// Days from 1 March of year 0 of the proleptic Gregorian calendar; the usual civil-date count.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // Years start in March here, so that a leap day falls at the end; January and February belong
    // to the year before.
    y -= m <= 2;
    // Makes the division round down for negative years too.
    long long era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe);
}

const long long kEpoch = DaysFromCivil(1899, 12, 30);

} // namespace

long long COleDateTimeSpan::GetTotalSeconds() const {
    double seconds = days_ * 86400.0;
    return static_cast<long long>(seconds < 0 ? seconds - 0.5 : seconds + 0.5);
}

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) {
    long long days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpoch;
    m_dt = static_cast<double>(days) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

COleDateTime::COleDateTime(const SYSTEMTIME& t)
    : COleDateTime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond) {}

COleDateTime COleDateTime::GetCurrentTime() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return COleDateTime(now); // milliseconds dropped
}
