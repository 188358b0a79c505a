#include "output/SeriesReport.h"

#include "output/OutputFonts.h"
#include "output/ReportTemplate.h"

#include <qcustomplot.h>

#include <algorithm>

namespace {

// Millimetres on the sheet.
constexpr double kLeft = 10.0, kRight = 287.0, kTop = 20.0, kBottom = 200.0;
constexpr double kHeaderRowH = 7.0, kRowH = 6.0;
constexpr double kFirstTableTop = 65.0;
constexpr double kChartHeight = 62.0;
constexpr double kStatH = 5.0;      // a line of the statistics
constexpr double kNoteH = 4.2;      // a line of the notes under them
constexpr double kSignatureH = 8.0; // the signature line under the summary
constexpr double kColumnWidths[scColumnCount] = {24, 20, 16, 26, 56, 22, 22, 14, 20, 47};
constexpr double kIndexWidth = 10.0; // "п/п" column before the others
constexpr int kLeftOutShown = 6;     // lines naming tests left out, then "и ещё N"
constexpr double kChartDpi = 96.0;
constexpr double kChartLeft = 135.0;                    // mm; the chart runs to the right margin
constexpr double kNoteWidth = kChartLeft - kLeft - 4.0; // the notes end short of the chart
// The chart is laid out at 96 dpi in the proportions of its place on the sheet and
// scaled onto it, so that its texts keep their shape.
const QSize kChartLayout(qRound((kRight - kChartLeft) / 25.4 * kChartDpi),
                         qRound(kChartHeight / 25.4 * kChartDpi));

constexpr double kSummaryGap = 4.0;            // between the table and the summary under it
constexpr double kTextGap = 2 * kReportUnitMm; // inner gap of a text box, as on the test protocol

// The header of the first sheet: the protocol's number at the top right, where the test
// protocol has it; the method's title and the sheet's own title across the sheet; then
// one line each for the period, the objects and the material.
constexpr QRectF kProtocolNumberBox(218.2, 20.0, 68.7, 5.5);
constexpr double kMethodTitleTop = 27.0, kMethodTitleH = 12.0;
constexpr double kSeriesTitleTop = 40.0, kSeriesTitleH = 7.0;
constexpr double kHeaderLinesTop = 47.5, kHeaderLineH = 5.5;

// The summary: the heading of the statistics, their table (a label and a value a line)
// below it, and the notes a little under the table.
constexpr double kStatsHeadingH = 6.0;
constexpr double kStatsTableOffset = 6.5; // from the heading's top to the table's
constexpr double kStatLabelWidth = 82.0, kStatValueWidth = 28.0;
constexpr double kNotesGap = 1.5; // between the table and the notes

// The signature line's box at the right, at the test protocol's height unless the chart
// reaches lower; then just under the chart.
constexpr double kSignatureLeft = 200.7, kSignatureWidth = 85.4, kSignatureTextH = 5.5;
constexpr double kSignatureTop = 184.1;
constexpr double kSignatureUnderChart = 1.0;

// The sheet's number, centred just below kBottom.
constexpr double kPageNumberTop = 201.0, kPageNumberH = 5.0;

constexpr int kLeftMiddle = Qt::AlignLeft | Qt::AlignVCenter;
constexpr int kRightMiddle = Qt::AlignRight | Qt::AlignVCenter;
constexpr int kCentre = Qt::AlignCenter;

QFont Times(qreal points, bool bold = false)
{
    return ReportFont(TReportFontFamily::TimesNewRoman, points, bold);
}

QFont PixelFont(QFont font)
{
    if (font.pixelSize() <= 0) {
        const qreal points = font.pointSizeF() > 0 ? font.pointSizeF() : 9.0;
        font.setPixelSize(std::max(1, qRound(points * kChartDpi / 72.0)));
    }
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// The lines under the statistics: why there is no grade, the tests left out.
QStringList SummaryNotes(const TSeries &series)
{
    QStringList notes;
    if (series.Stats.Count > 1)
        notes << SeriesStatsNote();
    if (series.Stats.NoGrade != TSeriesNoGrade::None)
        notes << QString::fromStdString(GetSeriesNoGradeStr(series.Stats.NoGrade));
    const QStringList leftOut = series.LeftOut();
    if (!leftOut.isEmpty())
        notes << TSeries::LeftOutHeading();
    for (int i = 0; i < leftOut.size() && i < kLeftOutShown; ++i)
        notes << leftOut[i];
    if (leftOut.size() > kLeftOutShown)
        notes << QStringLiteral("и ещё %1").arg(leftOut.size() - kLeftOutShown);
    return notes;
}

// Height of the summary: the statistics with their notes on the left, beside the
// chart with the signature under it on the right.
double SummaryHeight(const TSeries &series)
{
    const double stats = kStatsTableOffset + int(slLineCount) * kStatH + kNotesGap +
                         int(SummaryNotes(series).size()) * kNoteH;
    return std::max(stats, kChartHeight + kSignatureH);
}

} // namespace

int TSeriesReport::FirstSheetRows()
{
    return int((kBottom - kFirstTableTop - kHeaderRowH) / kRowH);
}

int TSeriesReport::SheetRows()
{
    return int((kBottom - kTop - kHeaderRowH) / kRowH);
}

TSeriesChartData SeriesChartDataOf(const TSeries &series)
{
    TSeriesChartData data;
    data.Stats = series.Stats;
    data.M.reserve(series.Rows.size());
    for (const TSeriesRow &r : series.Rows)
        data.M.push_back(r.Readable ? r.Params.AirPenetratResist : TSeriesStats::NaN);
    if (series.Stats.NoGrade == TSeriesNoGrade::None) {
        for (const TSeriesRow &r : series.Rows)
            if (r.Readable && HasSeriesValue(r.Params.AirPenetratResist)) {
                data.BandStuffIndex = r.Result.StuffIndex;
                data.BandCoeffs[0] = r.Result.StuffCoeffs[0];
                data.BandCoeffs[1] = r.Result.StuffCoeffs[1];
                break;
            }
    }
    return data;
}

TSeriesReport::TSeriesReport(const TSeries &series)
    : Series(series), Chart(std::make_unique<QCustomPlot>())
{
    Chart->setAttribute(Qt::WA_DontShowOnScreen);
    Chart->resize(kChartLayout);
    Chart->setViewport(QRect(QPoint(0, 0), kChartLayout));
    FillSeriesChart(*Chart, SeriesChartDataOf(series));
    for (QCPAxis *axis : Chart->axisRect()->axes()) {
        axis->setTickLabelFont(PixelFont(axis->tickLabelFont()));
        axis->setLabelFont(PixelFont(axis->labelFont()));
    }
    Chart->legend->setFont(PixelFont(Chart->legend->font()));

    // The table first, then the summary where the last sheet leaves room for it.
    const int rows = int(series.Rows.size());
    int next = 0;
    bool first = true;
    double lastBottom = kFirstTableTop;
    do {
        TSheet sheet;
        sheet.Header = first;
        sheet.FirstRow = next;
        sheet.RowCount = std::min(rows - next, first ? FirstSheetRows() : SheetRows());
        next += sheet.RowCount;
        lastBottom = (first ? kFirstTableTop : kTop) + kHeaderRowH + sheet.RowCount * kRowH;
        Plan.push_back(sheet);
        first = false;
    } while (next < rows);
    if (kBottom - lastBottom - kSummaryGap >= SummaryHeight(series))
        Plan.back().Summary = true;
    else
        Plan.push_back(TSheet{rows, 0, false, true});
}

TSeriesReport::~TSeriesReport() = default;

namespace {

// Draws on one sheet in millimetres: `sx` and `sy` are the painter's units per millimetre.
class TSheetPainter
{
public:
    TSheetPainter(QCPPainter &painter, double sx, double sy)
        : Painter(painter), Sx(sx), Sy(sy),
          LinePen(Qt::black, 2 * kReportUnitMm * (sx + sy) / 2, Qt::SolidLine, Qt::SquareCap)
    {}

    QCPPainter &Painter;

    // `mm` in the painter's units.
    QRectF Device(const QRectF &mm) const
    {
        return QRectF(mm.x() * Sx, mm.y() * Sy, mm.width() * Sx, mm.height() * Sy);
    }
    // Text wrapped within its box.
    void Text(const QRectF &mm, const QFont &font, int align, const QString &s)
    {
        Painter.setFont(font);
        Painter.setPen(Qt::black);
        Painter.drawText(Inner(mm), align | Qt::TextWordWrap, s);
    }
    // One line, cut short with "…" where it would run past its box.
    void Single(const QRectF &mm, const QFont &font, int align, const QString &s)
    {
        Painter.setFont(font);
        Painter.setPen(Qt::black);
        const QRectF box = Inner(mm);
        Painter.drawText(box, align | Qt::TextSingleLine,
                         Painter.fontMetrics().elidedText(s, Qt::ElideRight, int(box.width())));
    }
    // A cell of words: one line; two smaller ones when it does not fit (a material
    // with its coefficients); else one line cut short.
    void Words(const QRectF &mm, const QString &s)
    {
        const QRectF box = Inner(mm);
        Painter.setFont(Times(10));
        if (Painter.fontMetrics().horizontalAdvance(s) > box.width()) {
            Painter.setFont(Times(8));
            const QRectF need = Painter.boundingRect(box, kLeftMiddle | Qt::TextWordWrap, s);
            if (need.height() <= box.height() && need.width() <= box.width()) {
                Painter.setPen(Qt::black);
                Painter.drawText(box, kLeftMiddle | Qt::TextWordWrap, s);
                return;
            }
        }
        Single(mm, Times(10), kLeftMiddle, s);
    }
    void HLine(double x1, double x2, double y)
    {
        Painter.setPen(LinePen);
        Painter.drawLine(QLineF(x1 * Sx, y * Sy, x2 * Sx, y * Sy));
    }
    void VLine(double x, double y1, double y2)
    {
        Painter.setPen(LinePen);
        Painter.drawLine(QLineF(x * Sx, y1 * Sy, x * Sx, y2 * Sy));
    }

private:
    // The box less the inner gap of a text box at the left and right.
    QRectF Inner(const QRectF &mm) const
    {
        return Device(QRectF(mm.x() + kTextGap, mm.y(), mm.width() - 2 * kTextGap, mm.height()));
    }

    const double Sx, Sy;
    const QPen LinePen;
};

void DrawHeader(TSheetPainter &p, const TSeries &series)
{
    const double width = kRight - kLeft;
    p.Text(kProtocolNumberBox, Times(12), kRightMiddle,
           QStringLiteral("Протокол испытания № _______"));
    p.Text(QRectF(kLeft, kMethodTitleTop, width, kMethodTitleH), Times(14, true), kCentre,
           ReportMethodTitle());
    p.Text(QRectF(kLeft, kSeriesTitleTop, width, kSeriesTitleH), Times(14, true), kCentre,
           QStringLiteral("Сводка по серии испытаний"));
    const QString lines[] = {QStringLiteral("Период испытаний:  %1").arg(series.Period()),
                             QStringLiteral("Объекты:  %1").arg(series.Objects()),
                             QStringLiteral("Материал:  %1").arg(series.Materials())};
    double y = kHeaderLinesTop;
    for (const QString &line : lines) {
        p.Single(QRectF(kLeft, y, width, kHeaderLineH), Times(12), kLeftMiddle, line);
        y += kHeaderLineH;
    }
}

// The left edge of every column of the table, then its right edge.
std::vector<double> ColumnEdges()
{
    std::vector<double> xs{kLeft, kLeft + kIndexWidth};
    for (double w : kColumnWidths)
        xs.push_back(xs.back() + w);
    return xs;
}

void DrawTableRow(TSheetPainter &p, const std::vector<double> &xs, int row, const TSeriesRow &r,
                  double top)
{
    p.Text(QRectF(xs[0], top, kIndexWidth, kRowH), Times(10), kCentre, QString::number(row + 1));
    for (int c = 0; c < scColumnCount; ++c) {
        const QRectF cell(xs[std::size_t(c + 1)], top, kColumnWidths[c], kRowH);
        const QString s = SeriesCellText(r, c).simplified();
        p.Painter.save();
        p.Painter.setClipRect(p.Device(cell));
        if (c == scComment || c == scStuff || c == scObject)
            p.Words(cell, s);
        else
            p.Single(cell, Times(10), kCentre, s);
        p.Painter.restore();
    }
    p.HLine(kLeft, xs.back(), top + kRowH);
}

// The table's header and the rows of `sheet` from `top`; returns the table's bottom.
double DrawTable(TSheetPainter &p, const TSeries &series, const TSeriesReport::TSheet &sheet,
                 double top)
{
    const std::vector<double> xs = ColumnEdges();
    const double bottom = top + kHeaderRowH + sheet.RowCount * kRowH;
    p.Text(QRectF(xs[0], top, kIndexWidth, kHeaderRowH), Times(10, true), kCentre,
           QStringLiteral("п/п"));
    for (int c = 0; c < scColumnCount; ++c)
        p.Text(QRectF(xs[std::size_t(c + 1)], top, kColumnWidths[c], kHeaderRowH), Times(10, true),
               kCentre, SeriesColumnTitle(c));
    p.HLine(kLeft, xs.back(), top);
    p.HLine(kLeft, xs.back(), top + kHeaderRowH);
    for (int i = 0; i < sheet.RowCount; ++i) {
        const int row = sheet.FirstRow + i;
        DrawTableRow(p, xs, row, series.Rows[std::size_t(row)], top + kHeaderRowH + i * kRowH);
    }
    for (double x : xs)
        p.VLine(x, top, bottom);
    return bottom;
}

// The statistics on the left of the summary, with the notes under them.
void DrawStatistics(TSheetPainter &p, const TSeries &series, double top)
{
    const double x0 = kLeft, labelW = kStatLabelWidth, valueW = kStatValueWidth;
    p.Text(QRectF(x0, top, labelW + valueW, kStatsHeadingH), Times(12), kLeftMiddle,
           series.StatsHeading());
    const double sy0 = top + kStatsTableOffset;
    const QStringList values =
        SeriesStatTexts(series.Stats, QLocale::system().decimalPoint(), QStringLiteral("—"));
    p.HLine(x0, x0 + labelW + valueW, sy0);
    for (int line = 0; line < slLineCount; ++line) {
        const double lineTop = sy0 + line * kStatH;
        p.Text(QRectF(x0, lineTop, labelW, kStatH), Times(11, line == slSeriesGrade), kLeftMiddle,
               SeriesStatLabel(line));
        p.Text(QRectF(x0 + labelW, lineTop, valueW, kStatH), Times(11, line == slSeriesGrade),
               kCentre, values.value(line));
        p.HLine(x0, x0 + labelW + valueW, lineTop + kStatH);
    }
    const double statsBottom = sy0 + int(slLineCount) * kStatH;
    p.VLine(x0, sy0, statsBottom);
    p.VLine(x0 + labelW, sy0, statsBottom);
    p.VLine(x0 + labelW + valueW, sy0, statsBottom);
    double noteY = statsBottom + kNotesGap;
    const QStringList notes = SummaryNotes(series);
    for (const QString &note : notes) {
        p.Single(QRectF(x0, noteY, kNoteWidth, kNoteH), Times(9), kLeftMiddle, note);
        noteY += kNoteH;
    }
}

// The chart on the right of the summary: laid out at its own size, then scaled onto
// its place.
void DrawChart(TSheetPainter &p, QCustomPlot &chart, double top)
{
    const QRectF chartRect = p.Device(QRectF(kChartLeft, top, kRight - kChartLeft, kChartHeight));
    chart.setViewport(QRect(QPoint(0, 0), kChartLayout));
    for (int pass = 0; pass < 2; ++pass)
        for (auto phase : {QCPLayoutElement::upPreparation, QCPLayoutElement::upMargins,
                           QCPLayoutElement::upLayout})
            chart.plotLayout()->update(phase);
    QCPPainter &painter = p.Painter;
    painter.save();
    painter.translate(chartRect.topLeft());
    painter.scale(chartRect.width() / kChartLayout.width(),
                  chartRect.height() / kChartLayout.height());
    painter.setClipRect(QRect(QPoint(0, 0), kChartLayout));
    painter.setMode(QCPPainter::pmVectorized);
    painter.setMode(QCPPainter::pmNonCosmetic);
    chart.toPainter(&painter, kChartLayout.width(), kChartLayout.height());
    painter.restore();
}

void DrawSignature(TSheetPainter &p, double summaryTop)
{
    const double top = std::max(kSignatureTop, summaryTop + kChartHeight + kSignatureUnderChart);
    p.Text(QRectF(kSignatureLeft, top, kSignatureWidth, kSignatureTextH), Times(12), kRightMiddle,
           QStringLiteral("Испытания провёл: _____________________"));
}

} // namespace

void TSeriesReport::DrawPage(QCPPainter &painter, int index, double sx, double sy)
{
    const TSheet &sheet = Plan[std::size_t(index)];
    TSheetPainter p(painter, sx, sy);
    double y = kTop;
    if (sheet.Header) {
        DrawHeader(p, Series);
        y = kFirstTableTop;
    }
    // The table, its header on every sheet that holds rows.
    if (sheet.RowCount > 0 || (sheet.Header && Series.Rows.empty()))
        y = DrawTable(p, Series, sheet, y) + kSummaryGap;
    if (sheet.Summary) {
        DrawStatistics(p, Series, y);
        DrawChart(p, *Chart, y);
        DrawSignature(p, y);
    }
    p.Text(QRectF(kLeft, kPageNumberTop, kRight - kLeft, kPageNumberH), Times(9), kCentre,
           QStringLiteral("Лист %1 из %2").arg(index + 1).arg(PageCount()));
}

bool SaveSeriesReportPdf(const QString &fileName, const TSeries &series, QString *errorText,
                         const TReportProgress &progress)
{
    TSeriesReport report(series);
    return SaveDocumentPdf(fileName, report, errorText, progress);
}
