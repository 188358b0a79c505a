#include "project/OperatorName.h"

#include <QByteArray>

#include <pwd.h>
#include <unistd.h>

QString DefaultOperatorName()
{
    if (const passwd *pw = getpwuid(getuid())) {
        // The account's comment field: the full name first, then (after commas) the
        // room and telephone numbers some systems keep there.
        const QString full = QString::fromLocal8Bit(pw->pw_gecos ? pw->pw_gecos : "")
                                 .section(QLatin1Char(','), 0, 0)
                                 .trimmed();
        if (!full.isEmpty())
            return full;
        if (pw->pw_name && *pw->pw_name)
            return QString::fromLocal8Bit(pw->pw_name);
    }
    return QString::fromLocal8Bit(qgetenv("USER"));
}
