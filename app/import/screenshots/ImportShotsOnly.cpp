// qel-import-screenshots: the instrument windows' pictures alone, with the same driver
// as qel-screenshots.
#include "ImportShots.h"

std::vector<TShot> AllShots()
{
    return ImportShots();
}
