#pragma once

#include "measure/ApplicationTitle.h"

#include <QString>

// The application title: window caption without a project and caption of every
// message box of the program.
inline QString ApplicationTitle()
{
    return QString::fromLatin1(kApplicationTitle);
}

// The name under which a running copy announces itself to later ones.
inline QString SingleInstanceName()
{
    return QStringLiteral("EQY_ZPBAI_KMVXX");
}
