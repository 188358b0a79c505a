#pragma once

// The program's one set of 16×16 pictures, numbered by command, so a menu item and its
// toolbar button share one picture.

#include <QIcon>

enum class TAppIcon
{
    Create = 0,
    Open = 1,
    Save = 2,
    Close = 3,
    Exit = 4,
    Report = 5,
    ReadFromDevice = 6,
    DeleteAll = 8,
    CancelChanges = 9,
    ScreenShot = 11,
    Colors = 12,
    Export = 13,
    About = 14,
    NavFirst = 100,
    NavPrior,
    NavNext,
    NavLast,
    NavDelete,
    NavPost,
};

QIcon AppIcon(TAppIcon icon);
