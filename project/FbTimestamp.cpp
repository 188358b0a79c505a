#include "project/FbTimestamp.h"

#include <cmath>

namespace {
// Firebird counts days from 17 November 1858; TDateTime from 30 December 1899.
constexpr int kDayOffset = 15018;
constexpr long long kMsPerDay = 86400000;
// 1 January 0001 and 31 December 9999 as TDateTime.
constexpr double kMinDateTime = -693593.0;
constexpr double kMaxDateTime = 2958466.0;
} // namespace

std::optional<ISC_TIMESTAMP> DateTimeToTimestamp(TDateTime value)
{
    if (!std::isfinite(value) || value <= kMinDateTime - 1 || value >= kMaxDateTime)
        return std::nullopt;
    // Rounding (not truncating) the milliseconds: the double of a whole-second time is
    // often a hair below it.
    double whole = std::trunc(value);
    const double fraction = std::fabs(value - whole);
    long long ms = std::llround(fraction * double(kMsPerDay));
    if (ms == kMsPerDay) {
        ms = 0;
        whole += value < 0 ? -1.0 : 1.0;
    }
    ISC_TIMESTAMP ts;
    ts.timestamp_date = ISC_DATE(whole) + kDayOffset;
    ts.timestamp_time = ISC_TIME(ms * 10);
    return ts;
}

TDateTime TimestampToDateTime(const ISC_TIMESTAMP &value)
{
    const long long ms = (static_cast<long long>(value.timestamp_time) + 5) / 10;
    const double day = double(value.timestamp_date - kDayOffset);
    const double fraction = double(ms) / double(kMsPerDay);
    return day < 0 ? day - fraction : day + fraction;
}
