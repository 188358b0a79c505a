// The Qt side of the day count: a TDateTime as a QDateTime and as the list's texts,
// under the C and the Russian locale, and what a project file holds read back as the
// date and time it was stored as.
#include "project/FieldDisplay.h"
#include "project/MainDataModuleUnit.h"
#include "tests/project/ProjectTestUtil.h"

#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <limits>

using namespace testutil;

namespace {

// Each case runs under both locales; a locale the system lacks fails the test instead of skipping
// it.
const QByteArray kLocales[] = {"C", "ru_RU.UTF-8"};

// A fixed Qt pattern with milliseconds gives the same text under any locale; an invalid value
// gives an empty text, which the not-a-number row expects.
QString Text(const QDateTime &t)
{
    return t.isValid() ? t.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")) : QString();
}

} // namespace

class TestFieldDisplay : public QObject
{
    Q_OBJECT

    QTemporaryDir Dir;

private slots:
    void dateAndTimeOfAValue_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("dateTime"); // empty: no date
        QTest::addColumn<QString>("date");     // the list's date column
        QTest::addColumn<QString>("time");     // the list's time column
        // Instants are rounded to the millisecond: 86399.9996 s is 86400000 ms, the next midnight,
        // while 86399.9994 s is 86399999 ms. The list's time column drops the milliseconds. A
        // negative value keeps its whole-day part as the date and reads its fraction as the time
        // after that midnight, so -1.25 is 29.12.1899 06:00.
        struct
        {
            const char *Name;
            double Value;
            const char *DateTime, *Date, *Time;
        } const cases[] = {
            {"midnight", MakeDateTime(2024, 2, 29, 0, 0, 0), "29.02.2024 00:00:00.000",
             "29.02.2024", "00:00:00"},
            {"last second", MakeDateTime(2024, 2, 29, 23, 59, 59), "29.02.2024 23:59:59.000",
             "29.02.2024", "23:59:59"},
            {"23:59:59.9996 is the next midnight",
             MakeDateTime(2024, 2, 29, 0, 0, 0) + 86399.9996 / 86400.0, "01.03.2024 00:00:00.000",
             "01.03.2024", "00:00:00"},
            {"23:59:59.9994 stays", MakeDateTime(2024, 2, 29, 0, 0, 0) + 86399.9994 / 86400.0,
             "29.02.2024 23:59:59.999", "29.02.2024", "23:59:59"},
            {"day zero", 0.0, "30.12.1899 00:00:00.000", "30.12.1899", "00:00:00"},
            {"before 1899: -1.25", -1.25, "29.12.1899 06:00:00.000", "29.12.1899", "06:00:00"},
            {"before 1899: -0.5", -0.5, "30.12.1899 12:00:00.000", "30.12.1899", "12:00:00"},
            {"before 1899 at the millisecond edge", -1.0 - 86399.9996 / 86400.0,
             "30.12.1899 00:00:00.000", "30.12.1899", "00:00:00"},
            {"1 January 0001", -693593.0, "01.01.0001 00:00:00.000", "01.01.0001", "00:00:00"},
            {"not a number", std::numeric_limits<double>::quiet_NaN(), "", "", ""},
        };
        // Rows are named "case, locale".
        for (const QByteArray &locale : kLocales)
            for (const auto &c : cases)
                QTest::addRow("%s, %s", c.Name, locale.constData())
                    << locale << c.Value << QString::fromLatin1(c.DateTime)
                    << QString::fromLatin1(c.Date) << QString::fromLatin1(c.Time);
    }
    void dateAndTimeOfAValue()
    {
        QFETCH(QByteArray, locale);
        QFETCH(double, value);
        QFETCH(QString, dateTime);
        QFETCH(QString, date);
        QFETCH(QString, time);
        // The scope puts both locales back when each row ends.
        const TLocaleScope scope(locale);
        QVERIFY2(scope.Ok, "locale missing: `make deps` generates it");
        QCOMPARE(Text(DateTimeToQDateTime(value)), dateTime);
        // In FormatDateTime's pattern "mm" after "dd" yields the month, unlike Qt's "MM" in Text.
        QCOMPARE(FormatDateTime(value, QStringLiteral("dd.mm.yyyy")), date);
        QCOMPARE(FormatDateTime(value, QStringLiteral("hh:mm:ss")), time);
        // Rows without a date skip the day-count checks.
        if (!dateTime.isEmpty()) {
            // The date is that of the day count SplitDateTime gives, and back.
            const QDate shown = DateTimeToQDateTime(value).date();
            // The day count and the QDate are checked in both directions, so each maps back to the
            // other.
            QCOMPARE(DateOfDayCount(SplitDateTime(value)->Days), shown);
            QCOMPARE(DayCountOfDate(shown), SplitDateTime(value)->Days);
        }
    }

    // Results stored in a project file, reopened: each reads as the date and time it
    // was stored as, to the millisecond, and so do timestamps another program wrote
    // with a finer fraction than a millisecond.
    void storedDateTimesReadTheSame()
    {
        const QString path = Dir.filePath(QStringLiteral("dates.fdb"));
        // Keyed by number, because the rows may read back in another order; comparing maps ignores
        // the order.
        QMap<int, QDateTime> expected; // by result number
        {
            TMainDataModule dm;
            QVERIFY(dm.CreateProjectDatabase(path));
            QVERIFY(dm.OpenProjectDatabase(path));
            const auto add = [&](int y, int mo, int d, int h, int mi, int s) {
                const int number = int(expected.size()) + 1;
                TMsrResult r = MakeResult(MakeDateTime(y, mo, d, h, mi, s), number);
                QCOMPARE(dm.AddResult(r), arAdded);
                // The expected instants are UTC, so no zone shift enters the comparison.
                expected[number] = QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
            };
            // A step of 97 s is not a multiple of 60, so the 891 instants from 0 to 86330 s vary
            // the hour, minute and second alike.
            for (int s = 0; s < 86400; s += 97)
                add(2021, 6, 15, s / 3600, s / 60 % 60, s % 60);
            add(2000, 1, 1, 0, 0, 0);
            add(2024, 2, 29, 23, 59, 59);
            add(2255, 12, 31, 23, 59, 59);
            // The changes are applied before closing, and the scope ends the module before the raw
            // statements open the file.
            dm.ApplyChanges();
            dm.CloseProjectDatabase();
        }
        // The same literal fills both the date and the time column, the way the module stores
        // them.
        const QString insert = QStringLiteral(
            "INSERT INTO MEASURE_RESULT_TABLE (MEASURE_DATE, MEASURE_TIME, MEASURE_NUMBER) "
            "VALUES ('%1', '%1', %2)");
        RawExecute(path, {insert.arg(QStringLiteral("2024-02-29 23:59:59.9996")).arg(100001),
                          insert.arg(QStringLiteral("2024-02-29 12:34:56.7894")).arg(100002)});
        // Like the cases in the table, .9996 s rounds up to the next midnight and .7894 s to 789
        // ms.
        expected[100001] = QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC);
        expected[100002] = QDateTime(QDate(2024, 2, 29), QTime(12, 34, 56, 789), Qt::UTC);

        TMainDataModule dm;
        QVERIFY(dm.OpenProjectDatabase(path));
        const TCachedDataSet &rows = *dm.ResultDataSet;
        // The count includes the two rows inserted directly.
        QCOMPARE(rows.RecordCount(), int(expected.size()));
        QMap<int, QString> read, wanted;
        for (int row = 0; row < rows.RecordCount(); ++row) {
            const int number = rows.Value(row, rfMeasureNumber).toInt();
            read[number] = Text(DateTimeToQDateTime(rows.Value(row, rfMeasureDate).toDouble()));
            wanted[number] = Text(expected.value(number));
        }
        QCOMPARE(read, wanted);
        // Under each locale the list's date and time texts must equal Qt's formatting of the value
        // read, so the display does not follow the locale.
        for (const QByteArray &locale : kLocales) {
            const TLocaleScope scope(locale);
            QVERIFY2(scope.Ok, "locale missing: `make deps` generates it");
            for (int row = 0; row < rows.RecordCount(); ++row) {
                const QVariant stored = rows.Value(row, rfMeasureDate);
                const QDateTime at = DateTimeToQDateTime(stored.toDouble());
                QCOMPARE(rows.DisplayTextOf(rfMeasureDate, stored),
                         at.toString(QStringLiteral("dd.MM.yyyy")));
                QCOMPARE(rows.DisplayTextOf(rfMeasureTime, rows.Value(row, rfMeasureTime)),
                         at.toString(QStringLiteral("hh:mm:ss")));
            }
        }
        dm.CloseProjectDatabase();
    }
};

QTEST_GUILESS_MAIN(TestFieldDisplay)
#include "tst_FieldDisplay.moc"
