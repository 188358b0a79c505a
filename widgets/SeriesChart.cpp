#include "widgets/SeriesChart.h"

#include <cmath>

namespace {

const char *const kPointsName = "SeriesPoints";

QColor BandColor(int index)
{
    return index % 2 == 0 ? QColor(225, 238, 252) : QColor(240, 246, 253);
}

} // namespace

void FillSeriesChart(QCustomPlot &plot, const TSeriesChartData &data)
{
    plot.clearPlottables();
    plot.clearItems();
    plot.setBackground(Qt::white);
    plot.legend->setVisible(false);

    QCPAxis *x = plot.xAxis;
    QCPAxis *y = plot.yAxis;
    x->setLabel(QStringLiteral("Испытание"));
    y->setLabel(QStringLiteral("m, с/см³"));
    y->setScaleType(QCPAxis::stLogarithmic);
    auto intTicker = QSharedPointer<QCPAxisTickerFixed>::create();
    intTicker->setTickStep(1.0);
    intTicker->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
    x->setTicker(intTicker);
    x->setNumberFormat(QStringLiteral("f"));
    x->setNumberPrecision(0);
    y->grid()->setSubGridVisible(true);

    QCPGraph *points = plot.addGraph(x, y);
    points->setName(QString::fromLatin1(kPointsName));
    points->setLineStyle(QCPGraph::lsNone);
    points->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, QColor(20, 60, 160), 7));
    points->setSelectable(QCP::stSingleData);
    QVector<QCPGraphData> pts;
    pts.reserve(int(data.M.size()));
    double lo = 0, hi = 0;
    for (std::size_t i = 0; i < data.M.size(); ++i) {
        const double m = data.M[i];
        if (!HasSeriesValue(m))
            continue;
        pts.append(QCPGraphData(double(i + 1), m));
        lo = pts.size() == 1 ? m : std::min(lo, m);
        hi = pts.size() == 1 ? m : std::max(hi, m);
    }
    points->data()->set(pts, true);

    const double n = double(std::max<std::size_t>(data.M.size(), 1));
    x->setRange(0.5, n + 0.5);
    if (pts.isEmpty()) {
        y->setRange(1, 100);
    } else {
        y->setRange(lo / 1.6, hi * 1.6);
    }
    // Labels at 1, 2, 5 times the powers of ten within the range.
    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    const QCPRange yr = y->range();
    for (int e = int(std::floor(std::log10(yr.lower))); e <= int(std::ceil(std::log10(yr.upper)));
         ++e)
        for (double f : {1.0, 2.0, 5.0}) {
            const double v = f * std::pow(10.0, e);
            if (v >= yr.lower && v <= yr.upper)
                ticker->addTick(v, QLocale().toString(v, 'g', 6));
        }
    y->setTicker(ticker);

    // Grade bands behind everything, labelled at the right edge.
    if (data.BandStuffIndex >= 0 && !pts.isEmpty()) {
        const QCPRange r = y->range();
        const std::vector<TGradeBand> bands =
            GradeBands(data.BandStuffIndex, data.BandCoeffs, r.lower, r.upper);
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
            if (b.Grade < 0)
                continue;
            auto *label = new QCPItemText(&plot);
            label->setClipToAxisRect(true);
            label->position->setTypeX(QCPItemPosition::ptAxisRectRatio);
            label->position->setTypeY(QCPItemPosition::ptPlotCoords);
            label->position->setCoords(0.995, std::sqrt(b.Lower * b.Upper));
            label->setPositionAlignment(Qt::AlignRight | Qt::AlignVCenter);
            label->setText(QStringLiteral("W%1").arg(b.Grade));
            label->setColor(QColor(70, 90, 120));
        }
    }

    if (HasSeriesValue(data.Stats.Mean)) {
        auto *mean = new QCPItemStraightLine(&plot);
        mean->point1->setCoords(0, data.Stats.Mean);
        mean->point2->setCoords(1, data.Stats.Mean);
        mean->setPen(QPen(QColor(200, 40, 40), 1.5, Qt::DashLine));
        auto *label = new QCPItemText(&plot);
        label->position->setTypeX(QCPItemPosition::ptAxisRectRatio);
        label->position->setTypeY(QCPItemPosition::ptPlotCoords);
        label->position->setCoords(0.01, data.Stats.Mean);
        label->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
        label->setText(QStringLiteral("среднее"));
        label->setColor(QColor(200, 40, 40));
    }
}

QCPGraph *SeriesChartPoints(QCustomPlot &plot)
{
    for (int i = 0; i < plot.graphCount(); ++i)
        if (plot.graph(i)->name() == QLatin1String(kPointsName))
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
