// Statistics of a series of tests and the grade of the series, against values worked
// out by hand.
#include "measure/SeriesStats.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <vector>

Q_DECLARE_METATYPE(std::vector<TSeriesTest>)
Q_DECLARE_METATYPE(TSeriesNoGrade)

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TSeriesTest test(double m, std::int32_t stuff = 0, double c0 = 1.0, double c1 = 2.0)
{
    TSeriesTest t;
    t.Readable = true;
    t.StuffIndex = stuff;
    t.StuffCoeffs[0] = c0;
    t.StuffCoeffs[1] = c1;
    t.AirPenetratResist = m;
    t.WaterResistGrade = CalcGrade(stuff, t.StuffCoeffs, m);
    return t;
}

TSeriesTest unreadable()
{
    return TSeriesTest{};
}

bool same(double actual, double expected)
{
    if (std::isnan(expected))
        return std::isnan(actual);
    return std::abs(actual - expected) <= 1e-12 * std::max(1.0, std::abs(expected));
}

} // namespace

class TestSeriesStats : public QObject
{
    Q_OBJECT

private slots:
    void stats_data();
    void stats();
    void leftOut();
    void texts();
    void gradeRuleIsTheSingleTestRule();
    void gradeBands();
};

void TestSeriesStats::stats_data()
{
    QTest::addColumn<std::vector<TSeriesTest>>("tests");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("mean");
    QTest::addColumn<double>("sd");
    QTest::addColumn<double>("cv");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("geomean");
    QTest::addColumn<int>("grade");
    QTest::addColumn<TSeriesNoGrade>("reason");
    QTest::addColumn<int>("minGrade");
    QTest::addColumn<int>("maxGrade");

    using R = TSeriesNoGrade;
    // One test: no spread, its own grade.
    QTest::newRow("one test") << std::vector{test(5.0)} << 1 << 5.0 << NaN << NaN << 5.0 << 5.0
                              << 5.0 << 4 << R::None << 4 << 4;
    // Equal values: spread 0, every mean the value.
    QTest::newRow("equal values") << std::vector{test(7.0), test(7.0), test(7.0)} << 3 << 7.0 << 0.0
                                  << 0.0 << 7.0 << 7.0 << 7.0 << 6 << R::None << 6 << 6;
    // 2 and 8: mean 5, sd sqrt(18) = 4.2426..., cv 84.85 %, geometric mean 4; the mean
    // (W4) lies between the single grades W2 and W6.
    QTest::newRow("two tests") << std::vector{test(2.0), test(8.0)} << 2 << 5.0 << std::sqrt(18.0)
                               << 100.0 * std::sqrt(18.0) / 5.0 << 2.0 << 8.0 << 4.0 << 4 << R::None
                               << 2 << 6;
    // 4, 6, 11: mean 7, sd sqrt(13), geometric mean cbrt(264).
    QTest::newRow("three tests") << std::vector{test(11.0), test(4.0), test(6.0)} << 3 << 7.0
                                 << std::sqrt(13.0) << 100.0 * std::sqrt(13.0) / 7.0 << 4.0 << 11.0
                                 << std::cbrt(264.0) << 6 << R::None << 2 << 8;
    // The mean on a bound takes the higher grade, as a single test does.
    QTest::newRow("mean on a bound") << std::vector{test(4.6), test(4.6)} << 2 << 4.6 << 0.0 << 0.0
                                     << 4.6 << 4.6 << 4.6 << 4 << R::None << 4 << 4;
    // Material 2 with c = (1, 2): m 10 and 1000 give x = 3 and 7 (W4, W8); the mean 505
    // gives x = 1 + 2 lg 505 = 6.41, so W6.
    QTest::newRow("one material, same coefficients")
        << std::vector{test(10.0, 2), test(1000.0, 2)} << 2 << 505.0 << std::sqrt(2 * 495.0 * 495.0)
        << 100.0 * std::sqrt(2 * 495.0 * 495.0) / 505.0 << 10.0 << 1000.0 << 100.0 << 6 << R::None
        << 4 << 8;
    // Concrete is graded from its table: differing coefficients do not matter.
    QTest::newRow("concrete, coefficients differ")
        << std::vector{test(2.0, 0, 1, 2), test(8.0, 0, 3, 4)} << 2 << 5.0 << std::sqrt(18.0)
        << 100.0 * std::sqrt(18.0) / 5.0 << 2.0 << 8.0 << 4.0 << 4 << R::None << 2 << 6;
    // Mixed materials and differing coefficients: statistics of m, no grade.
    QTest::newRow("mixed materials")
        << std::vector{test(2.0, 0), test(8.0, 1)} << 2 << 5.0 << std::sqrt(18.0)
        << 100.0 * std::sqrt(18.0) / 5.0 << 2.0 << 8.0 << 4.0 << -1 << R::MixedMaterials << 2 << 2;
    QTest::newRow("coefficients differ")
        << std::vector{test(10.0, 3, 1, 2), test(10.0, 3, 1, 2.5)} << 2 << 10.0 << 0.0 << 0.0
        << 10.0 << 10.0 << 10.0 << -1 << R::DifferentCoeffs << 4 << 4;
    // A row whose image is gone is left out; the rest is graded.
    QTest::newRow("image gone") << std::vector{unreadable(), test(2.0), test(8.0)} << 2 << 5.0
                                << std::sqrt(18.0) << 100.0 * std::sqrt(18.0) / 5.0 << 2.0 << 8.0
                                << 4.0 << 4 << R::None << 2 << 6;
    // A material of another test that cannot be read does not mix the series.
    QTest::newRow("nothing readable") << std::vector{unreadable(), test(NaN)} << 0 << NaN << NaN
                                      << NaN << NaN << NaN << NaN << -1 << R::NoTests << -1 << -1;
}

void TestSeriesStats::stats()
{
    QFETCH(std::vector<TSeriesTest>, tests);
    QFETCH(int, count);
    QFETCH(double, mean);
    QFETCH(double, sd);
    QFETCH(double, cv);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, geomean);
    QFETCH(int, grade);
    QFETCH(TSeriesNoGrade, reason);
    QFETCH(int, minGrade);
    QFETCH(int, maxGrade);

    const TSeriesStats s = CalcSeriesStats(tests);
    QCOMPARE(s.Count, count);
    QVERIFY2(same(s.Mean, mean), qPrintable(QString::number(s.Mean, 'g', 17)));
    QVERIFY2(same(s.Sd, sd), qPrintable(QString::number(s.Sd, 'g', 17)));
    QVERIFY2(same(s.Cv, cv), qPrintable(QString::number(s.Cv, 'g', 17)));
    QVERIFY(same(s.Min, min));
    QVERIFY(same(s.Max, max));
    QVERIFY2(same(s.GeoMean, geomean), qPrintable(QString::number(s.GeoMean, 'g', 17)));
    QCOMPARE(s.SeriesGrade, grade);
    QCOMPARE(s.NoGrade, reason);
    QCOMPARE(s.MinGrade, minGrade);
    QCOMPARE(s.MaxGrade, maxGrade);
    QCOMPARE(GetSeriesNoGradeStr(s.NoGrade).empty(), reason == TSeriesNoGrade::None);
}

// Tests left out are named by their place in the series, for each of the two reasons.
void TestSeriesStats::leftOut()
{
    const std::vector<TSeriesTest> tests{test(5.0), unreadable(), test(NaN),   test(-2.5),
                                         test(6.0), unreadable(), test(0.0, 1)};
    const TSeriesStats s = CalcSeriesStats(tests);
    QCOMPARE(s.Count, 2);
    QCOMPARE(s.Unreadable, (std::vector<std::size_t>{1, 5}));
    QCOMPARE(s.WithoutM, (std::vector<std::size_t>{2, 3, 6}));
    // The material of a test without m does not mix the series.
    QCOMPARE(s.NoGrade, TSeriesNoGrade::None);
    QCOMPARE(s.SeriesGrade, 4);
}

void TestSeriesStats::texts()
{
    const std::vector<TSeriesTest> tests{test(2.0), test(8.0)};
    TSeriesStatsTexts t = GetSeriesStatsTexts(CalcSeriesStats(tests), ",", "—");
    QCOMPARE(t.Count, std::string("2"));
    QCOMPARE(t.Mean, std::string("5,00"));
    QCOMPARE(t.Sd, std::string("4,24"));
    QCOMPARE(t.Cv, std::string("84,9"));
    QCOMPARE(t.Min, std::string("2,00"));
    QCOMPARE(t.Max, std::string("8,00"));
    QCOMPARE(t.GeoMean, std::string("4,00"));
    QCOMPARE(t.SeriesGrade, std::string("W4"));
    QCOMPARE(t.MinGrade, std::string("W2"));
    QCOMPARE(t.MaxGrade, std::string("W6"));

    // One test: no spread; mixed: statistics but no grade.
    const std::vector<TSeriesTest> one{test(12.0)};
    t = GetSeriesStatsTexts(CalcSeriesStats(one), ".", "-");
    QCOMPARE(t.Mean, std::string("12.0"));
    QCOMPARE(t.Sd, std::string("-"));
    QCOMPARE(t.Cv, std::string("-"));
    const std::vector<TSeriesTest> mixed{test(2.0, 0), test(8.0, 1)};
    t = GetSeriesStatsTexts(CalcSeriesStats(mixed), ".", "-");
    QCOMPARE(t.SeriesGrade, std::string("-"));
    QCOMPARE(t.Mean, std::string("5.00"));
}

// A series of one test gets the grade that test has, over the whole range of m and for
// both kinds of material.
void TestSeriesStats::gradeRuleIsTheSingleTestRule()
{
    for (double m = 0.01; m < 1000; m *= 1.07) {
        for (std::int32_t stuff : {0, 1, 9}) {
            const std::vector<TSeriesTest> one{test(m, stuff, -0.5, 3.0)};
            const TSeriesStats s = CalcSeriesStats(one);
            QCOMPARE(s.SeriesGrade, one.front().WaterResistGrade);
        }
    }
}

// The bands the chart draws: the concrete table's bounds, and for another material the
// stretches x = c0 + c1 lg m in [g - 1, g + 1).
void TestSeriesStats::gradeBands()
{
    const double none[2] = {0, 0};
    std::vector<TGradeBand> bands = GradeBands(0, none, 1.0, 200.0);
    QCOMPARE(bands.size(), std::size_t(10));
    for (std::size_t j = 0; j < bands.size(); ++j) {
        QCOMPARE(bands[j].Grade, std::int32_t(2 * (j + 1)));
        if (j > 0)
            QVERIFY(std::abs(bands[j].Lower - GradeThresholds[j]) < 1e-9);
    }
    QCOMPARE(bands.front().Lower, 1.0);
    QCOMPARE(bands.back().Upper, 200.0);

    const double c[2] = {1.0, 2.0}; // W0 below m = 1, W2 up to 10, W4 up to 100
    bands = GradeBands(1, c, 0.5, 50.0);
    QCOMPARE(bands.size(), std::size_t(3));
    QCOMPARE(bands[0].Grade, 0);
    QCOMPARE(bands[1].Grade, 2);
    QCOMPARE(bands[2].Grade, 4);
    QVERIFY(std::abs(bands[1].Lower - 1.0) < 1e-9);
    QVERIFY(std::abs(bands[2].Lower - 10.0) < 1e-9);
    QVERIFY(GradeBands(0, none, 0.0, 10.0).empty());
}

QTEST_APPLESS_MAIN(TestSeriesStats)
#include "tst_seriesstats.moc"
