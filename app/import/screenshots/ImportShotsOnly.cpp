// qel-import-screenshots: the instrument windows' pictures alone, with the same driver
// as qel-screenshots.
#include "app/import/screenshots/ImportShots.h"

std::vector<TShot> AllShots()
{
    return ImportShots();
}
