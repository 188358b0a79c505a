// Text forms of result values and the number-pattern formatter they share.
#include "measure/ValueFormat.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// NaN and infinity are expected to print as text instead of digits.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Converts a UTF-8 std::string to a QString, so that QCOMPARE can print both sides when they
// differ.
QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

} // namespace

class TestValueFormat : public QObject
{
    Q_OBJECT

private slots:
    // Each row is named by its pattern and its value to 17 digits, so near-equal values get
    // distinct row names.
    void formatFloat_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        auto row = [](const char *pattern, double value, const char *text) {
            QTest::addRow("%s %.17g", pattern, value)
                << QString::fromLatin1(pattern) << value << QString::fromLatin1(text);
        };
        // Exact halves round away from zero.
        row("0.00", 0.125, "0.13");
        row("0.00", -0.125, "-0.13");
        row("0.0", 0.25, "0.3");
        // 2.5 gives 3, not the round-half-to-even result of 2.
        row("0", 2.5, "3");
        row("0", -2.5, "-3");
        // Below the half in binary, and still below it at 18 digits.
        row("0.00", 1.005, "1.00");
        row("0.00", 0.145, "0.14");
        // Below the half in binary, but the 18-digit expansion is the half itself.
        row("0.000", 0.1245, "0.125");
        row("0.000", 0.2495, "0.250");
        row("0.0000", 0.02495, "0.0250");
        // Carry through every digit.
        row("0.00", 9.999, "10.00");
        // Two carries reach the integer part and add a digit to it.
        row("0.00", 99.995000001, "100.00");
        row("0.0", 0.96, "1.0");
        row("0.0", 0.04, "0.0");
        row("0.0", 0.05, "0.1");
        // A value far below the last digit prints as zeros.
        row("0.0000", 1e-300, "0.0000");
        row("0.0000", 0.00005, "0.0001");
        // Zero, negative zero and a negative value that rounds to zero.
        row("0.00", 0.0, "0.00");
        // Negative zero prints without a sign. A negative value that only rounds to zero, as in
        // the next row, keeps its minus.
        row("0.00", -0.0, "0.00");
        row("0.00", -0.001, "-0.00");
        // At least as many integer digits as the pattern asks for.
        row("000.0", 7.25, "007.3");
        row("0", 0.4, "0");
        // Past 18 significant digits the expansion holds zeros.
        row("0.0", 1e23, "99999999999999991600000.0");
        row("0.0", 1e20, "100000000000000000000.0");
        // Scientific.
        row("0.000E+00", 1.5, "1.500E+00");
        row("0.000E+00", -0.0123, "-1.230E-02");
        row("0.000E+00", 0.0, "0.000E+00");
        // The mantissa rounds to 10.000, so it is renormalised to 1.000 and the exponent goes up
        // by one.
        row("0.000E+00", 9.99951, "1.000E+01");
        row("0.000E+00", 9.9995, "9.999E+00"); // 9.99949999...
        // The exponent grows past the pattern's two digits instead of being cut.
        row("0.000E+00", 1e100, "1.000E+100");
        row("0.000E+00", 123456.0, "1.235E+05");
        row("0.000E+00", std::numeric_limits<double>::denorm_min(), "4.941E-324");
        row("0.000E+00", std::numeric_limits<double>::max(), "1.798E+308");
        // With E-00, a positive exponent has no sign and a negative one keeps its minus.
        row("0.00E-00", 1234.0, "1.23E03");
        row("0.00E-00", 0.001234, "1.23E-03");
        // NaN and infinity print as NAN and INF whatever the pattern.
        row("0.000", NaN, "NAN");
        row("0.000", Inf, "INF");
        row("0.000E+00", -Inf, "-INF");
    }

    void formatFloat()
    {
        QFETCH(QString, pattern);
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(q(FormatFloat(pattern.toStdString(), value, ".")), text);
    }

    // The shorter way for fixed patterns must give the exact path's digits for every
    // value: random ones over many magnitudes, and the doubles on and beside every
    // rounding tie, where only the 18-digit expansion can decide.
    void formatFloatAgreesWithExpansion()
    {
        // A fixed seed makes any failure repeat on every run.
        std::mt19937_64 random(20261212);
        std::vector<double> values;
        for (int i = 0; i < 200000; ++i) {
            // random() % 30 gives 0 to 29, so the magnitude runs from 1e-15 to 1e14.
            const double magnitude = std::pow(10.0, double(int(random() % 30)) - 15.0);
            // The top 53 random bits scaled by 2^-53 give a fraction in [0, 1). This is then
            // scaled and given a random sign.
            values.push_back(std::ldexp(double(random() >> 11), -53) * magnitude *
                             (random() % 2 ? 1 : -1));
        }
        for (int d = 0; d <= 4; ++d)
            for (int k = 0; k < 3000; ++k) {
                // For d = 2 and k = 12 the tie is 12.5 / 100 = 0.125. Each tie is tested along
                // with its neighbouring doubles on both sides.
                const double tie = (k + 0.5) / std::pow(10.0, d);
                for (double v : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e9)})
                    values.push_back(v);
            }
        // Only fixed patterns are listed, with no exponent.
        for (const char *pattern : {"0", "0.0", "0.00", "0.000", "0.0000", "000.0", "0.000000"})
            for (double v : values) {
                const std::string fast = FormatFloat(pattern, v, ",");
                const std::string exact = FormatFloatExact(pattern, v, ",");
                // The first mismatch fails the test, naming the value to 17 digits, the pattern,
                // and both texts.
                if (fast != exact)
                    QFAIL(qPrintable(
                        QStringLiteral("%1 with %2: %3, exactly %4")
                            .arg(QString::number(v, 'g', 17), pattern, q(fast), q(exact))));
            }
    }

    // The separator is whatever the locale gives, multi-byte ones included.
    void separatorIsVerbatim()
    {
        QCOMPARE(q(FormatFloat("0.00", 1.5, ",")), QStringLiteral("1,50"));
        // U+066B takes two bytes in UTF-8 and must be copied as it is.
        QCOMPARE(q(FormatFloat("0.00", 1.5, "\u066B")), QStringLiteral("1\u066B50"));
        QCOMPARE(q(FormatFloat("0.000E+00", 1.5, ",")), QStringLiteral("1,500E+00"));
        // A pattern with no fraction prints no separator, and 1.5 rounds away from zero to 2.
        QCOMPARE(q(FormatFloat("0", 1.5, ",")), QStringLiteral("2"));
    }

    // The rejected patterns include an empty pattern, a point alone, a '#' digit, trailing text,
    // an exponent without digits, a pattern with no integer digit before E, and a comma in place
    // of the point.
    void badPatternsAreRejected_data()
    {
        QTest::addColumn<QString>("pattern");
        for (const char *p : {"", ".", "#.00", "0.00x", "0.0E+", "E+00", ".0E+00", "0,00"})
            QTest::newRow(p) << QString::fromLatin1(p);
    }

    void badPatternsAreRejected()
    {
        QFETCH(QString, pattern);
        // Each bad pattern must throw std::invalid_argument rather than return text.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 FormatFloat(pattern.toStdString(), 1.0, "."));
    }

    // Concrete (index 0) prints its name alone. Materials 1 to 3 add both coefficients in
    // 0.000E+00 form, in brackets, using the given separator. An index outside 0 to 3 gives an
    // empty string.
    void stuffNameStr_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("c0");
        QTest::addColumn<double>("c1");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("text");
        QTest::newRow("concrete") << 0 << 1.5 << 2.5 << "." << QStringLiteral("Бетон");
        QTest::newRow("material 2 [.]")
            << 2 << 1.5 << -0.0123 << "." << QStringLiteral("Материал-2  [1.500E+00,  -1.230E-02]");
        QTest::newRow("material 2 [,]")
            << 2 << 1.5 << -0.0123 << "," << QStringLiteral("Материал-2  [1,500E+00,  -1,230E-02]");
        QTest::newRow("material 2, other coefficients")
            << 2 << 2.5 << 1.0 << "." << QStringLiteral("Материал-2  [2.500E+00,  1.000E+00]");
        QTest::newRow("material 1")
            << 1 << 0.0 << 1e-10 << "." << QStringLiteral("Материал-1  [0.000E+00,  1.000E-10]");
        // A NaN coefficient prints as NAN inside the brackets.
        QTest::newRow("material 3")
            << 3 << NaN << 12345.0 << "." << QStringLiteral("Материал-3  [NAN,  1.235E+04]");
        QTest::newRow("index 4") << 4 << 1.0 << 1.0 << "." << QString();
        QTest::newRow("index -1") << -1 << 1.0 << 1.0 << "." << QString();
    }

    void stuffNameStr()
    {
        QFETCH(int, index);
        QFETCH(double, c0);
        QFETCH(double, c1);
        QFETCH(QString, separator);
        QFETCH(QString, text);
        const double coeffs[2] = {c0, c1};
        QCOMPARE(q(GetStuffNameStr(index, coeffs, separator.toStdString())), text);
    }

    // The form is H:MM:SS, with minutes and seconds padded and hours not padded.
    void durationStr_data()
    {
        QTest::addColumn<quint32>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0u << "0:00:00";
        QTest::newRow("59") << 59u << "0:00:59";
        QTest::newRow("60") << 60u << "0:01:00";
        QTest::newRow("3599") << 3599u << "0:59:59";
        QTest::newRow("3600") << 3600u << "1:00:00";
        QTest::newRow("a day less a second") << 86399u << "23:59:59";
        // Hours keep counting instead of wrapping to 0:00:00.
        QTest::newRow("a day") << 86400u << "24:00:00";
        QTest::newRow("25 h") << 90000u << "25:00:00";
        // 4294967295 s = 1193046 h (4294965600 s) plus 1695 s, which is 28 min 15 s.
        QTest::newRow("max") << 4294967295u << "1193046:28:15";
    }

    void durationStr()
    {
        QFETCH(quint32, seconds);
        QFETCH(QString, text);
        QCOMPARE(q(GetDurationStr(seconds)), text);
    }

    // The rows fit a duration of sample count over rate with the fraction dropped: 601/10 gives 60
    // s, 599/10 = 59.9 gives 59 s, and 36000/10 gives 3600 s. The third argument replaces ':' as
    // the separator.
    void resultDuration()
    {
        QCOMPARE(q(GetResultDurationStr(601, 10)), QStringLiteral("0:01:00"));
        QCOMPARE(q(GetResultDurationStr(599, 10)), QStringLiteral("0:00:59"));
        // A rate of 0 prints ? instead of dividing by zero.
        QCOMPARE(q(GetResultDurationStr(100000, 0)), QStringLiteral("?"));
        QCOMPARE(q(GetResultDurationStr(36000, 10, ".")), QStringLiteral("1.00.00"));
    }

    // The period is 1000 / rate in milliseconds, truncated: 7 gives 142 and 2000 gives 0.
    void periodStr_data()
    {
        QTest::addColumn<quint32>("rate");
        QTest::addColumn<QString>("text");
        QTest::newRow("10") << 10u << "100";
        QTest::newRow("3") << 3u << "333";
        QTest::newRow("7") << 7u << "142"; // truncated, not rounded
        QTest::newRow("1000") << 1000u << "1";
        QTest::newRow("2000") << 2000u << "0";
        QTest::newRow("0") << 0u << "?";
        QTest::newRow("1") << 1u << "1000";
    }

    void periodStr()
    {
        QFETCH(quint32, rate);
        QFETCH(QString, text);
        QCOMPARE(q(GetPeriodStr(rate)), text);
    }

    void atmPressureStr_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("text");
        // Each entry becomes two rows, one with '.' and one with ',', and the expected text is
        // adjusted for the separator.
        struct
        {
            const char *name;
            double value;
            const char *text;
        } rows[] = {
            {"101.325", 101.325, "101.3"},
            {"99.95 (a double above)", 99.95, "100.0"},
            {"99.94999", 99.94999, "99.9"},
            {"0", 0.0, "0.0"},
            {"NaN", NaN, "?"},
        };
        for (const auto &r : rows) {
            QTest::addRow("%s [.]", r.name) << r.value << "." << QString::fromUtf8(r.text);
            QTest::addRow("%s [,]", r.name)
                << r.value << "," << QString::fromUtf8(r.text).replace('.', ',');
        }
    }

    void atmPressureStr()
    {
        QFETCH(double, value);
        QFETCH(QString, separator);
        QFETCH(QString, text);
        QCOMPARE(q(GetAtmPressureStr(value, separator.toStdString())), text);
    }

    // Below 10 the value gets two decimals, and from 10 up it gets one. The switch uses the value
    // itself, not its absolute value, so -100 still gets two decimals.
    void airPenetratResistStr_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("text");
        struct
        {
            const char *name;
            double value;
            const char *text;
        } rows[] = {
            {"1.949886", 1.949886, "1.95"},
            {"0.125 (exact half)", 0.125, "0.13"},
            {"9.999", 9.999, "10.00"},
            {"10", 10.0, "10.0"},
            {"123.456", 123.456, "123.5"},
            {"-2.5", -2.5, "-2.50"},
            {"NaN", NaN, "?"},
            // Around the switch at 10: the exact argument decides the pattern.
            {"just below 10", std::nextafter(10.0, 0.0), "10.00"},
            {"just above 10", std::nextafter(10.0, 20.0), "10.0"},
            {"9.995 (below the half in binary)", 9.995, "9.99"},
            {"9.994", 9.994, "9.99"},
            {"99.95 (a double above)", 99.95, "100.0"},
            {"-100", -100.0, "-100.00"},
            {"0", 0.0, "0.00"},
        };
        for (const auto &r : rows) {
            QTest::addRow("%s [.]", r.name) << r.value << "." << QString::fromUtf8(r.text);
            QTest::addRow("%s [,]", r.name)
                << r.value << "," << QString::fromUtf8(r.text).replace('.', ',');
        }
    }

    void airPenetratResistStr()
    {
        QFETCH(double, value);
        QFETCH(QString, separator);
        QFETCH(QString, text);
        QCOMPARE(q(GetAirPenetratResistStr(value, separator.toStdString())), text);
    }

    // Below 0.1 the value gets four decimals, up to 10 it gets three, and from 10 up it gets two.
    // For example, 0.05 gives 0.0500, 0.1 gives 0.100, 10 gives 10.00 and 1234.5678 gives 1234.57.
    void airPermeabilityStr_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("text");
        struct
        {
            const char *name;
            double value;
            const char *text;
        } rows[] = {
            {"0.05", 0.05, "0.0500"},
            {"0.1", 0.1, "0.100"},
            {"0.51285", 0.51285, "0.513"},
            {"10", 10.0, "10.00"},
            {"NaN", NaN, "?"},
            // The double nearest 0.1 is above 0.1; the next smaller one is below.
            {"just below 0.1", std::nextafter(0.1, 0.0), "0.1000"},
            {"0.09999", 0.09999, "0.1000"},
            {"0.09994", 0.09994, "0.0999"},
            {"just below 10", std::nextafter(10.0, 0.0), "10.000"},
            {"9.99951", 9.99951, "10.000"},
            {"9.9995 (below the half in binary)", 9.9995, "9.999"},
            {"0.1245 (half at 18 digits)", 0.1245, "0.125"},
            {"1234.5678", 1234.5678, "1234.57"},
        };
        for (const auto &r : rows) {
            QTest::addRow("%s [.]", r.name) << r.value << "." << QString::fromUtf8(r.text);
            QTest::addRow("%s [,]", r.name)
                << r.value << "," << QString::fromUtf8(r.text).replace('.', ',');
        }
    }

    void airPermeabilityStr()
    {
        QFETCH(double, value);
        QFETCH(QString, separator);
        QFETCH(QString, text);
        QCOMPARE(q(GetAirPermeabilityStr(value, separator.toStdString())), text);
    }

    // Grade -1 prints W? and any other grade prints W followed by the number.
    void waterResistGradeStr_data()
    {
        QTest::addColumn<int>("grade");
        QTest::addColumn<QString>("text");
        QTest::newRow("-1") << -1 << "W?";
        QTest::newRow("0") << 0 << "W0";
        QTest::newRow("6") << 6 << "W6";
        QTest::newRow("20") << 20 << "W20";
        QTest::newRow("large") << 2147483646 << "W2147483646";
    }

    void waterResistGradeStr()
    {
        QFETCH(int, grade);
        QFETCH(QString, text);
        QCOMPARE(q(GetWaterResistGradeStr(grade)), text);
    }

    void resultTexts()
    {
        TMsrResult r;
        r.SampleCount = 601;
        r.SampleRate = 10;
        // With a scale of 0.1, a raw value of 1013 gives 101.3.
        r.AtmPressureRaw = 1013;
        r.Scale = 0.1;
        r.StuffIndex = 1;
        r.StuffCoeffs[0] = 1.5;
        r.StuffCoeffs[1] = -2;
        // Index 8 lies past the object names, so it prints ?.
        r.ObjectIndex = 8;
        const TMsrParams p{1.949886, 0.51285, 4};
        const TMsrResultTexts t = GetResultTexts(r, p, ",");
        QCOMPARE(q(t.Stuff), QStringLiteral("Материал-1  [1,500E+00,  -2,000E+00]"));
        QCOMPARE(q(t.Object), QStringLiteral("?"));
        QCOMPARE(q(t.Duration), QStringLiteral("0:01:00"));
        QCOMPARE(q(t.Period), QStringLiteral("100"));
        QCOMPARE(q(t.AtmPressure), QStringLiteral("101,3"));
        QCOMPARE(q(t.AirPenetratResist), QStringLiteral("1,95"));
        QCOMPARE(q(t.AirPermeability), QStringLiteral("0,513"));
        QCOMPARE(q(t.WaterResistGrade), QStringLiteral("W4"));

        // A rate of 0 makes both duration and period print ?. A default TMsrParams prints ? for
        // both values and W? for the grade.
        r.SampleRate = 0;
        const TMsrResultTexts none = GetResultTexts(r, TMsrParams{}, ".");
        QCOMPARE(q(none.Duration), QStringLiteral("?"));
        QCOMPARE(q(none.Period), QStringLiteral("?"));
        QCOMPARE(q(none.AirPenetratResist), QStringLiteral("?"));
        QCOMPARE(q(none.AirPermeability), QStringLiteral("?"));
        QCOMPARE(q(none.WaterResistGrade), QStringLiteral("W?"));
    }
};

QTEST_APPLESS_MAIN(TestValueFormat)
#include "tst_valueformat.moc"
