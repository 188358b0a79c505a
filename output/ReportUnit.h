#pragma once

// The test protocol: one landscape A4 page per result, drawn from the page template
// (ReportTemplate.h) with the fields of the result and its pressure curve.
//
// Preparing turns results into TReportPage values (field texts plus the curve, thinned
// to the printed width); drawing puts prepared pages on any paged device: the printer,
// the preview, a PDF file or JPEG pictures.

#include "measure/MsrResult.h"
#include "measure/ResultParams.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QLocale>
#include <QObject>
#include <QPageLayout>
#include <QString>
#include <QVector>

#include <qcustomplot.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPagedPaintDevice;
class TMainDataModule;

// One prepared page.
struct TReportPage
{
    QHash<QString, QString> Fields; // field name -> text
    QVector<QCPGraphData> Curve;    // seconds, kPa; thinned
    QColor SeriesColor;
};

using TReportPages = std::vector<TReportPage>;

// Hears (pages done, pages in all) during a long step; returning false stops it.
using TReportProgress = std::function<bool(int, int)>;

// The chart is laid out as if on a 96 dpi screen and scaled onto the paper, so that
// the printed chart keeps the proportions of the one on screen.
constexpr double kReportChartDpi = 96.0;

// Picture resolution of pages saved as JPEG.
constexpr double kReportJpegDpi = 150.0;

// "начало  dd.mm.yyyy  hh:mm" of a TDateTime; the time separator is the locale's.
QString GetBeginRegStr(TDateTime when, const QString &timeSeparator);

// The texts of every field of the page for `result`.
QHash<QString, QString> GetReportFields(const TMsrResult &result, const TMsrParams &params,
                                        const QLocale &locale);

// Reduces a curve whose keys ascend to at most 2 * columns + 2 points: per column of
// the key range its lowest and highest point in their order (only the column's first
// point when they differ by no more than `flatSpan`), plus the first and the last
// point. A curve that short already is returned as it is. Drawn at that width the
// thinned curve covers the pixels of the whole one.
QVector<QCPGraphData> ThinCurve(const QVector<QCPGraphData> &curve, int columns,
                                double flatSpan = 0.0);

// Leaves out the points of a polyline that lie within `tolerance` of the line through
// the points kept around them (Ramer-Douglas-Peucker), distances measured in pixels of
// `keyPixel` by `valuePixel`. The first and the last point stay; no point of the curve
// is farther than `tolerance` pixels from the result.
QVector<QCPGraphData> SimplifyCurve(const QVector<QCPGraphData> &curve, double keyPixel,
                                    double valuePixel, double tolerance);

// A4 landscape with the margins of the protocol form.
QPageLayout ReportPageLayout();

// The report's chart and the page drawing. The main window keeps one for its
// lifetime (the hidden report chart is built once).
class TMainReport : public QObject
{
    Q_OBJECT

public:
    explicit TMainReport(QObject *parent = nullptr);
    ~TMainReport() override;

    // A hidden copy of the pressure chart's configuration, changed for paper: white
    // background, solid frame and grid, fonts sized for the page.
    QCustomPlot *ReportChart() const { return Chart.get(); }
    QCPGraph *ReportSeries() const;

    // Empties every series and both axis titles.
    void ClearReportGraphics();

    // The page of `result`: its fields and its curve in `seriesColor`.
    TReportPage BuildPage(const TMsrResult &result, const QColor &seriesColor,
                          const QLocale &locale = QLocale::system());
    // A page for a row that holds no readable result: every field "?" and no curve.
    TReportPage BuildUnreadablePage(const QColor &seriesColor) const;

    // Fills one page from the data module's current row and, when `allRecords`, moves
    // the result list on to the next row.
    TReportPage MainReportManualBuild(TMainDataModule &dataModule, bool allRecords,
                                      const QColor &seriesColor,
                                      const QLocale &locale = QLocale::system());

    // Draws one page on a painter whose device coordinates start at the sheet's
    // top-left corner; `pixelsPerMm` is the device's resolution.
    void DrawPage(QCPPainter &painter, const TReportPage &page, double pixelsPerMmX,
                  double pixelsPerMmY);

    // Draws the pages numbered in `pageNumbers` (1-based, in that order) on `device`,
    // one sheet each. False when the device cannot be painted on, or when `progress`
    // (sheets done, sheets in all) stopped the drawing by returning false.
    bool RenderPages(QPagedPaintDevice &device, const TReportPages &pages,
                     const QList<int> &pageNumbers, const TReportProgress &progress = {});
    bool RenderPages(QPagedPaintDevice &device, const TReportPages &pages,
                     const TReportProgress &progress = {});
    // The same for pages made one at a time: `pageAt(i)` for i in 0..count-1 gives the
    // page to draw next (valid until the next call), or null to draw none.
    bool RenderPageSequence(QPagedPaintDevice &device, int count,
                            const std::function<const TReportPage *(int)> &pageAt,
                            const TReportProgress &progress = {});

    // Width of the chart in layout pixels, the width a curve is thinned to.
    static int ChartColumns();

private:
    void LoadCurve(const TReportPage &page);

    std::unique_ptr<QCustomPlot> Chart;
};

// Prepares the chain of pages: the current result alone, or every result in list
// order. The data-aware controls are frozen and the cursor kept while it runs, and
// both are given back in every case, a thrown error included. `progress` (may be
// empty) hears (pages done, pages in all) and stops the preparing by returning false;
// nullopt then, as for a chain with no page.
std::optional<TReportPages> PrepareReport(TMainReport &report, TMainDataModule &dataModule,
                                          bool allRecords, const QColor &seriesColor,
                                          const TReportProgress &progress = {},
                                          const QLocale &locale = QLocale::system());

// The same for the list rows `rows` (0-based, in that order): the rows a filtered list
// shows.
std::optional<TReportPages> PrepareReport(TMainReport &report, TMainDataModule &dataModule,
                                          const std::vector<int> &rows, const QColor &seriesColor,
                                          const TReportProgress &progress = {},
                                          const QLocale &locale = QLocale::system());

// Writes the pages as one PDF file; the file is replaced only when it was written in
// full. On failure returns false with the reason in `errorText`; stopped by
// `progress`, it returns false with an empty reason and writes nothing.
bool SaveReportPdf(const QString &fileName, TMainReport &report, const TReportPages &pages,
                   QString *errorText = nullptr, const TReportProgress &progress = {});

// The protocol of the current result, or of every result in list order, written
// straight from the project as one PDF file: each page is prepared from its result and
// drawn before the next result is read, so memory does not grow with the number of
// results. The controls are frozen and the cursor kept as by PrepareReport. Returns the
// number of pages written, 0 when the project has no result (no file is written), -1
// when the file could not be written (the reason in `errorText`) or when `progress`
// (pages done, pages in all) stopped it by returning false (no reason; nothing written).
// Errors of the project (EDatabaseError) propagate and leave no file.
int SaveProjectReportPdf(const QString &fileName, TMainReport &report, TMainDataModule &dataModule,
                         bool allRecords, const QColor &seriesColor, QString *errorText = nullptr,
                         const TReportProgress &progress = {},
                         const QLocale &locale = QLocale::system());

// Name of the JPEG file of page `pageNumber` (from 1) for the chosen name: its
// extension replaced by "_", then the number and ".jpg" ("a/report.pdf", 2 ->
// "a/report_2.jpg").
QString JpegPageFileName(const QString &chosenName, int pageNumber);

// One page as a picture at `dpi` dots per inch, on white.
QImage RenderReportPageImage(TMainReport &report, const TReportPage &page, double dpi);

// Writes one JPEG picture per page, quality 100. On failure returns false with the
// file and the reason in `errorText`; pages written before stay. Stopped by
// `progress`, it returns false with an empty reason.
bool SaveReportJpegs(const QString &chosenName, TMainReport &report, const TReportPages &pages,
                     QString *errorText = nullptr, const TReportProgress &progress = {});
