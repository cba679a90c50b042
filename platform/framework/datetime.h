// The framework's date-time value: days since 30 December 1899 as a double, with whole-second clock reads.
#pragma once

#include "platform/kernel/win_types.h"

class COleDateTimeSpan {
public:
    COleDateTimeSpan() = default;
    explicit COleDateTimeSpan(double days) : days_(days) {}
    double GetTotalDays() const { return days_; }
    // To the nearest whole second: half a second goes away from zero, then the fraction is dropped.
    long long GetTotalSeconds() const;

private:
    double days_ = 0;
};

class COleDateTime {
public:
    COleDateTime() = default;
    COleDateTime(int year, int month, int day, int hour, int minute, int second);
    explicit COleDateTime(const SYSTEMTIME& time);
    // The local date and time, to the second.
    static COleDateTime GetCurrentTime();

    double m_dt = 0;

    friend COleDateTimeSpan operator-(const COleDateTime& a, const COleDateTime& b) {
        return COleDateTimeSpan(a.m_dt - b.m_dt);
    }
};
