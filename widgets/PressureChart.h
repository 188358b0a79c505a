#pragma once

// The pressure curve of one result: absolute pressure in kPa against the time since
// the first sample. The configuration lives in free functions over a QCustomPlot so
// that the printed protocol draws its hidden chart exactly like the screen one;
// TPressureChart is the on-screen widget around such a plot.
//
// Keys of the series are seconds from the first sample (the time axis labels them as
// elapsed hours and minutes, never wrapping at 24 h); values are kPa.

#include "measure/MsrResult.h"
#include "widgets/FrameCache.h"

#include <QColor>
#include <QFrame>
#include <QPointer>

#include <qcustomplot.h>

#include <cstdint>
#include <vector>

class QLabel;

// Sampling period in whole milliseconds, 1000 div rate (3 per second gives 333), or 0
// when the rate is 0 and there is no time axis at all.
std::uint32_t SamplePeriodMs(std::uint32_t sampleRate);

// Time of sample `index` in seconds: index x period formed exactly, then rounded once.
// (The product is below 2^53, the period being at most 1000 ms, so it is exact as a
// double.) Inline: a long curve calls it for every point.
inline double SampleTimeSeconds(std::uint32_t index, std::uint32_t periodMs)
{
    return double(std::uint64_t(index) * periodMs) / 1000.0;
}

// Elapsed time labels "h:mm" (or "h:mm:ss") with a minimum tick step. When the user
// zooms below the minimum step the chart lowers it, and steps under one minute are
// always labelled with seconds.
class TElapsedTimeTicker : public QCPAxisTicker
{
public:
    enum class TFormat
    {
        HourMinute,       // "h:mm"
        HourMinuteSecond, // "h:mm:ss"
    };

    void SetFormat(TFormat format) { LabelFormat = format; }
    TFormat Format() const { return LabelFormat; }
    void SetMinimumStep(double seconds) { MinimumStepSeconds = seconds; }
    double MinimumStep() const { return MinimumStepSeconds; }
    // The axis whose length and label font decide how many labels fit.
    void SetAxis(QCPAxis *axis) { Axis = axis; }

    static QString FormatElapsed(double seconds, TFormat format);

protected:
    double getTickStep(const QCPRange &range) override;
    int getSubTickCount(double tickStep) override;
    QString getTickLabel(double tick, const QLocale &locale, QChar formatChar,
                         int precision) override;

private:
    TFormat LabelFormat = TFormat::HourMinuteSecond;
    double MinimumStepSeconds = 60.0;
    double LastStep = 60.0; // step of the ticks being labelled
    QPointer<QCPAxis> Axis;
};

// Labels every desired increment (0.5 kPa) where they fit; where they do not, the
// next readable multiple of it (1, 2, 5, 10 ...).
class TMinimumStepTicker : public QCPAxisTicker
{
public:
    void SetMinimumStep(double step) { MinimumStepValue = step; }
    double MinimumStep() const { return MinimumStepValue; }
    void SetAxis(QCPAxis *axis) { Axis = axis; }

protected:
    double getTickStep(const QCPRange &range) override;

private:
    double MinimumStepValue = 0.5;
    QPointer<QCPAxis> Axis;
};

// Room one tick label needs along `axis` in pixels: its extent (width of `widestLabel`
// on a horizontal axis, the font's height on a vertical one) plus the minimum label
// spacing of 20 % of that extent. 0 when the axis has no font yet.
double TickLabelRoom(const QCPAxis &axis, const QString &widestLabel);

// The axis's length in pixels as last laid out, 0 before the first layout.
int AxisPixels(const QCPAxis &axis);

// The first of `steps` (ascending) whose labels keep `room` pixels apart on an axis of
// `pixels` over `range`; with no layout yet (`pixels` 0), the first that gives at most
// about five ticks. 0 when none does.
double FittingTickStep(const QCPRange &range, int pixels, double room,
                       const std::vector<double> &steps);

// The chart always holds three line series; only the first is ever filled or shown.
constexpr int kPressureSeriesCount = 3;

// The appearance before any result is shown: three hidden series, "h:mm:ss" and
// "0.00" labels, dotted grid and frame, a blank title line over the plot (room for
// the "Pабс(t), кПа" caption), no legend. Numbers use the plot's locale (the
// user's decimal separator, no group separator), which this sets from QLocale().
// Each replot keeps a margin of 1 % of the plot's size around it. Run once on a
// fresh plot.
void SetupPressureChart(QCustomPlot &plot);

// The appearance of a shown result: "0.0" kPa labels with a 0.5 step, "h:mm" time
// labels with a one-minute step and the title "Время, ч:м", series 0 in
// `seriesColor` and shown, the other two hidden. Does not replot.
void ApplyQELGraphicAppearance(QCustomPlot &plot, const QColor &seriesColor);

// Removes every point of every series and empties both axis titles. Does not replot.
void ClearPressureGraphics(QCustomPlot &plot);

// Puts the samples of `result` into series 0 (replacing what it held): point i at
// i x (1000 div SampleRate) ms, value Samples[i]. A rate of 0 gives no points. Only
// samples the record really holds are used. Fits both axes to the data.
void FillPressureSeries(QCustomPlot &plot, const TMsrResult &result);

// Clear, fill and apply the shown-result appearance: what a row change does.
void LoadPressureChart(QCustomPlot &plot, const TMsrResult &result, const QColor &seriesColor);

// Fits both axes to the points of series 0, leaving 2 % free at each end; a flat
// curve (or a single sample) gets a range around its value (+-0.5 kPa, +-1 s) so that
// the line and a true scale show; an empty chart gets a default range. Returns the
// time range used.
QCPRange RescalePressureAxes(QCustomPlot &plot);

// Frame and grid lines: dotted on screen, solid on paper.
void SetPressureChartLineStyle(QCustomPlot &plot, Qt::PenStyle style);

// Lays the plot out for `size` pixels (viewport, the 1 % margins, the layout twice so
// that the ticks are chosen for the final axis lengths), for drawing with toPainter
// without a replot.
void LayOutPressureChart(QCustomPlot &plot, const QSize &size);

// The on-screen chart: a bevelled frame around the plot, with the small raised
// panel PabsPanel carrying "Pабс(t), кПа" over its top-left corner. The mouse wheel
// zooms and a drag pans the time axis within the data; a double click shows the
// whole curve again.
class TPressureChart : public QFrame
{
    Q_OBJECT

public:
    explicit TPressureChart(QWidget *parent = nullptr);

    QCustomPlot *Plot() const { return PlotWidget; }
    QFrame *PabsPanel() const { return Pabs; }

    // Clear, fill with `result`'s curve and apply the shown-result appearance.
    void ShowCurve(const TMsrResult &result, const QColor &seriesColor);
    void ShowQELGraphic(const QColor &seriesColor);
    void ClearGraphics();
    // Shows the whole curve again.
    void ResetZoom();

    // Time range of the whole curve, in seconds (with its 2 % margins).
    QCPRange FullTimeRange() const { return FullRange; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void TimeRangeChanged(const QCPRange &range);
    void Replot();

    QCustomPlot *PlotWidget = nullptr;
    QFrame *Pabs = nullptr;
    QLabel *PabsLabel = nullptr;
    QCPRange FullRange;
    bool Clamping = false;
    TFrameCache Frame;
};
