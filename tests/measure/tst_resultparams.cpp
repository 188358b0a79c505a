// m, a and the grade of a result, the grade tables and the name tables.
#include "measure/ResultParams.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

using Curve = std::function<float(std::uint32_t)>;

TMsrResult makeResult(std::uint32_t n, std::uint32_t rate, const Curve &curve,
                      std::uint32_t atm = 100, std::uint32_t resistFactor = 50,
                      std::int32_t stuff = 0)
{
    TMsrResult r;
    r.DataVersion = kMsrDataVersion;
    r.SampleCount = n;
    r.SampleRate = rate;
    r.AtmPressureRaw = atm;
    r.Scale = 1.0;
    r.ResistFactor = resistFactor;
    r.StuffIndex = stuff;
    r.StuffCoeffs[0] = 1.0;
    r.StuffCoeffs[1] = 2.0;
    for (std::uint32_t i = 0; i < n; ++i)
        r.Samples.push_back(curve(i));
    return r;
}

// The textbook form m = t / (0.423 * K * ln(Dstart / Dend)) with t = (N - 1 - s) / f,
// evaluated independently of the stepwise code for a known evaluation start s.
double expectedM(const TMsrResult &r, std::uint32_t s)
{
    const double pa = r.AtmPressureRaw * r.Scale;
    const double t = double(r.SampleCount - 1 - s) / r.SampleRate;
    return t / (0.423 * r.ResistFactor *
                std::log((pa - r.Samples[s]) / (pa - r.Samples[r.SampleCount - 1])));
}

const Curve linearRise = [](std::uint32_t i) { return float(20 + 0.1 * i); };

} // namespace

Q_DECLARE_METATYPE(TMsrResult)

class TestResultParams : public QObject
{
    Q_OBJECT

private slots:
    void workedExample()
    {
        const TMsrResult r = makeResult(601, 10, linearRise);
        // p[10] - p[0] is exactly 1.0 and does not count: the start is 11, then 61.
        QCOMPARE(r.Samples[10] - r.Samples[0], 1.0f);
        const TMsrParams p = CalcResultParams(r);
        QCOMPARE(p.WaterResistGrade, 2);
        QVERIFY(std::abs(p.AirPenetratResist - expectedM(r, 61)) < 1e-12);
        QVERIFY(std::abs(p.AirPenetratResist - 1.9499) < 1e-4);
        QVERIFY(std::abs(p.AirPermeability - 0.51285) < 1e-5);
        QCOMPARE(p.AirPermeability, 1.0 / p.AirPenetratResist);
        if (std::numeric_limits<long double>::digits == 64) {
            // The exact value rounded to double only at the steps of the method: the
            // extended intermediates must not be lost to double arithmetic.
            QCOMPARE(p.AirPenetratResist, 0x1.f32bbe36c8459p+0);
        }
    }

    void curves_data()
    {
        QTest::addColumn<TMsrResult>("result");
        QTest::addColumn<int>("start"); // -1: m has no value
        QTest::addColumn<int>("grade");

        // Never rises by more than 1 kPa: start 0, then five seconds on.
        const Curve slow = [](std::uint32_t i) { return float(50 + 0.005 * i); };
        QTest::newRow("no rise, long") << makeResult(100, 10, slow) << 50 << 16;
        // Too short to settle: s + 5 f == N keeps the start.
        QTest::newRow("no rise, short") << makeResult(50, 10, slow) << 0 << 16;
        QTest::newRow("settles to the last but one") << makeResult(52, 10, slow) << 50 << 16;
        // 5 f wraps in 32 bits to 4: the start moves by four samples only.
        QTest::newRow("settling sum wraps") << makeResult(100, 858993460u, slow) << 4 << 2;
        // s + 5 f == N - 1: start and end are the same sample, ln r = 0.
        QTest::newRow("settles onto the last sample") << makeResult(51, 10, slow) << -1 << -1;
        QTest::newRow("one sample") << makeResult(1, 10, linearRise) << -1 << -1;
        QTest::newRow("no samples") << makeResult(0, 10, linearRise) << -1 << -1;
        QTest::newRow("no samples, other material")
            << makeResult(0, 10, linearRise, 100, 50, 1) << -1 << -1;
        // Falling pressure: negative m, no a, no grade.
        QTest::newRow("falling") << makeResult(601, 10, [](std::uint32_t i) {
            return float(80 - 0.1 * i);
        }) << 50 << -1;
        QTest::newRow("ends at atmospheric")
            << makeResult(601, 10, [](std::uint32_t i) { return float(40 + 0.1 * i); }) << -1 << -1;
        QTest::newRow("rate 0") << makeResult(601, 0, linearRise) << -1 << -1;
        QTest::newRow("resist factor 0") << makeResult(601, 10, linearRise, 100, 0) << -1 << -1;
        QTest::newRow("flat: ratio 1")
            << makeResult(601, 10, [](std::uint32_t) { return 30.f; }) << -1 << -1;
        // A rise straight after the first sample: start 1, then 51.
        QTest::newRow("early jump") << makeResult(300, 10, [](std::uint32_t i) {
            return float(i == 0 ? 20 : 22 + 0.01 * i);
        }) << 51 << 14;
        // Every material but concrete grades by formula, in range or not:
        // x = 1 + 2 log10(m) with m ~ 202 gives 5.6, grade 6.
        QTest::newRow("other material") << makeResult(601, 1, linearRise, 100, 5, 3) << 16 << 6;
        QTest::newRow("material out of range")
            << makeResult(601, 1, linearRise, 100, 5, 9) << 16 << 6;
        QTest::newRow("material negative") << makeResult(601, 1, linearRise, 100, 5, -1) << 16 << 6;
    }

    void curves()
    {
        QFETCH(TMsrResult, result);
        QFETCH(int, start);
        QFETCH(int, grade);
        const TMsrParams p = CalcResultParams(result);
        QCOMPARE(p.WaterResistGrade, grade);
        if (start < 0) {
            QVERIFY(std::isnan(p.AirPenetratResist));
            QVERIFY(std::isnan(p.AirPermeability));
            return;
        }
        const double m = expectedM(result, std::uint32_t(start));
        QVERIFY2(std::abs(p.AirPenetratResist - m) <= 1e-12 * std::max(1.0, std::abs(m)),
                 qPrintable(QString::number(p.AirPenetratResist, 'g', 17) + " vs " +
                            QString::number(m, 'g', 17)));
        if (m > 0)
            QCOMPARE(p.AirPermeability, 1.0 / p.AirPenetratResist);
        else
            QVERIFY(std::isnan(p.AirPermeability));
    }

    // A record built in memory with fewer samples than its header claims is computed
    // from the samples it holds, never read past them.
    void shortSampleArray()
    {
        TMsrResult r = makeResult(601, 10, linearRise);
        r.SampleCount = 100000;
        const TMsrParams p = CalcResultParams(r);
        QCOMPARE(p.AirPenetratResist,
                 CalcResultParams(makeResult(601, 10, linearRise)).AirPenetratResist);
    }

    void fillsAnExistingRecord()
    {
        TMsrParams p{1.0, 1.0, 8};
        CalcResultParams(makeResult(0, 10, linearRise), p);
        QVERIFY(std::isnan(p.AirPenetratResist));
        QVERIFY(std::isnan(p.AirPermeability));
        QCOMPARE(p.WaterResistGrade, -1);
    }

    void concreteGrade_data()
    {
        QTest::addColumn<double>("m");
        QTest::addColumn<int>("grade");
        QTest::newRow("NaN") << NaN << -1;
        QTest::newRow("-1") << -1.0 << -1;
        QTest::newRow("0") << 0.0 << -1;
        QTest::newRow("-0") << -0.0 << -1;
        QTest::newRow("tiny") << std::numeric_limits<double>::denorm_min() << 2;
        QTest::newRow("500") << 500.0 << 20;
        QTest::newRow("inf") << std::numeric_limits<double>::infinity() << 20;
        // On a bound: the higher grade; the next smaller double: the lower one.
        for (std::size_t j = 1; j < GradeThresholds.size(); ++j) {
            const double bound = GradeThresholds[j];
            const int above = j == 10 ? 20 : int(2 * (j + 1));
            QTest::addRow("%g", bound) << bound << above;
            QTest::addRow("below %g", bound) << std::nextafter(bound, 0.0) << int(2 * j);
        }
    }

    void concreteGrade()
    {
        QFETCH(double, m);
        QFETCH(int, grade);
        QCOMPARE(CalcConcreteGrade(m), grade);
    }

    void stuffGrade_data()
    {
        QTest::addColumn<double>("c0");
        QTest::addColumn<double>("c1");
        QTest::addColumn<double>("m");
        QTest::addColumn<int>("grade");
        QTest::newRow("x = 3") << 1.0 << 2.0 << 10.0 << 4;
        QTest::newRow("x = 1") << 1.0 << 2.0 << 1.0 << 2;
        QTest::newRow("x = -0.046") << 1.0 << 2.0 << 0.3 << 0;
        QTest::newRow("x = 2") << 2.0 << 0.0 << 5.0 << 2;
        QTest::newRow("x just below 1") << std::nextafter(1.0, 0.0) << 0.0 << 5.0 << 0;
        QTest::newRow("x = 5.99") << 5.99 << 0.0 << 5.0 << 6;
        QTest::newRow("m = 0") << 1.0 << 2.0 << 0.0 << -1;
        QTest::newRow("m < 0") << 1.0 << 2.0 << -3.0 << -1;
        QTest::newRow("m NaN") << 1.0 << 2.0 << NaN << -1;
        QTest::newRow("coefficient NaN") << NaN << 2.0 << 10.0 << 0;
        QTest::newRow("largest grade") << 2147483646.5 << 0.0 << 10.0 << 2147483646;
        QTest::newRow("x past the grade range") << 2147483647.0 << 0.0 << 10.0 << -1;
        QTest::newRow("x infinite") << std::numeric_limits<double>::infinity() << 0.0 << 10.0 << -1;
        QTest::newRow("x = -inf") << -std::numeric_limits<double>::infinity() << 0.0 << 10.0 << 0;
    }

    void stuffGrade()
    {
        QFETCH(double, c0);
        QFETCH(double, c1);
        QFETCH(double, m);
        QFETCH(int, grade);
        const double coeffs[2] = {c0, c1};
        QCOMPARE(CalcStuffGrade(coeffs, m), grade);
    }

    void names_data()
    {
        QTest::addColumn<bool>("stuff");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        const char *stuffNames[] = {"Бетон", "Материал-1", "Материал-2", "Материал-3"};
        for (int i = 0; i < 4; ++i)
            QTest::addRow("stuff %d", i) << true << i << QString::fromUtf8(stuffNames[i]);
        const char *objectNames[] = {"Плита",    "Блок",     "Колонна",  "Стена",
                                     "Объект-1", "Объект-2", "Объект-3", "Объект-4"};
        for (int i = 0; i < 8; ++i)
            QTest::addRow("object %d", i) << false << i << QString::fromUtf8(objectNames[i]);
        for (int i : {-1, 4, 9, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()})
            QTest::addRow("stuff %d", i) << true << i << QStringLiteral("?");
        for (int i : {-1, 8, std::numeric_limits<int>::min()})
            QTest::addRow("object %d", i) << false << i << QStringLiteral("?");
    }

    void names()
    {
        QFETCH(bool, stuff);
        QFETCH(int, index);
        QFETCH(QString, name);
        const std::string got = stuff ? GetStuffName(index) : GetObjectName(index);
        QCOMPARE(QString::fromStdString(got), name);
        QCOMPARE(stuff ? IsValidStuffIndex(index) : IsValidObjectIndex(index),
                 name != QLatin1String("?"));
    }
};

QTEST_APPLESS_MAIN(TestResultParams)
#include "tst_resultparams.moc"
