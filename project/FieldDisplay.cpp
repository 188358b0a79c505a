#include "project/FieldDisplay.h"

#include <QDate>
#include <QTime>

#include <cmath>

namespace {

// A TDateTime (days since 30 December 1899, the fraction the time of day) as whole
// days and milliseconds of the day, for display. No time zone is involved: a
// TDateTime is a wall-clock reading. False for a value no calendar can show.
struct TWallClock
{
    qint64 Days = 0; // since 30 December 1899
    int Ms = 0;      // 0 .. 86,399,999
};

bool ToWallClock(double dt, TWallClock &clock)
{
    const double whole = std::trunc(dt);
    if (!(std::fabs(whole) < 1e15))
        return false;
    long long ms = std::llround(std::fabs(dt - whole) * 86400000.0);
    clock.Days = qint64(whole);
    if (ms >= 86400000) {
        ms -= 86400000;
        clock.Days += dt < 0 ? -1 : 1;
    }
    clock.Ms = int(ms);
    return true;
}

// The proleptic Gregorian date of a day counted from 1 January 1970, by whole
// 400-year cycles (the calendar QDate uses): no table, no loop.
void CivilFromDays(qint64 z, qint64 &year, int &month, int &day)
{
    z += 719468; // from 1 March of year 0
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 dayOfEra = z - era * 146097; // 0..146096
    const qint64 yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365; // 0..399
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 shiftedMonth = (5 * dayOfYear + 2) / 153; // 0 = March
    day = int(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    month = int(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// Two decimal digits, or four, into `out`.
QChar *PutDigits(QChar *out, int value, int digits)
{
    for (int i = digits - 1; i >= 0; --i, value /= 10)
        out[i] = QChar(u'0' + value % 10);
    return out + digits;
}

// The default locale's time separator, worked out again only when the default locale
// changed: a whole project's list formats a time for every row.
QString CurrentTimeSeparator()
{
    thread_local QLocale known = QLocale::c();
    thread_local QString separator = LocaleTimeSeparator(known);
    const QLocale locale;
    if (!(locale == known)) {
        known = locale;
        separator = LocaleTimeSeparator(locale);
    }
    return separator;
}

} // namespace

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

QString FormatDateTime(double dt, const QString &format)
{
    TWallClock clock;
    if (!std::isfinite(dt) || !ToWallClock(dt, clock))
        return QString();
    // The list's own two formats, written directly: a whole project's list (qel-cli
    // list) formats them for every row.
    static const QString dayMonthYear = QStringLiteral("dd.mm.yyyy");
    static const QString hourMinuteSecond = QStringLiteral("hh:mm:ss");
    if (format == dayMonthYear) {
        qint64 year = 0;
        int month = 0, day = 0;
        CivilFromDays(clock.Days - 25569, year, month, day); // 25569: 1 January 1970
        if (year >= 1 && year <= 9999) {
            QString text(10, Qt::Uninitialized);
            QChar *p = PutDigits(text.data(), day, 2);
            *p++ = QLatin1Char('.');
            p = PutDigits(p, month, 2);
            *p++ = QLatin1Char('.');
            PutDigits(p, int(year), 4);
            return text;
        }
    }
    const bool hours = format == hourMinuteSecond || format.contains(QLatin1String("hh"));
    const QString separator = hours ? CurrentTimeSeparator() : QString();
    if (format == hourMinuteSecond && separator.size() == 1) {
        const int seconds = clock.Ms / 1000;
        QString text(8, Qt::Uninitialized);
        QChar *p = PutDigits(text.data(), seconds / 3600, 2);
        *p++ = separator[0];
        p = PutDigits(p, seconds / 60 % 60, 2);
        *p++ = separator[0];
        PutDigits(p, seconds % 60, 2);
        return text;
    }
    // The stored display formats are the original toolkit's ("dd.mm.yyyy", "hh:mm:ss"):
    // "mm" after "hh" is minutes there, before a day it is the month; ':' stands for
    // the locale's time separator.
    QString f = format;
    if (hours) {
        QString text = QTime::fromMSecsSinceStartOfDay(clock.Ms).toString(f);
        if (separator != QLatin1String(":"))
            text.replace(QLatin1Char(':'), separator);
        return text;
    }
    f.replace(QLatin1String("mm"), QLatin1String("MM"));
    return QDate(1899, 12, 30).addDays(clock.Days).toString(f);
}
