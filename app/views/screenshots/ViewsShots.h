#pragma once

// Pictures of the result views for qel-screenshots: the main window showing a
// concrete result and a result of another material, the result views on their own,
// and the chart colours dialog.

#include "app/screenshots/Screenshots.h"

#include <vector>

std::vector<TShot> ViewsShots();
