#pragma once

// The text of a stored date-time as the result list, the tables and the printed
// protocol show it.

#include <QLocale>
#include <QString>

// The time separator of `locale`, taken from its short time format ("hh:mm" -> ":").
// Display formats write ':' for it, so the list, the tables and the printed protocol
// separate hours, minutes and seconds alike.
QString LocaleTimeSeparator(const QLocale &locale = QLocale());

// A TDateTime (days since 30 December 1899) through a display format of the original
// toolkit ("dd.mm.yyyy", "hh:mm:ss"; ':' the default locale's time separator); empty
// for a value no calendar can show.
QString FormatDateTime(double dt, const QString &format);
