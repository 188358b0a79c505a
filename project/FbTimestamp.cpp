#include "project/FbTimestamp.h"

#include "measure/DateTime.h"

#include <cmath>

namespace {
// Firebird counts days from 17 November 1858; TDateTime from 30 December 1899.
constexpr int kDayOffset = 15018;
// 1 January 0001 and 31 December 9999 as TDateTime.
constexpr double kMinDateTime = -693593.0;
constexpr double kMaxDateTime = 2958466.0;
} // namespace

std::optional<ISC_TIMESTAMP> DateTimeToTimestamp(TDateTime value)
{
    if (!std::isfinite(value) || value <= kMinDateTime - 1 || value >= kMaxDateTime)
        return std::nullopt;
    const auto clock = SplitDateTime(value);
    if (!clock)
        return std::nullopt;
    ISC_TIMESTAMP ts;
    ts.timestamp_date = ISC_DATE(clock->Days + kDayOffset);
    ts.timestamp_time = ISC_TIME(clock->Ms) * 10; // in 1/10,000 s
    return ts;
}

TDateTime TimestampToDateTime(const ISC_TIMESTAMP &value)
{
    // The engine keeps 1/10,000 s; a TDateTime written here holds whole milliseconds.
    const auto ms = std::int32_t((static_cast<long long>(value.timestamp_time) + 5) / 10);
    return JoinDateTime({std::int64_t(value.timestamp_date) - kDayOffset, ms});
}
