// qel-views-screenshots: the result views' pictures alone, with the same driver as
// qel-screenshots.
#include "app/views/screenshots/ViewsShots.h"

std::vector<TShot> AllShots()
{
    return ViewsShots();
}
