#pragma once

// The time separator of a locale comes from LocaleTimeSeparator, shared with the results
// list and tables.
#include "project/FieldDisplay.h"

#include "measure/ApplicationTitle.h"

#include <QLocale>
#include <QString>

// Caption of the message boxes this area shows: the program's title.
inline QString OutputMessageCaption()
{
    return QString::fromLatin1(kApplicationTitle);
}
