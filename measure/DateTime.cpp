#include "measure/DateTime.h"

#include <cmath>

namespace {

// 30 December 1899 counted from 1 March of year 0, where the calendar's 400-year
// cycles start (leap days fall at the end of such a year).
constexpr std::int64_t kDayZeroFromMarch0 = 693899;

} // namespace

std::optional<TDayClock> SplitDateTime(TDateTime value)
{
    const double whole = std::trunc(value);
    if (!(std::fabs(whole) < 1e15)) // also NaN and the infinities
        return std::nullopt;
    // Rounded, not truncated: the double of a whole-second time is often a hair below it.
    const long long ms = std::llround(std::fabs(value - whole) * double(kMsPerDay));
    TDayClock clock{std::int64_t(whole), std::int32_t(ms)};
    if (ms == kMsPerDay) {
        // 24:00 is the next calendar day's midnight, before 1899 as after it.
        ++clock.Days;
        clock.Ms = 0;
    }
    return clock;
}

TDateTime JoinDateTime(const TDayClock &clock)
{
    const double day = double(clock.Days);
    const double fraction = double(clock.Ms) / double(kMsPerDay);
    return clock.Days < 0 ? day - fraction : day + fraction;
}

TCivilDate DateOfDay(std::int64_t days)
{
    const std::int64_t z = days + kDayZeroFromMarch0;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097; // 0 .. 146096
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365; // 0 .. 399
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153; // 0 = March
    TCivilDate date;
    date.Day = int(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    date.Month = int(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    date.Year = yearOfEra + era * 400 + (date.Month <= 2 ? 1 : 0);
    return date;
}

std::int64_t DayOfDate(std::int64_t year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400; // 0 .. 399
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - kDayZeroFromMarch0;
}
