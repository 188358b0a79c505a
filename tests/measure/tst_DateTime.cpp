// The day count of a TDateTime: one rounding rule to the millisecond, with 24:00
// carried into the next day, dates before 30 December 1899 as the stored format
// counts them, and the calendar on the same count.
#include "measure/DateTime.h"

#include <QDate>
#include <QTest>

#include <cmath>
#include <limits>
#include <random>

namespace {

// `ms` milliseconds into day `day`, the way a value that is no whole millisecond
// comes about: the fraction of a day computed in doubles.
double At(double day, double ms)
{
    return day < 0 ? day - ms / 86400000.0 : day + ms / 86400000.0;
}

} // namespace

class TestDateTime : public QObject
{
    Q_OBJECT

private slots:
    void splitDateTime_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("days");
        QTest::addColumn<int>("ms");

        QTest::newRow("day zero") << 0.0 << qint64(0) << 0;
        QTest::newRow("midnight") << 45000.0 << qint64(45000) << 0;
        QTest::newRow("noon") << 45000.5 << qint64(45000) << 43200000;
        QTest::newRow("a whole millisecond") << At(45000, 12345678) << qint64(45000) << 12345678;
        QTest::newRow("a hair below midnight")
            << std::nextafter(45001.0, 0.0) << qint64(45001) << 0;
        QTest::newRow("23:59:59.9996 into the next day")
            << At(45000, 86399999.6) << qint64(45001) << 0;
        QTest::newRow("23:59:59.9994 stays") << At(45000, 86399999.4) << qint64(45000) << 86399999;
        QTest::newRow("to the nearest millisecond") << At(45000, 1000.6) << qint64(45000) << 1001;
        // Before 1899 the whole part counts back, the fraction is still the time of day.
        QTest::newRow("-1.25 is 29.12.1899 06:00") << -1.25 << qint64(-1) << 21600000;
        QTest::newRow("-1.0 is 29.12.1899 00:00") << -1.0 << qint64(-1) << 0;
        QTest::newRow("-0.5 is 30.12.1899 12:00") << -0.5 << qint64(0) << 43200000;
        QTest::newRow("-0.0") << -0.0 << qint64(0) << 0;
        QTest::newRow("29.12.1899 23:59:59.9996 into 30.12.1899")
            << At(-1, 86399999.6) << qint64(0) << 0;
        QTest::newRow("28.12.1899 23:59:59.9996 into 29.12.1899")
            << At(-2, 86399999.6) << qint64(-1) << 0;
        QTest::newRow("-0.9999999999 into 31.12.1899") << -0.9999999999 << qint64(1) << 0;
        QTest::newRow("1 January 0001") << -693593.0 << qint64(-693593) << 0;
        QTest::newRow("31 December 9999 23:59:59")
            << At(2958465, 86399000) << qint64(2958465) << 86399000;
        QTest::newRow("far but countable") << -9.99e14 << qint64(-999000000000000) << 0;
    }
    void splitDateTime()
    {
        QFETCH(double, value);
        QFETCH(qint64, days);
        QFETCH(int, ms);
        const auto clock = SplitDateTime(value);
        QVERIFY(clock.has_value());
        QCOMPARE(clock->Days, days);
        QCOMPARE(clock->Ms, ms);
    }

    void noDayOfWhatIsNoDate_data()
    {
        QTest::addColumn<double>("value");
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("+inf") << std::numeric_limits<double>::infinity();
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity();
        QTest::newRow("1e15") << 1e15;
        QTest::newRow("-1e15") << -1e15;
        QTest::newRow("max") << std::numeric_limits<double>::max();
    }
    void noDayOfWhatIsNoDate()
    {
        QFETCH(double, value);
        QVERIFY(!SplitDateTime(value).has_value());
    }

    // Every whole millisecond comes back as it went in, on both sides of 1899 and at
    // both ends of the years a file can hold.
    void joinThenSplitIsExact()
    {
        std::mt19937_64 random(1899);
        QList<QString> wrong;
        for (qint64 day : {qint64(-693593), qint64(-36522), qint64(-2), qint64(-1), qint64(0),
                           qint64(1), qint64(36526), qint64(45351), qint64(2958465)}) {
            std::vector<std::int32_t> times = {0, 1, 999, 43200000, 86399000, 86399999};
            for (int i = 0; i < 2000; ++i)
                times.push_back(std::int32_t(random() % 86400000));
            for (std::int32_t ms : times) {
                const TDayClock clock{day, ms};
                const TDateTime value = JoinDateTime(clock);
                if (SplitDateTime(value) != clock)
                    wrong << QStringLiteral("%1 %2").arg(day).arg(ms);
            }
        }
        QCOMPARE(wrong, QList<QString>());
        // The stored format's sign rule: the day before 1899 minus the time.
        QCOMPARE(JoinDateTime({-1, 21600000}), -1.25);
        QCOMPARE(JoinDateTime({0, 43200000}), 0.5);
        QCOMPARE(JoinDateTime({36526, 43200000}), 36526.5);
    }

    // Values the download wrote before there was one rule (a day plus the seconds
    // divided by 86,400) come out as the same doubles, bit for bit, and read as the
    // date and time they were made of: every second of a day and days over the whole
    // range of the instrument's dates (2000 to 2255).
    void valuesStoredBeforeReadTheSame()
    {
        const auto oldEncoder = [](std::int64_t days, int seconds) {
            return double(days) + seconds / 86400.0;
        };
        QList<QString> wrong;
        const auto check = [&](const QDate &date, int seconds) {
            const std::int64_t days = DayOfDate(date.year(), date.month(), date.day());
            const double stored = oldEncoder(days, seconds);
            const auto clock = SplitDateTime(stored);
            if (JoinDateTime({days, seconds * 1000}) != stored || !clock ||
                *clock != TDayClock{days, seconds * 1000} ||
                DateOfDay(clock->Days) != TCivilDate{date.year(), date.month(), date.day()})
                wrong << QStringLiteral("%1 %2").arg(date.toString(Qt::ISODate)).arg(seconds);
        };
        for (int s = 0; s < 86400; ++s)
            check(QDate(2021, 6, 15), s);
        for (QDate d(2000, 1, 1); d.year() <= 2255; d = d.addDays(1))
            for (int s : {0, 1, 43199, 86399})
                check(d, s);
        QCOMPARE(wrong, QList<QString>());
    }

    // The calendar on the day count agrees with QDate's (proleptic Gregorian) for
    // every day from 1 January 0001 to 31 December 9999 and some way beyond.
    void calendarAgreesWithQDate()
    {
        const QDate dayZero(1899, 12, 30);
        QList<QString> wrong;
        for (QDate d(1, 1, 1); d.year() <= 10200; d = d.addDays(1)) {
            const qint64 day = dayZero.daysTo(d);
            const TCivilDate date = DateOfDay(day);
            if (date != TCivilDate{d.year(), d.month(), d.day()} ||
                DayOfDate(d.year(), d.month(), d.day()) != day)
                wrong << d.toString(Qt::ISODate);
            if (wrong.size() > 10)
                break;
        }
        QCOMPARE(wrong, QList<QString>());
    }

    void calendarFixedPoints_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        QTest::addColumn<qint64>("count");
        QTest::newRow("day zero") << 1899 << 12 << 30 << qint64(0);
        QTest::newRow("the day before") << 1899 << 12 << 29 << qint64(-1);
        QTest::newRow("1900 has no 29 February") << 1900 << 3 << 1 << qint64(61);
        QTest::newRow("1 January 2000") << 2000 << 1 << 1 << qint64(36526);
        QTest::newRow("29 February 2024") << 2024 << 2 << 29 << qint64(45351);
        QTest::newRow("1 January 0001") << 1 << 1 << 1 << qint64(-693593);
    }
    void calendarFixedPoints()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, day);
        QFETCH(qint64, count);
        QCOMPARE(DayOfDate(year, month, day), count);
        QCOMPARE(DateOfDay(count), (TCivilDate{year, month, day}));
    }
};

QTEST_GUILESS_MAIN(TestDateTime)
#include "tst_DateTime.moc"
