#pragma once

// Results the view tests show, and small readers of what the views display.

#include "app/views/StringGrid.h"
#include "measure/MsrResult.h"
#include "tests/support/SyntheticResults.h"
#include "widgets/PressureChart.h"

#include <QStringList>

namespace viewstest {

// The worked example of the m computation: concrete, 601 samples at 10 per second
// rising 0.1 kPa a sample, atmosphere 100 kPa, factor 50 (m = 1.95, a = 0.513, W2).
inline TMsrResult ConcreteResult()
{
    return TSyntheticResult(45000.5, 7)
        .Stuff(0)
        .Object(2)
        .Rate(10)
        .Atmosphere(100)
        .Factor(50)
        .Scale(1.0)
        .Samples(601, [](std::uint32_t i) { return 20.0 + 0.1 * i; });
}

// Another material with coefficients, an object outside the table, 3 per second,
// and a chamber that never leaves the atmospheric pressure: no m, a or grade.
inline TMsrResult FlatMaterialResult()
{
    return TSyntheticResult(45001.25, 8)
        .Stuff(2)
        .Object(9)
        .Rate(3)
        .Atmosphere(1013)
        .Factor(50)
        .Scale(0.1)
        .Coeffs(1.5, -0.0123)
        .Samples(3001, [](std::uint32_t) { return float(1013 * 0.1); });
}

// A sample rate of 0: no time axis at all.
inline TMsrResult ZeroRateResult()
{
    TMsrResult r = ConcreteResult();
    r.MeasureNumber = 9;
    r.SampleRate = 0;
    r.StuffIndex = 1;
    r.ObjectIndex = 7;
    r.SampleCount = 5;
    r.Samples.resize(5);
    return r;
}

// Column 1 of every row of both tables, parameters first.
inline QStringList ValueTexts(const TStringGrid &param, const TStringGrid &details)
{
    QStringList texts;
    for (int row = 0; row < param.RowCount(); ++row)
        texts << param.Cell(1, row);
    for (int row = 0; row < details.RowCount(); ++row)
        texts << details.Cell(1, row);
    return texts;
}

inline int PointCount(const TPressureChart &chart)
{
    return chart.Plot()->graph(0)->dataCount();
}

} // namespace viewstest
