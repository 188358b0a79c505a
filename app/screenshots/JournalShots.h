#pragma once

// A picture of the change journal's window over a project with some history.

#include "app/screenshots/Screenshots.h"

std::vector<TShot> JournalShots();
