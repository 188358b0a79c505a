#pragma once

#include <QString>

// The application title: window caption without a project and caption of every
// message box of the program.
inline QString ApplicationTitle()
{
    return QStringLiteral("QEL-1.0");
}

// The name under which a running copy announces itself to later ones.
inline QString SingleInstanceName()
{
    return QStringLiteral("EQY_ZPBAI_KMVXX");
}
