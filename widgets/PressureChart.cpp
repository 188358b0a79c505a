#include "widgets/PressureChart.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Share of the plot left free at each end of an axis, so that the curve never
// touches the frame: the data spans 2 % .. 98 % of the axis.
constexpr double kAxisEndGap = 0.02;

// The narrowest time span the user can zoom to, in seconds.
constexpr double kMinimumZoomSpan = 2.0;

// Default view of an empty chart: one minute, one kPa.
const QCPRange kEmptyTimeRange(0.0, 60.0);
const QCPRange kEmptyPressureRange(0.0, 1.0);

// The data range with the free ends added. A flat range (all values equal, or a
// single point) is widened around its value first, so that the line lies inside the
// axis and the scale shows true values rather than a default.
QCPRange Padded(const QCPRange &range, double halfWidthWhenFlat)
{
    QCPRange data = range;
    if (!(data.size() > 1e-9 * std::max(1.0, std::fabs(data.center()))))
        data = QCPRange(data.center() - halfWidthWhenFlat, data.center() + halfWidthWhenFlat);
    const double gap = data.size() * kAxisEndGap / (1.0 - 2.0 * kAxisEndGap);
    return QCPRange(data.lower - gap, data.upper + gap);
}

bool IsFinite(const QCPRange &range)
{
    return std::isfinite(range.lower) && std::isfinite(range.upper) &&
           std::fabs(range.lower) < QCPRange::maxRange &&
           std::fabs(range.upper) < QCPRange::maxRange;
}

// A margin of 1 % of the chart's size on each side.
void ApplyChartMargins(QCustomPlot &plot)
{
    const QRect view = plot.viewport();
    const int dx = qRound(view.width() * 0.01);
    const int dy = qRound(view.height() * 0.01);
    plot.plotLayout()->setMargins(QMargins(dx, dy, dx, dy));
}

// The curve's points, kept from one curve to the next: a row change writes the new
// samples over the old points, so a long curve is not allocated, faulted in page by
// page and unmapped again on every row change.
class TPressurePoints : public QCPGraphDataContainer
{
public:
    QVector<QCPGraphData> &Storage()
    {
        mPreallocSize = 0;
        mPreallocIteration = 0;
        return mData;
    }

    // How many leading points already hold the times of a curve sampled every
    // `periodMs`: a curve of the same rate as the one before only writes its values.
    std::size_t KeysKeptFor(std::uint32_t periodMs) const
    {
        return periodMs == KeysPeriodMs ? std::min<std::size_t>(KeysCount, mData.size()) : 0;
    }
    void SetKeys(std::uint32_t periodMs, std::size_t count)
    {
        KeysPeriodMs = periodMs;
        KeysCount = count;
    }

private:
    std::uint32_t KeysPeriodMs = 0;
    std::size_t KeysCount = 0;
};

// Writes `count` samples as the points' values and widens [lowest, highest] to them,
// passing over NaN values as std::min and std::max do.
void WriteValues(QCPGraphData *point, const float *sample, std::uint32_t count, float &lowest,
                 float &highest)
{
    std::uint32_t i = 0;
#if defined(__SSE2__)
    // Four samples a step: one at a time, this pass was an eighth of a row change to a
    // 100,000-sample curve. minps(v, b) is v < b ? v : b and maxps(v, b) is
    // v > b ? v : b, so each lane's bound passes over a NaN sample exactly as
    // std::min(b, v) and std::max(b, v) do, and the four lanes' bounds give the same
    // extremes (of a 0 and a -0 either, which pad to the same axis range).
    if (count >= 4) {
        __m128 low = _mm_set1_ps(lowest);
        __m128 high = _mm_set1_ps(highest);
        i = count - count % 4;
        QCPGraphData *p = point;
        for (const float *s = sample, *end = sample + i; s != end; s += 4, p += 4) {
            const __m128 values = _mm_loadu_ps(s);
            low = _mm_min_ps(values, low);
            high = _mm_max_ps(values, high);
            const __m128d first = _mm_cvtps_pd(values);
            const __m128d second = _mm_cvtps_pd(_mm_movehl_ps(values, values));
            _mm_storel_pd(&p[0].value, first);
            _mm_storeh_pd(&p[1].value, first);
            _mm_storel_pd(&p[2].value, second);
            _mm_storeh_pd(&p[3].value, second);
        }
        alignas(16) float lows[4];
        alignas(16) float highs[4];
        _mm_store_ps(lows, low);
        _mm_store_ps(highs, high);
        for (int lane = 0; lane < 4; ++lane) {
            lowest = std::min(lowest, lows[lane]);
            highest = std::max(highest, highs[lane]);
        }
    }
#endif
    for (; i < count; ++i) {
        const float value = sample[i];
        point[i].value = value;
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
    }
}

// Which container of a chart's first graph is its TPressurePoints (set up by
// SetupPressureChart): the container itself has no type information to ask.
const char *const kPressurePointsProperty = "qelPressurePoints";

TPressurePoints *PressurePoints(QCustomPlot &plot)
{
    if (plot.graphCount() == 0)
        return nullptr;
    QCPGraphDataContainer *data = plot.graph(0)->data().data();
    const auto installed = plot.property(kPressurePointsProperty).value<quintptr>();
    return installed == reinterpret_cast<quintptr>(data) ? static_cast<TPressurePoints *>(data)
                                                         : nullptr;
}

QPen FramePen(Qt::PenStyle style)
{
    return QPen(QColor(128, 128, 128), 0, style);
}

QPen GridPen(Qt::PenStyle style)
{
    return QPen(QColor(160, 160, 160), 0, style);
}

TElapsedTimeTicker *TimeTicker(QCustomPlot &plot)
{
    return dynamic_cast<TElapsedTimeTicker *>(plot.xAxis->ticker().data());
}

TMinimumStepTicker *PressureTicker(QCustomPlot &plot)
{
    return dynamic_cast<TMinimumStepTicker *>(plot.yAxis->ticker().data());
}

// A plot that is not replotted while it has no size: a widget laid out at 0 x 0 (in a
// window not shown yet) would draw into paint buffers of no size, which fails.
class TPressurePlot final : public QCustomPlot
{
public:
    using QCustomPlot::QCustomPlot;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        if (event->size().isEmpty()) {
            setViewport(rect());
            return;
        }
        QCustomPlot::resizeEvent(event);
    }
};

} // namespace

std::uint32_t SamplePeriodMs(std::uint32_t sampleRate)
{
    return sampleRate == 0 ? 0 : 1000u / sampleRate;
}

// --- TElapsedTimeTicker

QString TElapsedTimeTicker::FormatElapsed(double seconds, TFormat format)
{
    const double rounded = std::round(seconds);
    const bool negative = rounded < 0;
    const auto total = static_cast<long long>(std::fabs(rounded));
    const long long hours = total / 3600;
    const long long minutes = total % 3600 / 60;
    const long long secs = total % 60;
    QString text = QStringLiteral("%1%2:%3")
                       .arg(negative ? QStringLiteral("-") : QString())
                       .arg(hours)
                       .arg(minutes, 2, 10, QLatin1Char('0'));
    if (format == TFormat::HourMinuteSecond)
        text += QStringLiteral(":%1").arg(secs, 2, 10, QLatin1Char('0'));
    return text;
}

double TickLabelRoom(const QCPAxis &axis, const QString &widestLabel)
{
    const QFontMetricsF metrics(axis.tickLabelFont());
    const double extent = axis.orientation() == Qt::Horizontal
                              ? metrics.horizontalAdvance(widestLabel)
                              : metrics.height();
    return extent * 1.2; // minimum label spacing: 20 % of the label's size
}

int AxisPixels(const QCPAxis &axis)
{
    const QRect rect = axis.axisRect() ? axis.axisRect()->rect() : QRect();
    const int pixels = axis.orientation() == Qt::Horizontal ? rect.width() : rect.height();
    return pixels > 1 ? pixels : 0;
}

double FittingTickStep(const QCPRange &range, int pixels, double room,
                       const std::vector<double> &steps)
{
    const double span = range.size();
    if (!(span > 0))
        return steps.empty() ? 0.0 : steps.front();
    for (double step : steps) {
        const bool fits = pixels > 0 ? step / span * pixels >= room : span / step <= 5.0 + 1e-9;
        if (fits)
            return step;
    }
    return 0.0;
}

double TElapsedTimeTicker::getTickStep(const QCPRange &range)
{
    // Steps a reader takes in at a glance: whole seconds, minutes and hours, never
    // below the desired increment.
    static constexpr double kSteps[] = {1,    2,    5,     10,    15,    20,   30,
                                        60,   120,  300,   600,   900,   1200, 1800,
                                        3600, 7200, 10800, 21600, 43200, 86400};
    std::vector<double> steps;
    for (double candidate : kSteps)
        if (candidate >= MinimumStepSeconds - 1e-9)
            steps.push_back(candidate);
    if (steps.empty())
        steps.push_back(MinimumStepSeconds);

    double step = 0.0;
    if (Axis) {
        // The widest label: the end of the range farther from zero, in the format of
        // the step (the free end before the first sample has no label).
        const TFormat format = steps.front() < 60.0 ? TFormat::HourMinuteSecond : LabelFormat;
        const double widest = std::max(std::fabs(range.lower), std::fabs(range.upper));
        const double room = TickLabelRoom(*Axis, FormatElapsed(widest, format));
        step = FittingTickStep(range, AxisPixels(*Axis), room, steps);
    } else {
        step = FittingTickStep(range, 0, 0.0, steps);
    }
    if (step == 0.0) // longer than days: whole days in a readable multiple
        step = 86400.0 * cleanMantissa(range.size() / (mTickCount + 1e-10) / 86400.0);
    LastStep = std::max(step, MinimumStepSeconds);
    return LastStep;
}

int TElapsedTimeTicker::getSubTickCount(double)
{
    return 0;
}

QString TElapsedTimeTicker::getTickLabel(double tick, const QLocale &, QChar, int)
{
    const TFormat format = LastStep < 60.0 ? TFormat::HourMinuteSecond : LabelFormat;
    return FormatElapsed(tick, format);
}

// --- TMinimumStepTicker

double TMinimumStepTicker::getTickStep(const QCPRange &range)
{
    if (!(MinimumStepValue > 0))
        return QCPAxisTicker::getTickStep(range);
    // The increment, then readable multiples of ten of 1, 2 and 5 above it.
    std::vector<double> steps{MinimumStepValue};
    for (double decade = std::pow(10.0, std::floor(std::log10(MinimumStepValue)));
         steps.size() < 64; decade *= 10.0)
        for (double m : {1.0, 2.0, 5.0})
            if (m * decade > MinimumStepValue * (1 + 1e-9))
                steps.push_back(m * decade);
    const double room = Axis ? TickLabelRoom(*Axis, QString()) : 0.0;
    const double step = FittingTickStep(range, Axis ? AxisPixels(*Axis) : 0, room, steps);
    return step > 0 ? step : std::max(QCPAxisTicker::getTickStep(range), MinimumStepValue);
}

// --- configuration

void SetupPressureChart(QCustomPlot &plot)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    plot.setLocale(locale);

    // A margin of 1 % of the chart's size on each side, kept as the chart resizes.
    plot.plotLayout()->setAutoMargins(QCP::msNone);
    QObject::connect(&plot, &QCustomPlot::beforeReplot, &plot,
                     [&plot] { ApplyChartMargins(plot); });

    plot.setBackground(QApplication::palette().color(QPalette::Window));
    plot.axisRect()->setBackground(Qt::white);
    plot.legend->setVisible(false);

    // A blank title line keeps a strip free above the plot for the pressure caption.
    plot.plotLayout()->insertRow(0);
    auto *title = new QCPTextElement(&plot, QStringLiteral(" "));
    title->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter);
    plot.plotLayout()->addElement(0, 0, title);

    auto timeTicker = QSharedPointer<TElapsedTimeTicker>::create();
    timeTicker->SetFormat(TElapsedTimeTicker::TFormat::HourMinuteSecond);
    timeTicker->SetMinimumStep(60.0);
    timeTicker->SetAxis(plot.xAxis);
    plot.xAxis->setTicker(timeTicker);

    auto pressureTicker = QSharedPointer<TMinimumStepTicker>::create();
    pressureTicker->SetMinimumStep(0.5);
    pressureTicker->SetAxis(plot.yAxis);
    plot.yAxis->setTicker(pressureTicker);
    plot.yAxis->setNumberFormat(QStringLiteral("f"));
    plot.yAxis->setNumberPrecision(2);

    for (QCPAxis *axis : {plot.xAxis, plot.yAxis}) {
        axis->setBasePen(QPen(Qt::black, 1));
        axis->setTickLabels(true);
        axis->setSubTicks(false);
        axis->setLabel(QString());
        axis->grid()->setVisible(true);
    }
    // The top and right axes only draw the frame around the plot.
    for (QCPAxis *axis : {plot.xAxis2, plot.yAxis2}) {
        axis->setVisible(true);
        axis->setTicks(false);
        axis->setTickLabels(false);
    }
    SetPressureChartLineStyle(plot, Qt::DotLine);

    plot.clearGraphs();
    for (int i = 0; i < kPressureSeriesCount; ++i) {
        QCPGraph *graph = plot.addGraph(plot.xAxis, plot.yAxis);
        graph->setLineStyle(QCPGraph::lsLine);
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
        graph->setAdaptiveSampling(true);
        graph->setVisible(false);
    }
    auto points = QSharedPointer<TPressurePoints>::create();
    plot.setProperty(kPressurePointsProperty, reinterpret_cast<quintptr>(points.data()));
    plot.graph(0)->setData(points);
    RescalePressureAxes(plot);
}

void SetPressureChartLineStyle(QCustomPlot &plot, Qt::PenStyle style)
{
    for (QCPAxis *axis : {plot.xAxis2, plot.yAxis2})
        axis->setBasePen(FramePen(style));
    for (QCPAxis *axis : {plot.xAxis, plot.yAxis})
        axis->grid()->setPen(GridPen(style));
}

void LayOutPressureChart(QCustomPlot &plot, const QSize &size)
{
    plot.setViewport(QRect(QPoint(0, 0), size));
    ApplyChartMargins(plot);
    // The ticks are chosen while laying out, from the axis lengths of the layout
    // before: the second pass sees the final ones.
    for (int pass = 0; pass < 2; ++pass)
        for (auto phase : {QCPLayoutElement::upPreparation, QCPLayoutElement::upMargins,
                           QCPLayoutElement::upLayout})
            plot.plotLayout()->update(phase);
}

void ApplyQELGraphicAppearance(QCustomPlot &plot, const QColor &seriesColor)
{
    plot.yAxis->setNumberFormat(QStringLiteral("f"));
    plot.yAxis->setNumberPrecision(1);
    if (TMinimumStepTicker *ticker = PressureTicker(plot))
        ticker->SetMinimumStep(0.5);

    plot.xAxis->setLabelFont(QApplication::font());
    plot.xAxis->setLabel(QStringLiteral("Время, ч:м"));
    if (TElapsedTimeTicker *ticker = TimeTicker(plot)) {
        ticker->SetFormat(TElapsedTimeTicker::TFormat::HourMinute);
        ticker->SetMinimumStep(60.0);
    }

    for (int i = 0; i < plot.graphCount(); ++i)
        plot.graph(i)->setVisible(i == 0);
    if (plot.graphCount() > 0)
        plot.graph(0)->setPen(QPen(seriesColor, 1));
}

namespace {

// Empties series `first` and after and both axis titles.
void ClearPressureGraphsFrom(QCustomPlot &plot, int first)
{
    for (int i = first; i < plot.graphCount(); ++i)
        plot.graph(i)->data()->clear();
    plot.xAxis->setLabel(QString());
    plot.yAxis->setLabel(QString());
}

// Sets both axes around the data's time and pressure ranges (none for an empty chart).
QCPRange FitPressureAxes(QCustomPlot &plot, const std::optional<QCPRange> &dataKeys,
                         const std::optional<QCPRange> &dataValues)
{
    QCPRange keys = kEmptyTimeRange;
    QCPRange values = kEmptyPressureRange;
    if (dataKeys && IsFinite(*dataKeys))
        keys = Padded(*dataKeys, 1.0);
    if (dataValues && IsFinite(*dataValues))
        values = Padded(*dataValues, 0.5);
    plot.xAxis->setRange(keys);
    plot.yAxis->setRange(values);
    plot.xAxis2->setRange(keys);
    plot.yAxis2->setRange(values);
    return keys;
}

} // namespace

void ClearPressureGraphics(QCustomPlot &plot)
{
    ClearPressureGraphsFrom(plot, 0);
}

void FillPressureSeries(QCustomPlot &plot, const TMsrResult &result)
{
    if (plot.graphCount() == 0)
        return;
    const std::uint32_t periodMs = SamplePeriodMs(result.SampleRate);
    const auto count = result.SampleRate == 0 ? 0u
                                              : static_cast<std::uint32_t>(std::min<std::size_t>(
                                                    result.SampleCount, result.Samples.size()));
    // The pressure range is found while the points are written, not in a second pass
    // over them; like the chart's own search it passes over NaN values.
    float lowest = std::numeric_limits<float>::infinity();
    float highest = -std::numeric_limits<float>::infinity();
    auto fill = [&](QVector<QCPGraphData> &points, std::size_t keysKept) {
        // Resizing keeps the capacity of the curve before (and a curve as long as the
        // last one is not even initialised again); the keys are in order already, so
        // there is no sort pass over a long result.
        points.resize(static_cast<qsizetype>(count));
        QCPGraphData *point = points.data();
        // The keys the points do not hold yet (none for a curve of the rate and length
        // of the one before), then every value.
        const auto kept = static_cast<std::uint32_t>(std::min<std::size_t>(keysKept, count));
        for (std::uint32_t i = kept; i < count; ++i)
            point[i].key = SampleTimeSeconds(i, periodMs);
        WriteValues(point, result.Samples.data(), count, lowest, highest);
    };
    if (TPressurePoints *kept = PressurePoints(plot)) {
        fill(kept->Storage(), kept->KeysKeptFor(periodMs));
        kept->SetKeys(periodMs, count);
    } else {
        QVector<QCPGraphData> points;
        fill(points, 0);
        plot.graph(0)->data()->set(points, true);
    }
    std::optional<QCPRange> keys;
    std::optional<QCPRange> values;
    if (count > 0)
        keys = QCPRange(0.0, SampleTimeSeconds(count - 1, periodMs));
    if (lowest <= highest)
        values = QCPRange(lowest, highest);
    FitPressureAxes(plot, keys, values);
}

void LoadPressureChart(QCustomPlot &plot, const TMsrResult &result, const QColor &seriesColor)
{
    ClearPressureGraphsFrom(plot, 1); // series 0 is written over
    FillPressureSeries(plot, result);
    ApplyQELGraphicAppearance(plot, seriesColor);
}

QCPRange RescalePressureAxes(QCustomPlot &plot)
{
    std::optional<QCPRange> keys;
    std::optional<QCPRange> values;
    if (plot.graphCount() > 0 && !plot.graph(0)->data()->isEmpty()) {
        bool found = false;
        const QCPRange dataKeys = plot.graph(0)->getKeyRange(found);
        if (found)
            keys = dataKeys;
        const QCPRange dataValues = plot.graph(0)->getValueRange(found);
        if (found)
            values = dataValues;
    }
    return FitPressureAxes(plot, keys, values);
}

// --- TPressureChart

TPressureChart::TPressureChart(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("PressureChart"));
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PlotWidget = new TPressurePlot(this);
    PlotWidget->setObjectName(QStringLiteral("PressurePlot"));
    layout->addWidget(PlotWidget);
    SetupPressureChart(*PlotWidget);
    FullRange = PlotWidget->xAxis->range();

    PlotWidget->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    QCPAxisRect *rect = PlotWidget->axisRect();
    rect->setRangeDrag(Qt::Horizontal);
    rect->setRangeZoom(Qt::Horizontal);
    rect->setRangeDragAxes(PlotWidget->xAxis, nullptr);
    rect->setRangeZoomAxes(PlotWidget->xAxis, nullptr);
    connect(PlotWidget->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
            &TPressureChart::TimeRangeChanged);
    connect(PlotWidget, &QCustomPlot::mouseDoubleClick, this, [this] { ResetZoom(); });

    // The pressure axis has no title of its own: this caption sits over the chart's
    // top-left corner, in the strip the blank title line keeps free.
    Pabs = new QFrame(PlotWidget);
    Pabs->setObjectName(QStringLiteral("PabsPanel"));
    Pabs->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Pabs->setLineWidth(1);
    Pabs->setAutoFillBackground(true);
    PabsLabel = new QLabel(QStringLiteral("Pабс(t), кПа"), Pabs);
    PabsLabel->setObjectName(QStringLiteral("PabsLabel"));
    PabsLabel->move(4, 4);
    PabsLabel->adjustSize();
    // 73 x 20 at 96 dpi with the Windows version's font; grow when the local font is wider.
    Pabs->setGeometry(2, 2, std::max(73, PabsLabel->width() + 8),
                      std::max(20, PabsLabel->height() + 6));
}

void TPressureChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    Frame.Paint(painter, *this, [this](QPainter *p) { drawFrame(p); });
}

void TPressureChart::ShowCurve(const TMsrResult &result, const QColor &seriesColor)
{
    Clamping = true;                         // the new curve sets the limits of zooming
    ClearPressureGraphsFrom(*PlotWidget, 1); // series 0 is written over
    FillPressureSeries(*PlotWidget, result);
    Clamping = false;
    FullRange = PlotWidget->xAxis->range();
    ShowQELGraphic(seriesColor);
}

void TPressureChart::ShowQELGraphic(const QColor &seriesColor)
{
    ApplyQELGraphicAppearance(*PlotWidget, seriesColor);
    TimeRangeChanged(PlotWidget->xAxis->range()); // keeps the finer steps of a zoomed view
    Replot();
}

void TPressureChart::ClearGraphics()
{
    Clamping = true;
    ClearPressureGraphics(*PlotWidget);
    FullRange = RescalePressureAxes(*PlotWidget);
    Clamping = false;
    TimeRangeChanged(FullRange);
    Replot();
}

void TPressureChart::ResetZoom()
{
    PlotWidget->xAxis->setRange(FullRange);
    Replot();
}

void TPressureChart::TimeRangeChanged(const QCPRange &range)
{
    if (Clamping)
        return;
    // Zoom and pan stay within the curve, never narrower than a couple of seconds.
    QCPRange clamped = range;
    const double span =
        std::clamp(range.size(), std::min(kMinimumZoomSpan, FullRange.size()), FullRange.size());
    if (span != range.size()) {
        const double centre = range.center();
        clamped = QCPRange(centre - span / 2, centre + span / 2);
    }
    if (clamped.lower < FullRange.lower)
        clamped = QCPRange(FullRange.lower, FullRange.lower + span);
    if (clamped.upper > FullRange.upper)
        clamped = QCPRange(FullRange.upper - span, FullRange.upper);
    if (clamped != range) {
        Clamping = true;
        PlotWidget->xAxis->setRange(clamped);
        Clamping = false;
    }
    PlotWidget->xAxis2->setRange(clamped);

    // A zoomed view may label seconds; the whole curve keeps the one-minute step.
    const bool zoomed = clamped.size() < FullRange.size() * 0.999;
    if (TElapsedTimeTicker *ticker = TimeTicker(*PlotWidget))
        ticker->SetMinimumStep(zoomed ? 1.0 : 60.0);
}

void TPressureChart::Replot()
{
    // A plot without a size has no paint buffer to draw into; its first resize
    // replots it.
    if (PlotWidget->width() <= 0 || PlotWidget->height() <= 0)
        return;
    PlotWidget->replot(QCustomPlot::rpQueuedReplot);
}
