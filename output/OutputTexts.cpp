#include "OutputTexts.h"

QString LocaleTimeSeparator(const QLocale &locale)
{
    // The character that follows the hours in the locale's own short time format.
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    qsizetype i = format.indexOf(QLatin1Char('h'), 0, Qt::CaseInsensitive);
    if (i >= 0) {
        while (i < format.size() && format[i].toLower() == QLatin1Char('h'))
            ++i;
        if (i < format.size() && !format[i].isLetterOrNumber() && format[i] != QLatin1Char('\''))
            return QString(format[i]);
    }
    return QStringLiteral(":");
}
