#pragma once

// The protocol of a series: A4 landscape sheets in the style of the test protocol
// (its fonts, lines and signature line). The first sheet carries the header (title,
// period of the tests, objects, material); the table of the tests runs over as many
// sheets as it needs, its header repeated on each; the statistics, the series grade
// and the chart follow the table, on a sheet of their own when the last one is full.

#include "output/ReportDocument.h"
#include "project/SeriesSource.h"
#include "widgets/SeriesChart.h"

#include <QLocale>

#include <memory>
#include <vector>

class QCustomPlot;

class TSeriesReport final : public TReportDocument
{
public:
    explicit TSeriesReport(const TSeries &series);
    ~TSeriesReport() override;

    struct TSheet
    {
        int FirstRow = 0; // table rows [FirstRow, FirstRow + RowCount)
        int RowCount = 0;
        bool Header = false;  // the first sheet
        bool Summary = false; // statistics, grade, chart, signature
    };
    const std::vector<TSheet> &Sheets() const { return Plan; }

    int PageCount() const override { return int(Plan.size()); }
    void DrawPage(QCPPainter &painter, int index, double sx, double sy) override;
    QString Title() const override { return QStringLiteral("Протокол испытаний серии"); }

    // Rows of the table that fit on the first and on every further sheet.
    static int FirstSheetRows();
    static int SheetRows();

private:
    const TSeries &Series;
    std::vector<TSheet> Plan;
    std::unique_ptr<QCustomPlot> Chart;
};

// The chart data of a series: m of each test, its statistics, and the bands of its
// material when the series has one grading rule.
TSeriesChartData SeriesChartDataOf(const TSeries &series);

// Writes the protocol of `series` as one PDF file (written in full or not at all);
// stopped by `progress`, false with an empty reason.
bool SaveSeriesReportPdf(const QString &fileName, const TSeries &series,
                         QString *errorText = nullptr, const TReportProgress &progress = {});
