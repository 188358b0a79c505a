#include "project/FieldDisplay.h"

#include <QDate>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTime>

namespace {

// 30 December 1899, day 0 of a TDateTime, as a Julian day.
constexpr qint64 kJulianDayZero = 2415019;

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
    // No time zone is involved: a TDateTime is a wall-clock reading.
    const auto clock = SplitDateTime(dt);
    if (!clock)
        return QString();
    // The list's own two formats, written directly: a whole project's list (qel-cli
    // list) formats them for every row.
    static const QString dayMonthYear = QStringLiteral("dd.mm.yyyy");
    static const QString hourMinuteSecond = QStringLiteral("hh:mm:ss");
    if (format == dayMonthYear) {
        const TCivilDate date = DateOfDay(clock->Days);
        if (date.Year >= 1 && date.Year <= 9999) {
            QString text(10, Qt::Uninitialized);
            QChar *p = PutDigits(text.data(), date.Day, 2);
            *p++ = QLatin1Char('.');
            p = PutDigits(p, date.Month, 2);
            *p++ = QLatin1Char('.');
            PutDigits(p, int(date.Year), 4);
            return text;
        }
    }
    const bool hours = format == hourMinuteSecond || format.contains(QLatin1String("hh"));
    const QString separator = hours ? CurrentTimeSeparator() : QString();
    if (format == hourMinuteSecond && separator.size() == 1) {
        const int seconds = clock->Ms / 1000;
        QString text(8, Qt::Uninitialized);
        QChar *p = PutDigits(text.data(), seconds / 3600, 2);
        *p++ = separator[0];
        p = PutDigits(p, seconds / 60 % 60, 2);
        *p++ = separator[0];
        PutDigits(p, seconds % 60, 2);
        return text;
    }
    // The stored display formats use the Windows version's format letters ("dd.mm.yyyy",
    // "hh:mm:ss"): "mm" after "hh" is minutes there, before a day it is the month; ':'
    // stands for the locale's time separator.
    QString f = format;
    if (hours) {
        QString text = QTime::fromMSecsSinceStartOfDay(clock->Ms).toString(f);
        if (separator != QLatin1String(":"))
            text.replace(QLatin1Char(':'), separator);
        return text;
    }
    f.replace(QLatin1String("mm"), QLatin1String("MM"));
    return DateOfDayCount(clock->Days).toString(f);
}

QDate DateOfDayCount(qint64 days)
{
    return QDate::fromJulianDay(kJulianDayZero + days);
}

qint64 DayCountOfDate(const QDate &date)
{
    return date.toJulianDay() - kJulianDayZero;
}

QDateTime DateTimeToQDateTime(TDateTime value)
{
    const auto clock = SplitDateTime(value);
    if (!clock)
        return QDateTime();
    return QDateTime(DateOfDayCount(clock->Days), QTime::fromMSecsSinceStartOfDay(clock->Ms),
                     Qt::UTC);
}

QString DecodeStoredText(const QByteArray &bytes)
{
    QStringDecoder decoder("windows-1251");
    return decoder.isValid() ? decoder.decode(bytes) : QString::fromLatin1(bytes);
}

QByteArray EncodeStoredText(const QString &text)
{
    QStringEncoder encoder("windows-1251");
    return encoder.isValid() ? QByteArray(encoder.encode(text)) : text.toLatin1();
}
