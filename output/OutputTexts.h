#pragma once

#include <QLocale>
#include <QString>

// Caption of the message boxes this area shows: the program's title.
inline QString OutputMessageCaption()
{
    return QStringLiteral("QEL-1.0");
}

// The time separator of `locale`, taken from its short time format ("hh:mm" -> ":").
QString LocaleTimeSeparator(const QLocale &locale);
