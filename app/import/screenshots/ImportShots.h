#pragma once

// Pictures of the instrument windows for qel-screenshots: the download in progress,
// its summary, and the screen snapshot holding the demo instrument's display.

#include "app/screenshots/Screenshots.h"

#include <vector>

std::vector<TShot> ImportShots();
