// The pressure chart: where the points lie for each rate, the pressure range found
// while the points are written, the axis labels before and after a result, clearing,
// colours, and zooming the time axis.
#include "tests/views/ViewsTestUtil.h"
#include "widgets/PressureChart.h"

#include <QTest>

#include <limits>

using namespace viewstest;

namespace {

TMsrResult Curve(std::uint32_t rate, std::uint32_t count)
{
    TMsrResult r = ConcreteResult();
    r.SampleRate = rate;
    r.SampleCount = count;
    r.Samples.assign(count, 50.0f);
    return r;
}

QStringList TickLabels(QCPAxis *axis)
{
    axis->parentPlot()->replot();
    return axis->tickVectorLabels();
}

} // namespace

class TestPressureChart : public QObject
{
    Q_OBJECT

private slots:
    void pointsFollowTheRate_data();
    void pointsFollowTheRate();
    void noRateOrNoSamplesDrawsNothing();
    void samplesMissingFromTheRecordAreNotRead();
    void pressureRangeIsTheChartsOwn_data();
    void pressureRangeIsTheChartsOwn();
    void eachCurveOfASequenceShowsOnlyItself();
    void timeLabels();
    void appearanceBeforeAndAfterAResult();
    void clearLeavesNoPointsAndNoTitles();
    void pressureLabelsUseTheLocaleSeparator();
    void zoomStaysOnTheCurveAndResets();
    void flatCurveShowsItsLineAndATrueScale();
    void labelEveryIncrementWhereItFits();
};

void TestPressureChart::pointsFollowTheRate_data()
{
    QTest::addColumn<uint>("rate");
    QTest::addColumn<uint>("count");
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("last");

    QTest::newRow("10 per second") << 10u << 601u << 0.1 << 60.0;
    QTest::newRow("1 per second") << 1u << 120u << 1.0 << 119.0;
    // 333 ms a step: sample 3000 lies at 999 s, not at 1000 s.
    QTest::newRow("3 per second") << 3u << 3001u << 0.333 << 999.0;
}

void TestPressureChart::pointsFollowTheRate()
{
    QFETCH(uint, rate);
    QFETCH(uint, count);
    QFETCH(double, step);
    QFETCH(double, last);

    TPressureChart chart;
    chart.ShowCurve(Curve(rate, count), Qt::black);
    const auto data = chart.Plot()->graph(0)->data();
    QCOMPARE(data->size(), int(count));
    QCOMPARE(data->at(0)->key, 0.0);
    QCOMPARE(data->at(1)->key, step);
    QCOMPARE((data->constEnd() - 1)->key, last);
    QCOMPARE((data->constEnd() - 1)->value, 50.0);
    // The curve is fitted inside the axis.
    QVERIFY(chart.Plot()->xAxis->range().contains(0.0));
    QVERIFY(chart.Plot()->xAxis->range().contains(last));
}

void TestPressureChart::noRateOrNoSamplesDrawsNothing()
{
    TPressureChart chart;
    chart.ShowCurve(Curve(10, 30), Qt::black);
    chart.ShowCurve(Curve(0, 30), Qt::black);
    QCOMPARE(PointCount(chart), 0);
    chart.ShowCurve(Curve(10, 0), Qt::black);
    QCOMPARE(PointCount(chart), 0);
    chart.Plot()->replot(); // an empty curve paints without trouble
}

void TestPressureChart::samplesMissingFromTheRecordAreNotRead()
{
    TMsrResult r = Curve(10, 100);
    r.Samples.resize(40);
    TPressureChart chart;
    chart.ShowCurve(r, Qt::black);
    QCOMPARE(PointCount(chart), 40);
}

void TestPressureChart::pressureRangeIsTheChartsOwn_data()
{
    QTest::addColumn<QList<float>>("samples");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("one sample") << QList<float>{42.5f};
    QTest::newRow("fewer than four") << QList<float>{7.0f, 3.0f, 5.0f};
    QTest::newRow("extremes after the last four") << QList<float>{5, 6, 7, 8, 9, 1, 20};
    QTest::newRow("extremes in different places of four")
        << QList<float>{3, 9, 4, 5, 2, 6, 10, 1, 4, 4, 4, 4};
    QTest::newRow("NaN first") << QList<float>{nan, 4, 5, 6, 7, 3};
    // A NaN after the lowest and the highest value, where a search that let it through
    // would start over.
    QTest::newRow("NaN after the extremes")
        << QList<float>{1, 9, 5, 5, nan, nan, 5, 5, 3, 4, 5, 5, nan};
    QTest::newRow("below zero") << QList<float>{-2.5f, 0.0f, -7.25f, 1.5f, -0.5f};
    QTest::newRow("only NaN") << QList<float>{nan, nan, nan, nan, nan};
}

// The range found while the points are written is the one the chart's own search over
// its points finds (which passes over NaN values).
void TestPressureChart::pressureRangeIsTheChartsOwn()
{
    QFETCH(QList<float>, samples);
    TMsrResult r = Curve(10, std::uint32_t(samples.size()));
    r.Samples.assign(samples.begin(), samples.end());
    TPressureChart chart;
    chart.ShowCurve(r, Qt::black);
    const QCPRange found = chart.Plot()->yAxis->range();
    RescalePressureAxes(*chart.Plot());
    QCOMPARE(found, chart.Plot()->yAxis->range());
}

// One chart keeps its points from curve to curve: whatever came before (longer,
// shorter, another rate, no curve at all), it shows exactly the curve given now.
void TestPressureChart::eachCurveOfASequenceShowsOnlyItself()
{
    struct TStep
    {
        std::uint32_t Rate;
        std::uint32_t Count;
        bool ClearFirst;
    };
    const TStep steps[] = {{10, 500, false}, {10, 200, false}, {10, 800, false}, {3, 800, false},
                           {3, 801, false},  {1, 50, false},   {10, 800, true},  {10, 800, false}};
    TPressureChart chart;
    int shown = 0;
    for (const TStep &step : steps) {
        if (step.ClearFirst)
            chart.ClearGraphics();
        TMsrResult r = Curve(step.Rate, step.Count);
        for (std::uint32_t i = 0; i < step.Count; ++i)
            r.Samples[i] = float(shown * 1000 + int(i % 97));
        chart.ShowCurve(r, Qt::black);
        const auto data = chart.Plot()->graph(0)->data();
        QCOMPARE(data->size(), int(step.Count));
        const std::uint32_t period = SamplePeriodMs(step.Rate);
        for (std::uint32_t i = 0; i < step.Count; ++i) {
            const QCPGraphData &point = *data->at(int(i));
            if (point.key != SampleTimeSeconds(i, period) || point.value != r.Samples[i])
                QFAIL(qPrintable(QStringLiteral("curve %1, point %2: %3, %4")
                                     .arg(shown)
                                     .arg(i)
                                     .arg(point.key)
                                     .arg(point.value)));
        }
        // The axes fit this curve, not one shown before.
        QVERIFY(chart.Plot()->xAxis->range().upper <
                SampleTimeSeconds(step.Count - 1, period) * 1.1 + 1.1);
        QVERIFY(
            chart.Plot()->yAxis->range().contains(shown * 1000 + std::min(step.Count - 1, 96u)));
        QVERIFY(!chart.Plot()->yAxis->range().contains(shown * 1000 + 200));
        ++shown;
    }
}

void TestPressureChart::timeLabels()
{
    TPressureChart chart;
    chart.resize(456, 300);
    chart.ShowCurve(Curve(10, 601), Qt::black);
    QCOMPARE(TickLabels(chart.Plot()->xAxis), (QStringList{"0:00", "0:01"}));

    // Past a day the hours keep counting.
    chart.ShowCurve(Curve(1, 30 * 3600 + 1), Qt::black);
    const QStringList labels = TickLabels(chart.Plot()->xAxis);
    QVERIFY(labels.size() >= 2);
    QCOMPARE(labels.first(), QString("0:00"));
    QVERIFY2(labels.last().section(':', 0, 0).toInt() >= 24, qPrintable(labels.last()));

    QCOMPARE(TElapsedTimeTicker::FormatElapsed(3599.6, TElapsedTimeTicker::TFormat::HourMinute),
             QString("1:00"));
    QCOMPARE(TElapsedTimeTicker::FormatElapsed(61, TElapsedTimeTicker::TFormat::HourMinuteSecond),
             QString("0:01:01"));
}

void TestPressureChart::appearanceBeforeAndAfterAResult()
{
    TPressureChart chart;
    chart.resize(456, 300);
    QCustomPlot &plot = *chart.Plot();
    QCOMPARE(plot.graphCount(), 3);
    for (int i = 0; i < 3; ++i)
        QVERIFY(!plot.graph(i)->visible());
    QCOMPARE(plot.yAxis->numberPrecision(), 2);
    QCOMPARE(TickLabels(plot.xAxis).first(), QString("0:00:00"));
    QVERIFY(plot.xAxis->label().isEmpty());
    QVERIFY(plot.yAxis->label().isEmpty());
    QVERIFY(!plot.legend->visible());
    QCOMPARE(chart.PabsPanel()->pos(), QPoint(2, 2));
    QCOMPARE(chart.PabsPanel()->parentWidget(), chart.Plot());

    chart.ShowCurve(Curve(10, 601), QColor(255, 0, 0));
    QCOMPARE(plot.yAxis->numberPrecision(), 1);
    QCOMPARE(plot.xAxis->label(), QString("Время, ч:м"));
    QVERIFY(plot.graph(0)->visible());
    QVERIFY(!plot.graph(1)->visible() && !plot.graph(2)->visible());
    QCOMPARE(plot.graph(1)->dataCount() + plot.graph(2)->dataCount(), 0);
    QCOMPARE(plot.graph(0)->pen().color(), QColor(255, 0, 0));

    // A new colour reaches the curve without refilling it.
    chart.ShowQELGraphic(QColor(0, 0, 255));
    QCOMPARE(plot.graph(0)->pen().color(), QColor(0, 0, 255));
    QCOMPARE(PointCount(chart), 601);

    // The pressure ticks never come closer than 0.5 kPa.
    const QVector<double> ticks = plot.yAxis->tickVector();
    for (int i = 1; i < ticks.size(); ++i)
        QVERIFY(ticks[i] - ticks[i - 1] >= 0.5 - 1e-9);
}

void TestPressureChart::clearLeavesNoPointsAndNoTitles()
{
    TPressureChart chart;
    chart.ShowCurve(Curve(10, 601), Qt::black);
    chart.ClearGraphics();
    QCOMPARE(PointCount(chart), 0);
    QVERIFY(chart.Plot()->xAxis->label().isEmpty());
    QVERIFY(chart.Plot()->yAxis->label().isEmpty());
    // The formats of the last result stay.
    QCOMPARE(chart.Plot()->yAxis->numberPrecision(), 1);
}

void TestPressureChart::pressureLabelsUseTheLocaleSeparator()
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    TPressureChart chart;
    QLocale::setDefault(saved);
    chart.resize(456, 300);
    TMsrResult r = Curve(10, 10);
    r.Samples = {20.0f, 20.2f, 20.4f, 20.6f, 20.8f, 21.0f, 21.2f, 21.4f, 21.6f, 21.8f};
    chart.ShowCurve(r, Qt::black);
    const QStringList labels = TickLabels(chart.Plot()->yAxis);
    QVERIFY(!labels.isEmpty());
    QVERIFY2(labels.first().contains(','), qPrintable(labels.join(' ')));
}

void TestPressureChart::zoomStaysOnTheCurveAndResets()
{
    TPressureChart chart;
    chart.resize(456, 300);
    chart.show();
    chart.ShowCurve(Curve(10, 6001), Qt::black); // ten minutes
    QCPAxis *time = chart.Plot()->xAxis;
    const QCPRange full = chart.FullTimeRange();
    QCOMPARE(time->range(), full);

    // The first seconds of the curve, labelled with seconds.
    time->setRange(0.0, 20.0);
    QCOMPARE(time->range(), QCPRange(0.0, 20.0));
    const QStringList labels = TickLabels(time);
    QVERIFY(labels.size() >= 2);
    QCOMPARE(labels.first(), QString("0:00:00"));

    // Panning stops at the ends of the curve; zooming out stops at the whole curve.
    time->setRange(-50.0, -30.0);
    QCOMPARE(time->range().lower, full.lower);
    QCOMPARE(time->range().size(), 20.0);
    time->setRange(full.lower - 100, full.upper + 100);
    QCOMPARE(time->range(), full);
    time->setRange(10.0, 10.001);
    QCOMPARE(time->range().size(), 2.0);

    // The wheel zooms around the pointer; a double click shows the whole curve.
    QWidget *plot = chart.Plot();
    QWheelEvent wheel(QPointF(plot->width() / 2, plot->height() / 2),
                      plot->mapToGlobal(QPointF(plot->width() / 2, plot->height() / 2)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    time->setRange(full);
    QApplication::sendEvent(plot, &wheel);
    QVERIFY(time->range().size() < full.size());
    QTest::mouseDClick(plot, Qt::LeftButton, {}, QPoint(plot->width() / 2, plot->height() / 2));
    QCOMPARE(time->range(), full);
    QCOMPARE(TickLabels(time).first(), QString("0:00"));
}

// All samples equal (an aborted test): the line lies inside the axis and the scale
// shows the value, not the 0..1 of an empty chart. One sample alone likewise.
void TestPressureChart::flatCurveShowsItsLineAndATrueScale()
{
    const QLocale saved;
    QLocale::setDefault(QLocale::c());
    TPressureChart chart;
    QLocale::setDefault(saved);
    chart.resize(456, 300);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    for (std::uint32_t count : {600u, 1u}) {
        chart.ShowCurve(Curve(10, count), Qt::black); // every sample 50.0 kPa
        const QCPRange values = chart.Plot()->yAxis->range();
        QVERIFY2(values.lower < 50.0 && values.upper > 50.0 && values.size() <= 1.1,
                 qPrintable(QStringLiteral("%1..%2").arg(values.lower).arg(values.upper)));
        QVERIFY(chart.Plot()->xAxis->range().contains(0.0));
        QVERIFY(chart.Plot()->xAxis->range().size() > 0);
        const QStringList labels = TickLabels(chart.Plot()->yAxis);
        QCOMPARE(labels, (QStringList{"49.5", "50.0", "50.5"}));
    }
}

// Labels at every minute and every 0.5 kPa where they fit with their spacing; where
// they would not, the next readable step, never labels running into each other.
void TestPressureChart::labelEveryIncrementWhereItFits()
{
    TPressureChart chart;
    chart.resize(456, 300);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    QCustomPlot &plot = *chart.Plot();

    TMsrResult tenMinutes = Curve(1, 601);
    for (std::uint32_t i = 0; i < 601; ++i)
        tenMinutes.Samples[i] = float(50.0 + 2.0 * i / 600.0); // 50 .. 52 kPa
    chart.ShowCurve(tenMinutes, Qt::black);
    TickLabels(plot.xAxis); // a first replot lays the axes out
    QStringList minutes;
    for (int m = 0; m <= 10; ++m)
        minutes << QStringLiteral("0:%1").arg(m, 2, 10, QLatin1Char('0'));
    QCOMPARE(TickLabels(plot.xAxis), minutes);
    const QVector<double> pressure = plot.yAxis->tickVector();
    QVERIFY(pressure.size() >= 5);
    for (int i = 1; i < pressure.size(); ++i)
        QCOMPARE(pressure[i] - pressure[i - 1], 0.5);

    // Two hours on a narrow chart: fewer labels, each with room for itself and 20 %.
    chart.resize(250, 120);
    QTRY_VERIFY(plot.width() <= 250); // the plot has followed the chart
    chart.ShowCurve(Curve(1, 7201), Qt::black);
    TickLabels(plot.xAxis);
    const QVector<double> ticks = plot.xAxis->tickVector();
    const QStringList labels = TickLabels(plot.xAxis);
    QVERIFY(ticks.size() >= 2);
    const double pixelsPerSecond = AxisPixels(*plot.xAxis) / plot.xAxis->range().size();
    const double room = TickLabelRoom(*plot.xAxis, labels.last());
    QVERIFY((ticks[1] - ticks[0]) * pixelsPerSecond >= room);
    QVERIFY(ticks[1] - ticks[0] >= 60.0);
}

QTEST_MAIN(TestPressureChart)
#include "tst_pressurechart.moc"
