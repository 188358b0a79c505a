/*
 * Turns measurement results into prepared report pages and draws them on paged devices, PDF files
 * and JPEG pictures. BuildPage takes the field texts from GetReportFields and the curve from the
 * one hidden chart, shortens it with ThinCurve and then SimplifyCurve, and clears the chart's data
 * again. DrawPage loads that short curve back into the same chart, scales the chart into the
 * template's chart rectangle, and then draws the template's lines and text boxes over it.
 * PrepareReport and SaveProjectReportPdf walk the result rows under TReportCursorGuard and call
 * MainReportManualBuild once per page. Since building and drawing both refill the shared chart,
 * each step leaves the chart holding only its own page's data.
 */
#include "output/ReportUnit.h"

#include "measure/ValueFormat.h"
#include "output/OutputTexts.h"
#include "output/ReportDocument.h"
#include "output/ReportTemplate.h"
#include "project/FieldDisplay.h"
#include "project/MainDataModuleUnit.h"
#include "widgets/PressureChart.h"

#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QPagedPaintDevice>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

QString fromUtf8(const std::string &text)
{
    // Uses the string's byte count, so the conversion does not stop at an embedded NUL.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The template's chart rectangle in layout pixels at kReportChartDpi. For example, a 254 mm wide
// rectangle gives 254 / 25.4 * 96 = 960 pixels.
QSize chartLayoutSize()
{
    const QRectF &rect = MainReportTemplate().ChartRect;
    return QSize(qRound(rect.width() / 25.4 * kReportChartDpi),
                 qRound(rect.height() / 25.4 * kReportChartDpi));
}

// QCustomPlot lays its texts out with screen metrics and draws them through the
// painter's scaling: point-sized fonts would come out at the printer's resolution
// on top of that. Pixel sizes of the layout resolution keep both in step.
QFont layoutFont(QFont font)
{
    // Only point-sized fonts are converted, so a font already in pixels is left as it is and
    // repeated calls change nothing. A font with no size gets 9 points, and 9 pt gives 9 * 96 / 72
    // = 12 px, never less than 1.
    if (font.pixelSize() <= 0) {
        const qreal points = font.pointSizeF() > 0 ? font.pointSizeF() : 9.0;
        font.setPixelSize(std::max(1, qRound(points * kReportChartDpi / 72.0)));
    }
    // Keeps glyphs from being fitted to the layout's pixel grid, which the painter later scales up
    // to the printer's resolution.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Converts the tick label and title fonts of every axis of the main axis rect, and the font of
// each text element placed directly in the top layout.
void useLayoutFonts(QCustomPlot &plot)
{
    for (QCPAxis *axis : plot.axisRect()->axes()) {
        axis->setTickLabelFont(layoutFont(axis->tickLabelFont()));
        axis->setLabelFont(layoutFont(axis->labelFont()));
    }
    for (int i = 0; i < plot.plotLayout()->elementCount(); ++i)
        if (auto *text = qobject_cast<QCPTextElement *>(plot.plotLayout()->elementAt(i)))
            text->setFont(layoutFont(text->font()));
}

} // namespace

QString GetBeginRegStr(TDateTime when, const QString &timeSeparator)
{
    // The same prefix as BuildUnreadablePage writes, so a page with an unreadable date still reads
    // "начало  ?".
    const QString prefix = QStringLiteral("начало  ");
    // Beyond a few thousand years the value is no date any more.
    if (!std::isfinite(when) || std::fabs(when) > 3.0e6)
        return prefix + QStringLiteral("?");
    const QDateTime begin = DateTimeToQDateTime(when);
    // Hours and minutes are padded to two digits, so 9:05 with ":" becomes "09:05".
    return prefix + begin.date().toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral("  ") +
           QStringLiteral("%1%2%3")
               .arg(begin.time().hour(), 2, 10, QLatin1Char('0'))
               .arg(timeSeparator)
               .arg(begin.time().minute(), 2, 10, QLatin1Char('0'));
}

// Keys are the ReportField names that the template's text boxes look up in DrawPage; a box whose
// name has no entry draws nothing.
QHash<QString, QString> GetReportFields(const TMsrResult &result, const TMsrParams &params,
                                        const QLocale &locale)
{
    // The locale's decimal point is passed to every number formatter, so the page agrees with the
    // chart's scale.
    const std::string decimal = locale.decimalPoint().toStdString();
    const QString timeSeparator = LocaleTimeSeparator(locale);
    QHash<QString, QString> f;
    f.insert(ReportField::BeginReg, GetBeginRegStr(result.MeasureDateTime, timeSeparator));
    // The plain name: the protocol leaves out the calibration coefficients.
    f.insert(ReportField::StuffName, fromUtf8(GetStuffName(result.StuffIndex)));
    f.insert(ReportField::ObjectName, fromUtf8(GetObjectName(result.ObjectIndex)));
    f.insert(ReportField::Duration,
             fromUtf8(GetResultDurationStr(result.SampleCount, result.SampleRate,
                                           timeSeparator.toStdString())));
    f.insert(ReportField::Period, fromUtf8(GetPeriodStr(result.SampleRate)));
    f.insert(ReportField::AtmPressure,
             fromUtf8(GetAtmPressureStr(CalcAtmPressure(result), decimal)));
    f.insert(ReportField::M, fromUtf8(GetAirPenetratResistStr(params.AirPenetratResist, decimal)));
    f.insert(ReportField::A, fromUtf8(GetAirPermeabilityStr(params.AirPermeability, decimal)));
    f.insert(ReportField::W, fromUtf8(GetWaterResistGradeStr(params.WaterResistGrade)));
    return f;
}

QVector<QCPGraphData> ThinCurve(const QVector<QCPGraphData> &curve, int columns, double flatSpan)
{
    // At least one column, so the division below and columns - 1 stay valid.
    columns = std::max(columns, 1);
    const qsizetype n = curve.size();
    // Short curves come back unchanged. With 960 columns, up to 1922 points are kept as they are.
    if (n <= 2 * qsizetype(columns) + 2)
        return curve;
    const double first = curve.front().key;
    const double span = curve.back().key - first;
    // A zero, negative or NaN key span cannot be split into columns.
    if (!(span > 0))
        return curve;

    QVector<QCPGraphData> thinned;
    thinned.reserve(2 * columns + 2);
    thinned.append(curve.front());
    qsizetype i = 1;
    const qsizetype last = n - 1;
    while (i < last) {
        // The column of point i, clamped so that a key equal to the last key falls in the last
        // column. For example, with 4 columns and a span of 10, key 7.5 gives floor(3.0) = 3.
        const int column =
            std::min(columns - 1, int(std::floor((curve[i].key - first) / span * columns)));
        qsizetype low = i, high = i;
        qsizetype j = i + 1;
        // Grows the run while the points stay in the same column, and tracks the lowest and
        // highest of them. It stops before the last point, which is appended on its own after the
        // loop.
        for (; j < last; ++j) {
            if (std::min(columns - 1, int(std::floor((curve[j].key - first) / span * columns))) !=
                column)
                break;
            if (curve[j].value < curve[low].value)
                low = j;
            if (curve[j].value > curve[high].value)
                high = j;
        }
        // A flat column adds only its first point, one point instead of two.
        if (curve[high].value - curve[low].value <= flatSpan) {
            thinned.append(curve[i]);
        } else {
            // Low and high are added in key order, so the polyline never runs backwards.
            thinned.append(curve[std::min(low, high)]);
            thinned.append(curve[std::max(low, high)]);
        }
        // j is the first point of the next column, or the last point of the curve.
        i = j;
    }
    thinned.append(curve.back());
    return thinned;
}

QVector<QCPGraphData> SimplifyCurve(const QVector<QCPGraphData> &curve, double keyPixel,
                                    double valuePixel, double tolerance)
{
    const qsizetype n = curve.size();
    // Without a positive pixel size or a tolerance of zero or more, the curve comes back
    // unchanged. This covers BuildPage's valuePixel of 0 for a series with no values.
    if (n <= 2 || !(keyPixel > 0) || !(valuePixel > 0) || !(tolerance >= 0))
        return curve;
    // Keys and values are measured in pixels, so the tolerance is in pixels on both axes.
    auto x = [&](qsizetype i) { return curve[i].key / keyPixel; };
    auto y = [&](qsizetype i) { return curve[i].value / valuePixel; };
    // Square of the distance of point i from the segment a-b, in pixels.
    auto distance2 = [&](qsizetype i, qsizetype a, qsizetype b) {
        const double dx = x(b) - x(a), dy = y(b) - y(a);
        const double px = x(i) - x(a), py = y(i) - y(a);
        const double length2 = dx * dx + dy * dy;
        // The projection onto the segment is clamped to its ends. A segment of zero length
        // measures the distance to point a.
        double t = length2 > 0 ? (px * dx + py * dy) / length2 : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        const double ex = px - t * dx, ey = py - t * dy;
        return ex * ex + ey * ey;
    };
    std::vector<char> keep(std::size_t(n), 0);
    keep.front() = keep.back() = 1;
    // An explicit stack of spans replaces recursion, so long curves do not deepen the call stack.
    std::vector<std::pair<qsizetype, qsizetype>> spans{{0, n - 1}};
    const double limit = tolerance * tolerance;
    while (!spans.empty()) {
        const auto [a, b] = spans.back();
        spans.pop_back();
        qsizetype farthest = -1;
        // Starts at tolerance squared, so only a point farther than the tolerance splits a span.
        // With tolerance 0.5 the limit is 0.25, and a point 0.4 px away (0.16) is dropped.
        double most = limit;
        for (qsizetype i = a + 1; i < b; ++i) {
            const double d = distance2(i, a, b);
            // A point that is not a number is never left out.
            if (!(d <= most)) {
                // NaN is stored as infinity, so a later finite distance cannot displace that
                // point.
                most = std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
                farthest = i;
            }
        }
        // Every interior point is within the tolerance: the span is finished and its interior
        // points are left out.
        if (farthest < 0)
            continue;
        keep[std::size_t(farthest)] = 1;
        // Both halves share the farthest point as an end and are examined later.
        spans.push_back({a, farthest});
        spans.push_back({farthest, b});
    }
    QVector<QCPGraphData> simplified;
    for (qsizetype i = 0; i < n; ++i)
        if (keep[std::size_t(i)])
            simplified.append(curve[i]);
    return simplified;
}

QPageLayout ReportPageLayout()
{
    const TReportTemplate &t = MainReportTemplate();
    // The margins come from the template, so the device's printable area matches the form.
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, t.Margins,
                       QPageLayout::Millimeter);
}

// --- TMainReport

TMainReport::TMainReport(QObject *parent) : QObject(parent), Chart(std::make_unique<QCustomPlot>())
{
    // Never shown: it only draws the curve onto pages.
    Chart->setAttribute(Qt::WA_DontShowOnScreen);
    // The screen chart's setup comes first; the calls after it adapt that setup for paper.
    SetupPressureChart(*Chart);
    Chart->setBackground(Qt::white);
    SetPressureChartLineStyle(*Chart, Qt::SolidLine);
    useLayoutFonts(*Chart);
    // A widget that is never shown gets no resize event: the plot's own viewport is
    // set too, so that its buffers never have a zero size.
    const QSize size = chartLayoutSize();
    // Chart and viewport get the same size that DrawPage lays the chart out to.
    Chart->resize(size);
    Chart->setViewport(QRect(QPoint(0, 0), size));
}

TMainReport::~TMainReport() = default;

QCPGraph *TMainReport::ReportSeries() const
{
    // The first graph carries the curve. Null means there is no series, and callers then skip the
    // curve.
    return Chart->graphCount() > 0 ? Chart->graph(0) : nullptr;
}

int TMainReport::ChartColumns()
{
    // One column per layout pixel of the chart's width.
    return chartLayoutSize().width();
}

void TMainReport::ClearReportGraphics()
{
    ClearPressureGraphics(*Chart);
}

TReportPage TMainReport::BuildPage(const TMsrResult &result, const QColor &seriesColor,
                                   const QLocale &locale)
{
    TReportPage page;
    page.Fields = GetReportFields(result, CalcResultParams(result), locale);
    // The chart's scale writes its numbers as the page's fields do.
    QLocale chartLocale = locale;
    chartLocale.setNumberOptions(QLocale::OmitGroupSeparator);
    Chart->setLocale(chartLocale);
    // Cleared before filling, so the previous page's series does not remain.
    ClearReportGraphics();
    FillPressureSeries(*Chart, result);
    page.SeriesColor = seriesColor;
    if (QCPGraph *series = ReportSeries()) {
        const QSharedPointer<QCPGraphDataContainer> data = series->data();
        QVector<QCPGraphData> curve(data->constBegin(), data->constEnd());
        // Within a column, values closer than half a layout pixel draw as one point.
        bool found = false;
        // found is false for an empty series. Then valuePixel is 0, ThinCurve only merges
        // identical values, and SimplifyCurve returns its input. For example, a 120 kPa range over
        // 480 px gives 0.25 kPa per pixel and a flat span of 0.125.
        const QCPRange values = series->getValueRange(found);
        const double valuePixel = found ? values.size() / chartLayoutSize().height() : 0.0;
        page.Curve = ThinCurve(curve, ChartColumns(), valuePixel / 2);
        // A curve longer than the chart is wide is drawn as a polyline that stays
        // within half a layout pixel (a fraction of the line's width) of every point
        // of it: a protocol of many results draws and stores only what shows.
        if (page.Curve.size() < curve.size()) {
            // This line runs only when ThinCurve shortened the curve, which needs a positive key
            // span, so keyPixel is positive. For example, 600 s over 960 columns gives 0.625 s per
            // pixel.
            const double keyPixel = (curve.back().key - curve.front().key) / ChartColumns();
            page.Curve = SimplifyCurve(page.Curve, keyPixel, valuePixel, 0.5);
        }
        // The full curve is not needed any more; keep the chart light.
        data->clear();
    }
    return page;
}

TReportPage TMainReport::BuildUnreadablePage(const QColor &seriesColor) const
{
    TReportPage page;
    const QString unknown = QStringLiteral("?");
    for (const QString &name : {ReportField::BeginReg, ReportField::StuffName,
                                ReportField::ObjectName, ReportField::Duration, ReportField::Period,
                                ReportField::AtmPressure, ReportField::M, ReportField::A})
        page.Fields.insert(name, unknown);
    // Overrides the "?" set by the loop with the prefixed text that GetBeginRegStr would write.
    page.Fields.insert(ReportField::BeginReg, QStringLiteral("начало  ?"));
    // W gets its letter, as GetWaterResistGradeStr's text is shown for that field. The curve stays
    // empty, so DrawPage leaves the chart area blank.
    page.Fields.insert(ReportField::W, QStringLiteral("W?"));
    page.SeriesColor = seriesColor;
    return page;
}

TReportPage TMainReport::MainReportManualBuild(TMainDataModule &dataModule, bool allRecords,
                                               const QColor &seriesColor, const QLocale &locale)
{
    TReportPage page;
    {
        TMsrResult result;
        // Only crRead yields a full page; any other status gives the "?" page.
        if (dataModule.GetCurrentResult(result) == crRead)
            page = BuildPage(result, seriesColor, locale);
        else
            page = BuildUnreadablePage(seriesColor);
    } // the decoded samples go here
    // The cursor moves only after the page is built. PrepareReport with rows passes false because
    // it positions every row itself.
    if (allRecords)
        dataModule.ResultDataSet->Next();
    return page;
}

void TMainReport::LoadCurve(const TReportPage &page)
{
    ClearReportGraphics();
    // true tells QCustomPlot that the data is already sorted; thinning and simplifying keep the
    // key order.
    if (QCPGraph *series = ReportSeries())
        series->data()->set(page.Curve, true);
    RescalePressureAxes(*Chart);
    ApplyQELGraphicAppearance(*Chart, page.SeriesColor);
    // Fonts are converted again after the appearance is applied; fonts that are already in pixels
    // are left untouched.
    useLayoutFonts(*Chart);
}

void TMainReport::DrawPage(QCPPainter &painter, const TReportPage &page, double sx, double sy)
{
    const TReportTemplate &t = MainReportTemplate();
    // Millimetres on the sheet to device pixels, with sx and sy as device pixels per mm.
    auto toDevice = [sx, sy](const QRectF &mm) {
        return QRectF(mm.x() * sx, mm.y() * sy, mm.width() * sx, mm.height() * sy);
    };

    // The chart first: the caption is drawn over it. A result without a curve (no
    // samples, or no sampling rate) leaves the chart's area empty rather than show
    // a scale that belongs to no data.
    LoadCurve(page);
    if (!page.Curve.isEmpty()) {
        const QRectF chartRect = toDevice(t.ChartRect);
        const QSize layout = chartLayoutSize();
        LayOutPressureChart(*Chart, layout);
        painter.save();
        painter.translate(chartRect.topLeft());
        // Scales layout pixels onto the device rectangle. For example, a 100 mm chart is 378
        // layout px, at 300 dpi it is 1181 device px, and the factor is about 3.125.
        painter.scale(chartRect.width() / layout.width(), chartRect.height() / layout.height());
        // The clip is given in layout coordinates because it comes after the scaling.
        painter.setClipRect(QRect(QPoint(0, 0), layout));
        painter.setMode(QCPPainter::pmVectorized);
        // Non-cosmetic pens scale with the painter, so the chart's line widths grow with the
        // chart.
        painter.setMode(QCPPainter::pmNonCosmetic);
        Chart->toPainter(&painter, layout.width(), layout.height());
        // Restored, so the lines and texts below use plain device coordinates.
        painter.restore();
    }

    painter.save();
    // Line width in mm, converted with the mean of both resolutions.
    QPen pen(Qt::black, t.LineWidth * (sx + sy) / 2, Qt::SolidLine, Qt::SquareCap);
    painter.setPen(pen);
    for (const QLineF &line : t.Lines)
        painter.drawLine(QLineF(line.x1() * sx, line.y1() * sy, line.x2() * sx, line.y2() * sy));

    painter.setPen(Qt::black);
    auto drawBox = [&](const TReportTextBox &box) {
        // A static box shows its own text, and a field box shows its entry. A missing entry or
        // empty text draws nothing.
        const QString text = box.Name.isEmpty() ? box.Text : page.Fields.value(box.Name);
        if (text.isEmpty())
            return;
        painter.setFont(box.Font());
        // Text wraps inside the box's inner gaps.
        painter.drawText(toDevice(t.InnerRect(box)), int(box.Alignment) | Qt::TextWordWrap, text);
    };
    for (const TReportTextBox &box : t.Boxes)
        drawBox(box);
    // Drawn last, so the caption sits on top of the chart.
    for (const TReportTextBox &box : t.OverChart)
        drawBox(box);
    painter.restore();
}

bool TMainReport::RenderPages(QPagedPaintDevice &device, const TReportPages &pages,
                              const QList<int> &pageNumbers, const TReportProgress &progress)
{
    return RenderPageSequence(
        device, int(pageNumbers.size()),
        [&](int i) -> const TReportPage * {
            const int number = pageNumbers[i];
            // Numbers are 1-based. One out of range gives null, so no page is drawn for it.
            if (number < 1 || number > int(pages.size()))
                return nullptr;
            return &pages[std::size_t(number - 1)];
        },
        progress);
}

namespace {

// Pages made one at a time: page i is asked for just before it is drawn.
class TPageSequenceDocument final : public TReportDocument
{
public:
    TPageSequenceDocument(TMainReport &report, int count,
                          const std::function<const TReportPage *(int)> &pageAt)
        : Report(report), Count(count), PageAt(pageAt)
    {}
    int PageCount() const override { return Count; }
    bool HasPage(int index) override
    {
        // Stores the page that DrawPage draws next; DrawPage uses whatever the last HasPage call
        // stored.
        Current = PageAt(index);
        return Current != nullptr;
    }
    void DrawPage(QCPPainter &painter, int, double sx, double sy) override
    {
        Report.DrawPage(painter, *Current, sx, sy);
    }
    QString Title() const override { return QStringLiteral("Протокол испытания"); }

private:
    TMainReport &Report;
    int Count;
    // Held by reference, so the function passed in must outlive the document, as it does within
    // RenderPageSequence.
    const std::function<const TReportPage *(int)> &PageAt;
    const TReportPage *Current = nullptr;
};

} // namespace

bool TMainReport::RenderPageSequence(QPagedPaintDevice &device, int count,
                                     const std::function<const TReportPage *(int)> &pageAt,
                                     const TReportProgress &progress)
{
    TPageSequenceDocument document(*this, count, pageAt);
    return RenderDocumentPages(device, document, progress);
}

bool TMainReport::RenderPages(QPagedPaintDevice &device, const TReportPages &pages,
                              const TReportProgress &progress)
{
    // Every page in order, numbered 1..n as the other overload expects.
    QList<int> all;
    all.reserve(qsizetype(pages.size()));
    for (int i = 1; i <= int(pages.size()); ++i)
        all.append(i);
    return RenderPages(device, pages, all, progress);
}

// --- preparing

namespace {

// The data-aware controls frozen and the cursor kept for as long as it lives; the
// controls are let go before the cursor returns, so that they follow it.
class TReportCursorGuard
{
public:
    explicit TReportCursorGuard(TMainDataModule &dataModule)
        : DataModule(dataModule), Blocker(dataModule)
    {
        DataModule.SaveResultPosition();
    }
    ~TReportCursorGuard()
    {
        Blocker.Unblock();
        DataModule.RestoreResultPosition();
    }
    TReportCursorGuard(const TReportCursorGuard &) = delete;
    TReportCursorGuard &operator=(const TReportCursorGuard &) = delete;

private:
    TMainDataModule &DataModule;
    TDataControlsBlocker Blocker;
};

} // namespace

std::optional<TReportPages> PrepareReport(TMainReport &report, TMainDataModule &dataModule,
                                          const std::vector<int> &rows, const QColor &seriesColor,
                                          const TReportProgress &progress, const QLocale &locale)
{
    if (!dataModule.IsProjectOpen())
        return std::nullopt;
    TReportCursorGuard guard(dataModule);
    const int count = int(rows.size());
    TReportPages pages;
    pages.reserve(rows.size());
    for (int i = 0; i < count; ++i) {
        // Progress is asked before each page. Stopping discards the pages built so far, and the
        // guard still restores the cursor.
        if (progress && !progress(i, count))
            return std::nullopt;
        // The rows are 0-based and SetRecNo is 1-based: row 0 is record 1.
        dataModule.ResultDataSet->SetRecNo(rows[std::size_t(i)] + 1);
        pages.push_back(report.MainReportManualBuild(dataModule, false, seriesColor, locale));
    }
    // A final (count, count) call reports the end and can still cancel.
    if (progress && !progress(count, count))
        return std::nullopt;
    // An empty row list gives nullopt rather than an empty chain.
    if (pages.empty())
        return std::nullopt;
    return pages;
}

std::optional<TReportPages> PrepareReport(TMainReport &report, TMainDataModule &dataModule,
                                          bool allRecords, const QColor &seriesColor,
                                          const TReportProgress &progress, const QLocale &locale)
{
    if (!dataModule.IsProjectOpen())
        return std::nullopt;
    TReportCursorGuard guard(dataModule);
    // Without allRecords, only the current row: one page.
    const int count = allRecords ? dataModule.GetResultCount() : 1;
    if (allRecords && count > 0)
        dataModule.ResultDataSet->First();

    TReportPages pages;
    // A negative count reserves nothing.
    pages.reserve(std::size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        if (progress && !progress(i, count))
            return std::nullopt;
        // A cursor past the last row (all results) or no row at all ends the chain.
        if (dataModule.ResultDataSet->CurrentRow() < 0 ||
            (allRecords && i > 0 && dataModule.ResultDataSet->Eof()))
            break;
        pages.push_back(report.MainReportManualBuild(dataModule, allRecords, seriesColor, locale));
    }
    if (progress && !progress(count, count))
        return std::nullopt;
    if (pages.empty())
        return std::nullopt;
    return pages;
}

// --- saving

bool SaveReportPdf(const QString &fileName, TMainReport &report, const TReportPages &pages,
                   QString *errorText, const TReportProgress &progress)
{
    return WriteReportPdfFile(fileName, QStringLiteral("Протокол испытания"), errorText, progress,
                              [&](QPagedPaintDevice &device, const TReportProgress &watch) {
                                  return report.RenderPages(device, pages, watch);
                              });
}

int SaveProjectReportPdf(const QString &fileName, TMainReport &report, TMainDataModule &dataModule,
                         bool allRecords, const QColor &seriesColor, QString *errorText,
                         const TReportProgress &progress, const QLocale &locale)
{
    // Cleared first, so a return of 0 leaves no reason from an earlier call.
    if (errorText)
        errorText->clear();
    // An empty table returns 0 before any file is opened.
    if (!dataModule.IsProjectOpen() || dataModule.IsResultTableEmpty())
        return 0;
    TReportCursorGuard guard(dataModule);
    const int count = allRecords ? dataModule.GetResultCount() : 1;
    if (allRecords)
        dataModule.ResultDataSet->First();
    // One page at a time: the page drawn last is the only one held.
    TReportPage page;
    int written = 0;
    const bool ok =
        WriteReportPdfFile(fileName, QStringLiteral("Протокол испытания"), errorText, progress,
                           [&](QPagedPaintDevice &device, const TReportProgress &watch) {
                               return report.RenderPageSequence(
                                   device, count,
                                   [&](int i) -> const TReportPage * {
                                       // The same end test as PrepareReport.
                                       if (dataModule.ResultDataSet->CurrentRow() < 0 ||
                                           (allRecords && i > 0 && dataModule.ResultDataSet->Eof()))
                                           return nullptr;
                                       // Each build overwrites the single page, and the returned
                                       // pointer is only needed until the next call.
                                       page = report.MainReportManualBuild(dataModule, allRecords,
                                                                           seriesColor, locale);
                                       // Counts the pages built; rows cut off by the end test are
                                       // not counted.
                                       ++written;
                                       return &page;
                                   },
                                   watch);
                           });
    return ok ? written : -1;
}

QString JpegPageFileName(const QString &chosenName, int pageNumber)
{
    QString base = chosenName;
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    const qsizetype separator =
        std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
    // Only a dot after the last separator is an extension, so "a.b/report" keeps its directory and
    // becomes "a.b/report_2.jpg".
    if (dot > separator)
        base.truncate(dot);
    return base + QLatin1Char('_') + QString::number(pageNumber) + QStringLiteral(".jpg");
}

QImage RenderReportPageImage(TMainReport &report, const TReportPage &page, double dpi)
{
    // The document reads from a list, so the page is wrapped as its only element, index 0.
    const TReportPages pages{page};
    TMainReportDocument document(report, pages);
    return RenderDocumentPageImage(document, 0, dpi);
}

bool SaveReportJpegs(const QString &chosenName, TMainReport &report, const TReportPages &pages,
                     QString *errorText, const TReportProgress &progress)
{
    TMainReportDocument document(report, pages);
    return SaveDocumentJpegs(chosenName, document, errorText, progress);
}
