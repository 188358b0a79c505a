#pragma once

// Pictures of the filter bar over the result list, the series window and a sheet of
// the series protocol.

#include "app/screenshots/Screenshots.h"

std::vector<TShot> SeriesShots();
