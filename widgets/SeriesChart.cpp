#include "widgets/SeriesChart.h"

#include <algorithm>
#include <cmath>

namespace {

const char *const kPointsName = "SeriesPoints";

QColor BandColor(int index)
{
    return index % 2 == 0 ? QColor(225, 238, 252) : QColor(240, 246, 253);
}

// Height in pixels of `axis` (a vertical one) as last laid out, or as the plot's
// viewport suggests before the first layout.
double AxisPixels(const QCPAxis &axis)
{
    const int laidOut = axis.axisRect()->rect().height();
    if (laidOut > 20)
        return laidOut;
    return std::max(40, axis.parentPlot()->viewport().height() - 60);
}

// Pixels between m values `a` < `b` on the logarithmic `axis` over `range`.
double LogPixels(const QCPAxis &axis, const QCPRange &range, double a, double b)
{
    return AxisPixels(axis) * std::log10(b / a) / std::log10(range.upper / range.lower);
}

// Height a tick label of `axis` needs, with a little air.
double LabelPixels(const QCPAxis &axis)
{
    return QFontMetricsF(axis.tickLabelFont()).height() * 1.15;
}

// The m axis: labels at the finest of the usual steps of a logarithmic scale whose
// labels keep apart at the axis's present height (10, 20, 50 … when it is low;
// 10, 15, 20, 30, 50, 70 … over a short range), the other integers of each decade as
// minor ticks.
class TLogTicker final : public QCPAxisTicker
{
public:
    explicit TLogTicker(const QCPAxis &axis) : Axis(axis) {}

    void generate(const QCPRange &range, const QLocale &locale, QChar, int, QVector<double> &ticks,
                  QVector<double> *subTicks, QVector<QString> *tickLabels) override
    {
        static const std::vector<std::vector<double>> tiers = {
            {1.0},
            {1.0, 3.0},
            {1.0, 2.0, 5.0},
            {1.0, 2.0, 3.0, 5.0},
            {1.0, 1.5, 2.0, 3.0, 5.0, 7.0},
            {1.0, 1.5, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0}};
        ticks.clear();
        if (range.lower <= 0 || range.upper <= range.lower)
            return;
        const int e0 = int(std::floor(std::log10(range.lower)));
        const int e1 = int(std::ceil(std::log10(range.upper)));
        const auto valuesOf = [&](const std::vector<double> &factors) {
            QVector<double> out;
            for (int e = e0; e <= e1; ++e)
                for (double f : factors) {
                    const double v = f * std::pow(10.0, e);
                    if (v >= range.lower && v <= range.upper)
                        out.append(v);
                }
            return out;
        };
        // The steps' closest neighbours (1 → 1.5 …, also across a decade) must keep
        // apart by a label's height.
        const double need = LabelPixels(Axis);
        for (const std::vector<double> &tier : tiers) {
            double closest = tier.size() == 1 ? 10.0 : 10.0 / tier.back();
            for (std::size_t i = 1; i < tier.size(); ++i)
                closest = std::min(closest, tier[i] / tier[i - 1]);
            if (&tier != &tiers.front() && LogPixels(Axis, range, 1.0, closest) < need)
                break;
            ticks = valuesOf(tier);
        }
        if (tickLabels) {
            tickLabels->clear();
            for (double v : ticks)
                tickLabels->append(locale.toString(v, 'g', 6));
        }
        if (subTicks) {
            subTicks->clear();
            for (double v : valuesOf({1, 2, 3, 4, 5, 6, 7, 8, 9}))
                if (!ticks.contains(v))
                    subTicks->append(v);
        }
    }

private:
    const QCPAxis &Axis;
};

// The right-hand axis: the grade of each band beside it, where the band is high
// enough to hold the label (so no two labels touch and none lies over a point).
class TBandTicker final : public QCPAxisTicker
{
public:
    TBandTicker(const QCPAxis &axis, std::vector<TGradeBand> bands)
        : Axis(axis), Bands(std::move(bands))
    {}

    void generate(const QCPRange &range, const QLocale &, QChar, int, QVector<double> &ticks,
                  QVector<double> *subTicks, QVector<QString> *tickLabels) override
    {
        ticks.clear();
        if (subTicks)
            subTicks->clear();
        if (tickLabels)
            tickLabels->clear();
        if (range.lower <= 0 || range.upper <= range.lower)
            return;
        const double need = QFontMetricsF(Axis.tickLabelFont()).height();
        for (const TGradeBand &b : Bands) {
            const double lower = std::max(b.Lower, range.lower);
            const double upper = std::min(b.Upper, range.upper);
            if (b.Grade < 0 || upper <= lower || LogPixels(Axis, range, lower, upper) < need)
                continue;
            ticks.append(std::sqrt(lower * upper));
            if (tickLabels)
                tickLabels->append(QStringLiteral("W%1").arg(b.Grade));
        }
    }

private:
    const QCPAxis &Axis;
    std::vector<TGradeBand> Bands;
};

// The legend (the points and the mean) in a row of its own under the chart, where it
// covers nothing.
void PlaceLegendUnder(QCustomPlot &plot)
{
    if (plot.legend->layout() != plot.plotLayout()) {
        plot.axisRect()->insetLayout()->take(plot.legend);
        plot.plotLayout()->addElement(1, 0, plot.legend);
        plot.plotLayout()->setRowStretchFactor(1, 0.001);
        plot.legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
        plot.legend->setBorderPen(Qt::NoPen);
        plot.legend->setMargins(QMargins(4, 0, 4, 2));
    }
    plot.legend->setVisible(true);
}

// The tests along `x`, one integer tick each; m up `y`, logarithmic.
void SetUpAxes(QCPAxis &x, QCPAxis &y)
{
    x.setLabel(QStringLiteral("Испытание"));
    y.setLabel(QStringLiteral("m, с/см³"));
    y.setScaleType(QCPAxis::stLogarithmic);
    auto intTicker = QSharedPointer<QCPAxisTickerFixed>::create();
    intTicker->setTickStep(1.0);
    intTicker->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
    x.setTicker(intTicker);
    x.setNumberFormat(QStringLiteral("f"));
    x.setNumberPrecision(0);
    y.grid()->setSubGridVisible(true);
}

// The graph of the mean, without data yet; nullptr when the series has no mean.
QCPGraph *AddMeanGraph(QCustomPlot &plot, const TSeriesStats &stats)
{
    if (!HasSeriesValue(stats.Mean))
        return nullptr;
    QCPGraph *mean = plot.addGraph(plot.xAxis, plot.yAxis);
    mean->setName(QStringLiteral("среднее m"));
    mean->setSelectable(QCP::stNone);
    mean->setPen(QPen(QColor(200, 40, 40), 1.5, Qt::DashLine));
    return mean;
}

// The smallest and the largest m among the points.
struct TMRange
{
    bool Empty = true;
    double Lo = 0, Hi = 0;
};

// A point for each test with m; returns the range of their m.
TMRange AddPoints(QCustomPlot &plot, const std::vector<double> &m)
{
    QCPGraph *points = plot.addGraph(plot.xAxis, plot.yAxis);
    points->setObjectName(QString::fromLatin1(kPointsName));
    points->setName(QStringLiteral("испытание"));
    points->setLineStyle(QCPGraph::lsNone);
    points->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, QColor(20, 60, 160), 7));
    points->setSelectable(QCP::stSingleData);
    QVector<QCPGraphData> pts;
    pts.reserve(int(m.size()));
    TMRange range;
    for (std::size_t i = 0; i < m.size(); ++i) {
        const double v = m[i];
        if (!HasSeriesValue(v))
            continue;
        pts.append(QCPGraphData(double(i + 1), v));
        range.Lo = pts.size() == 1 ? v : std::min(range.Lo, v);
        range.Hi = pts.size() == 1 ? v : std::max(range.Hi, v);
    }
    range.Empty = pts.isEmpty();
    points->data()->set(pts, true);
    return range;
}

// Every test's place with room at either end; m with room over and under the points.
void SetRanges(QCPAxis &x, QCPAxis &y, std::size_t tests, const TMRange &m)
{
    const double n = double(std::max<std::size_t>(tests, 1));
    x.setRange(0.5, n + 0.5);
    if (m.Empty) {
        y.setRange(1, 100);
    } else {
        y.setRange(m.Lo / 1.6, m.Hi * 1.6);
    }
    y.setTicker(QSharedPointer<TLogTicker>::create(y));
}

// Grade bands behind everything, labelled on the right-hand axis.
void AddGradeBands(QCustomPlot &plot, const TSeriesChartData &data)
{
    QCPAxis *x = plot.xAxis;
    QCPAxis *bandAxis = plot.yAxis2;
    const QCPRange r = plot.yAxis->range();
    const std::vector<TGradeBand> bands =
        GradeBands(data.BandStuffIndex, data.BandCoeffs, r.lower, r.upper);
    bandAxis->setVisible(true);
    bandAxis->setScaleType(QCPAxis::stLogarithmic);
    bandAxis->setRange(r);
    bandAxis->setTicks(true);
    bandAxis->setTickLength(0, 0);
    bandAxis->setSubTickLength(0, 0);
    bandAxis->setTickLabels(true);
    bandAxis->setTickLabelColor(QColor(70, 90, 120));
    bandAxis->grid()->setVisible(false);
    bandAxis->setTicker(QSharedPointer<TBandTicker>::create(*bandAxis, bands));
    int i = 0;
    for (const TGradeBand &b : bands) {
        auto *rect = new QCPItemRect(&plot);
        rect->setLayer(QStringLiteral("background"));
        rect->setClipToAxisRect(true);
        rect->topLeft->setType(QCPItemPosition::ptPlotCoords);
        rect->bottomRight->setType(QCPItemPosition::ptPlotCoords);
        rect->topLeft->setCoords(x->range().lower, b.Upper);
        rect->bottomRight->setCoords(x->range().upper, b.Lower);
        rect->setPen(QPen(QColor(190, 205, 225), 0.5));
        rect->setBrush(BandColor(i++));
    }
}

// The mean across the whole chart, after the points in the legend.
void SetMeanLine(QCPGraph &mean, const QCPAxis &x, double value)
{
    mean.setData({x.range().lower, x.range().upper}, {value, value}, true);
    mean.removeFromLegend();
    mean.addToLegend();
}

} // namespace

void FillSeriesChart(QCustomPlot &plot, const TSeriesChartData &data)
{
    plot.clearPlottables();
    plot.clearItems();
    plot.setBackground(Qt::white);
    PlaceLegendUnder(plot);
    SetUpAxes(*plot.xAxis, *plot.yAxis);
    // The mean first, so that the points are drawn over it.
    QCPGraph *mean = AddMeanGraph(plot, data.Stats);
    const TMRange m = AddPoints(plot, data.M);
    SetRanges(*plot.xAxis, *plot.yAxis, data.M.size(), m);
    plot.yAxis2->setVisible(false);
    if (data.BandStuffIndex >= 0 && !m.Empty)
        AddGradeBands(plot, data);
    if (mean)
        SetMeanLine(*mean, *plot.xAxis, data.Stats.Mean);
}

QCPGraph *SeriesChartPoints(QCustomPlot &plot)
{
    for (int i = 0; i < plot.graphCount(); ++i)
        if (plot.graph(i)->objectName() == QLatin1String(kPointsName))
            return plot.graph(i);
    return nullptr;
}

int SeriesChartTestAt(QCustomPlot &plot, int dataIndex)
{
    QCPGraph *points = SeriesChartPoints(plot);
    if (!points || dataIndex < 0 || dataIndex >= points->dataCount())
        return -1;
    return int(std::lround(points->data()->at(dataIndex)->key)) - 1;
}

int SeriesChartTestNear(QCustomPlot &plot, const QPointF &pixel, double radius)
{
    QCPGraph *points = SeriesChartPoints(plot);
    if (!points || points->dataCount() == 0)
        return -1;
    int best = -1;
    double bestDistance = radius;
    for (int i = 0; i < points->dataCount(); ++i) {
        const auto p = points->data()->at(i);
        const QPointF at = points->coordsToPixels(p->key, p->value);
        const double d = std::hypot(at.x() - pixel.x(), at.y() - pixel.y());
        if (d <= bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return SeriesChartTestAt(plot, best);
}
