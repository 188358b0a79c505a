#pragma once

// Results the view tests show, and small readers of what the views display.

#include "app/views/StringGrid.h"
#include "measure/MsrResult.h"
#include "widgets/PressureChart.h"

#include <QStringList>

namespace viewstest {

// The worked example of the m computation: concrete, 601 samples at 10 per second
// rising 0.1 kPa a sample, atmosphere 100 kPa, factor 50 (m = 1.95, a = 0.513, W2).
inline TMsrResult ConcreteResult()
{
    TMsrResult r;
    r.MeasureDateTime = 45000.5;
    r.DataVersion = kMsrDataVersion;
    r.MeasureNumber = 7;
    r.SampleCount = 601;
    r.StuffIndex = 0;
    r.ObjectIndex = 2;
    r.SampleRate = 10;
    r.AtmPressureRaw = 100;
    r.ResistFactor = 50;
    r.Scale = 1.0;
    for (std::uint32_t i = 0; i < r.SampleCount; ++i)
        r.Samples.push_back(float(20.0 + 0.1 * i));
    return r;
}

// Another material with coefficients, an object outside the table, 3 per second,
// and a chamber that never leaves the atmospheric pressure: no m, a or grade.
inline TMsrResult FlatMaterialResult()
{
    TMsrResult r;
    r.MeasureDateTime = 45001.25;
    r.DataVersion = kMsrDataVersion;
    r.MeasureNumber = 8;
    r.SampleCount = 3001;
    r.StuffIndex = 2;
    r.ObjectIndex = 9;
    r.SampleRate = 3;
    r.AtmPressureRaw = 1013;
    r.ResistFactor = 50;
    r.Scale = 0.1;
    r.StuffCoeffs[0] = 1.5;
    r.StuffCoeffs[1] = -0.0123;
    r.Samples.assign(r.SampleCount, float(1013 * 0.1));
    return r;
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
