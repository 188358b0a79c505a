#pragma once

// TDateTime <-> Firebird TIMESTAMP. The conversion is exact for every date-time that
// is a whole number of milliseconds, so a value written reads back bit-identical and
// duplicates are found after a project is reopened.

#include "measure/MsrResult.h"

#include <firebird/Interface.h>

#include <optional>

// Null when the value has no TIMESTAMP form (not finite, outside years 1..9999).
std::optional<ISC_TIMESTAMP> DateTimeToTimestamp(TDateTime value);
TDateTime TimestampToDateTime(const ISC_TIMESTAMP &value);
