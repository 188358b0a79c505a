#pragma once

// The text of a stored date-time as the result list, the tables and the printed
// protocol show it, and the Qt side of the day count (measure/DateTime.h): the one
// place where a QDate meets a TDateTime.

#include "measure/DateTime.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>

// The time separator of `locale`, taken from its short time format ("hh:mm" -> ":").
// Display formats write ':' for it, so the list, the tables and the printed protocol
// separate hours, minutes and seconds alike.
QString LocaleTimeSeparator(const QLocale &locale = QLocale());

// A TDateTime (days since 30 December 1899) through one of the stored display formats
// of the fields ("dd.mm.yyyy", "hh:mm:ss": "mm" after "hh" is minutes, before a day it
// is the month; ':' the default locale's time separator); empty for a value no calendar
// can show.
QString FormatDateTime(double dt, const QString &format);

// The date of a day counted from 30 December 1899 (TDayClock::Days), and back.
QDate DateOfDayCount(qint64 days);
qint64 DayCountOfDate(const QDate &date);

// The date and time of day of a TDateTime, rounded as SplitDateTime rounds, in UTC so
// that no time zone moves the wall-clock reading; invalid for a value no calendar can
// show.
QDateTime DateTimeToQDateTime(TDateTime value);

// Texts stored in the project (comments, the description, the journal's names and
// reasons) are the bytes of Windows-1251, as typed on the workstations that made the
// first projects; a character that code page lacks is stored as "?".
QString DecodeStoredText(const QByteArray &bytes);
QByteArray EncodeStoredText(const QString &text);
