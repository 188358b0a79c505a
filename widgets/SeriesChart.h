#pragma once

// The chart of a series: m of each test in list order as points, on a logarithmic m
// axis, a dashed line at the mean (named in a legend under the chart), and the grade
// bands of the series' material as light horizontal bands, their grades on the
// right-hand axis. The same function fills the window's
// chart and the protocol's hidden one.

#include "measure/SeriesStats.h"

#include <qcustomplot.h>

#include <vector>

struct TSeriesChartData
{
    // m of each test (NaN where there is none: no point is drawn there).
    std::vector<double> M;
    TSeriesStats Stats;
    // The material whose bands are drawn; -1: none (the series has no one rule).
    std::int32_t BandStuffIndex = -1;
    double BandCoeffs[2] = {0, 0};
};

// Fills `plot` (cleared first). Keys are the test's place in the series from 1.
void FillSeriesChart(QCustomPlot &plot, const TSeriesChartData &data);

// The graph holding the points (its data index i is the test with key i + 1 among the
// tests with m; use SeriesChartTestAt to map back).
QCPGraph *SeriesChartPoints(QCustomPlot &plot);
// The place in the series (0-based) of the point with data index `dataIndex`, or -1.
int SeriesChartTestAt(QCustomPlot &plot, int dataIndex);
// The place in the series of the point nearest `pixel` within `radius` pixels, or -1.
int SeriesChartTestNear(QCustomPlot &plot, const QPointF &pixel, double radius = 8.0);
