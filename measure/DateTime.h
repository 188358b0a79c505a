#pragma once

// The program's date-time, TDateTime: days since 30 December 1899 00:00 with the time of
// day as the fraction, as the result images and the project files hold it. Before that
// day the whole part counts back while the fraction stays the time of day taken as a
// positive amount: -1.25 is 29 December 1899 06:00 (and -0.5, like 0.5, is 30 December
// 1899 12:00).
//
// Everything that turns a TDateTime into a calendar date and a clock time, or back,
// goes through SplitDateTime and JoinDateTime, so the list, the reports, the filter and
// the file round alike.

#include <cstdint>
#include <optional>

using TDateTime = double;

constexpr std::int32_t kMsPerDay = 86'400'000;

// A TDateTime as a calendar reads it: the day, counted from 30 December 1899 (negative
// before it), and the milliseconds into that day.
struct TDayClock
{
    std::int64_t Days = 0;
    std::int32_t Ms = 0; // 0 .. 86,399,999
    bool operator==(const TDayClock &) const = default;
};

// The day and time of `value`, rounded to the nearest millisecond; a time that rounds
// to 24:00 is midnight of the next day (23:59:59.9996 on 2 January is 3 January
// 00:00:00.000, on 29 December 1899 it is 30 December). Nothing for a value that is not
// finite or whose whole part is 1e15 days or more either way.
std::optional<TDayClock> SplitDateTime(TDateTime value);

// The TDateTime of a day and a time of day (Ms within the day). Every whole-millisecond
// date-time makes the round trip: SplitDateTime(JoinDateTime(c)) == c.
TDateTime JoinDateTime(const TDayClock &clock);

// The proleptic Gregorian calendar on the same day count (no table, no loop).
struct TCivilDate
{
    std::int64_t Year = 0;
    int Month = 0; // 1 .. 12
    int Day = 0;   // 1 .. 31
    bool operator==(const TCivilDate &) const = default;
};
TCivilDate DateOfDay(std::int64_t days);
// The day of a civil date; the date is not validated (31 February is 3 March).
std::int64_t DayOfDate(std::int64_t year, int month, int day);
