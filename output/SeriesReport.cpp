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
        notes << QStringLiteral("Не вошли в статистику:");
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
    const double stats =
        6.5 + int(slLineCount) * kStatH + 1.5 + int(SummaryNotes(series).size()) * kNoteH;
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
    if (kBottom - lastBottom - 4.0 >= SummaryHeight(series))
        Plan.back().Summary = true;
    else
        Plan.push_back(TSheet{rows, 0, false, true});
}

TSeriesReport::~TSeriesReport() = default;

void TSeriesReport::DrawPage(QCPPainter &painter, int index, double sx, double sy)
{
    const TSheet &sheet = Plan[std::size_t(index)];
    const auto dev = [sx, sy](double x, double y, double w, double h) {
        return QRectF(x * sx, y * sy, w * sx, h * sy);
    };
    const double lineWidth = 2 * kReportUnitMm * (sx + sy) / 2;
    const QPen linePen(Qt::black, lineWidth, Qt::SolidLine, Qt::SquareCap);
    const double gap = 2 * kReportUnitMm; // inner gap of a text box, as on the test protocol
    const int right = Qt::AlignRight | Qt::AlignVCenter;
    const int left = Qt::AlignLeft | Qt::AlignVCenter;
    const int centre = Qt::AlignCenter;
    const auto text = [&](const QRectF &mm, const QFont &font, int align, const QString &s) {
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(dev(mm.x() + gap, mm.y(), mm.width() - 2 * gap, mm.height()),
                         align | Qt::TextWordWrap, s);
    };
    // One line, cut short with "…" where it would run past its box.
    const auto single = [&](const QRectF &mm, const QFont &font, int align, const QString &s) {
        painter.setFont(font);
        painter.setPen(Qt::black);
        const QRectF box = dev(mm.x() + gap, mm.y(), mm.width() - 2 * gap, mm.height());
        painter.drawText(box, align | Qt::TextSingleLine,
                         painter.fontMetrics().elidedText(s, Qt::ElideRight, int(box.width())));
    };
    // A cell of words: one line; two smaller ones when it does not fit (a material
    // with its coefficients); else one line cut short.
    const auto words = [&](const QRectF &mm, const QString &s) {
        const QRectF box = dev(mm.x() + gap, mm.y(), mm.width() - 2 * gap, mm.height());
        painter.setFont(Times(10));
        if (painter.fontMetrics().horizontalAdvance(s) > box.width()) {
            painter.setFont(Times(8));
            const QRectF need = painter.boundingRect(box, left | Qt::TextWordWrap, s);
            if (need.height() <= box.height() && need.width() <= box.width()) {
                painter.setPen(Qt::black);
                painter.drawText(box, left | Qt::TextWordWrap, s);
                return;
            }
        }
        single(mm, Times(10), left, s);
    };
    const auto hline = [&](double x1, double x2, double y) {
        painter.setPen(linePen);
        painter.drawLine(QLineF(x1 * sx, y * sy, x2 * sx, y * sy));
    };
    const auto vline = [&](double x, double y1, double y2) {
        painter.setPen(linePen);
        painter.drawLine(QLineF(x * sx, y1 * sy, x * sx, y2 * sy));
    };

    double y = kTop;
    if (sheet.Header) {
        text(QRectF(218.2, 20.0, 68.7, 5.5), Times(12), right,
             QStringLiteral("Протокол испытания № _______"));
        text(QRectF(kLeft, 27.0, kRight - kLeft, 12.0), Times(14, true), centre,
             ReportMethodTitle());
        text(QRectF(kLeft, 40.0, kRight - kLeft, 7.0), Times(14, true), centre,
             QStringLiteral("Сводка по серии испытаний"));
        single(QRectF(kLeft, 47.5, kRight - kLeft, 5.5), Times(12), left,
               QStringLiteral("Период испытаний:  %1").arg(Series.Period()));
        single(QRectF(kLeft, 53.0, kRight - kLeft, 5.5), Times(12), left,
               QStringLiteral("Объекты:  %1").arg(Series.Objects()));
        single(QRectF(kLeft, 58.5, kRight - kLeft, 5.5), Times(12), left,
               QStringLiteral("Материал:  %1").arg(Series.Materials()));
        y = kFirstTableTop;
    }

    // The table, its header on every sheet that holds rows.
    if (sheet.RowCount > 0 || (sheet.Header && Series.Rows.empty())) {
        std::vector<double> xs{kLeft, kLeft + kIndexWidth};
        for (double w : kColumnWidths)
            xs.push_back(xs.back() + w);
        const double bottom = y + kHeaderRowH + sheet.RowCount * kRowH;
        text(QRectF(xs[0], y, kIndexWidth, kHeaderRowH), Times(10, true), centre,
             QStringLiteral("п/п"));
        for (int c = 0; c < scColumnCount; ++c)
            text(QRectF(xs[std::size_t(c + 1)], y, kColumnWidths[c], kHeaderRowH), Times(10, true),
                 centre, SeriesColumnTitle(c));
        hline(kLeft, xs.back(), y);
        hline(kLeft, xs.back(), y + kHeaderRowH);
        for (int i = 0; i < sheet.RowCount; ++i) {
            const int row = sheet.FirstRow + i;
            const TSeriesRow &r = Series.Rows[std::size_t(row)];
            const double top = y + kHeaderRowH + i * kRowH;
            text(QRectF(xs[0], top, kIndexWidth, kRowH), Times(10), centre,
                 QString::number(row + 1));
            for (int c = 0; c < scColumnCount; ++c) {
                const QRectF cell(xs[std::size_t(c + 1)], top, kColumnWidths[c], kRowH);
                const QString s = SeriesCellText(r, c).simplified();
                painter.save();
                painter.setClipRect(dev(cell.x(), cell.y(), cell.width(), cell.height()));
                if (c == scComment || c == scStuff || c == scObject)
                    words(cell, s);
                else
                    single(cell, Times(10), centre, s);
                painter.restore();
            }
            hline(kLeft, xs.back(), top + kRowH);
        }
        for (double x : xs)
            vline(x, y, bottom);
        y = bottom + 4.0;
    }

    if (sheet.Summary) {
        // Statistics on the left, chart on the right.
        const double x0 = kLeft, labelW = 82.0, valueW = 28.0;
        text(QRectF(x0, y, labelW + valueW, 6.0), Times(12), left, Series.StatsHeading());
        const double sy0 = y + 6.5;
        const QStringList values =
            SeriesStatTexts(Series.Stats, QLocale::system().decimalPoint(), QStringLiteral("—"));
        hline(x0, x0 + labelW + valueW, sy0);
        for (int line = 0; line < slLineCount; ++line) {
            const double top = sy0 + line * kStatH;
            text(QRectF(x0, top, labelW, kStatH), Times(11, line == slSeriesGrade), left,
                 SeriesStatLabel(line));
            text(QRectF(x0 + labelW, top, valueW, kStatH), Times(11, line == slSeriesGrade), centre,
                 values.value(line));
            hline(x0, x0 + labelW + valueW, top + kStatH);
        }
        const double statsBottom = sy0 + int(slLineCount) * kStatH;
        vline(x0, sy0, statsBottom);
        vline(x0 + labelW, sy0, statsBottom);
        vline(x0 + labelW + valueW, sy0, statsBottom);
        double noteY = statsBottom + 1.5;
        const QStringList notes = SummaryNotes(Series);
        for (const QString &note : notes) {
            single(QRectF(x0, noteY, kNoteWidth, kNoteH), Times(9), left, note);
            noteY += kNoteH;
        }

        // The chart.
        const QRectF chartMm(kChartLeft, y, kRight - kChartLeft, kChartHeight);
        const QRectF chartRect = dev(chartMm.x(), chartMm.y(), chartMm.width(), chartMm.height());
        Chart->setViewport(QRect(QPoint(0, 0), kChartLayout));
        for (int pass = 0; pass < 2; ++pass)
            for (auto phase : {QCPLayoutElement::upPreparation, QCPLayoutElement::upMargins,
                               QCPLayoutElement::upLayout})
                Chart->plotLayout()->update(phase);
        painter.save();
        painter.translate(chartRect.topLeft());
        painter.scale(chartRect.width() / kChartLayout.width(),
                      chartRect.height() / kChartLayout.height());
        painter.setClipRect(QRect(QPoint(0, 0), kChartLayout));
        painter.setMode(QCPPainter::pmVectorized);
        painter.setMode(QCPPainter::pmNonCosmetic);
        Chart->toPainter(&painter, kChartLayout.width(), kChartLayout.height());
        painter.restore();

        // Where the test protocol has it, or under the chart when that reaches lower.
        const double signatureY = std::max(184.1, y + kChartHeight + 1.0);
        text(QRectF(200.7, signatureY, 85.4, 5.5), Times(12), right,
             QStringLiteral("Испытания провёл: _____________________"));
    }

    text(QRectF(kLeft, 201.0, kRight - kLeft, 5.0), Times(9), centre,
         QStringLiteral("Лист %1 из %2").arg(index + 1).arg(PageCount()));
}

bool SaveSeriesReportPdf(const QString &fileName, const TSeries &series, QString *errorText,
                         const TReportProgress &progress)
{
    TSeriesReport report(series);
    return SaveDocumentPdf(fileName, report, errorText, progress);
}
