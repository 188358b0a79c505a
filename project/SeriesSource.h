#pragma once

// The tests of a series as the series window, its protocol, its table export and
// qel-cli take them from a project: the list's values of each row, its result decoded
// once (the samples dropped again), its m, a and W and the texts of them.

#include "measure/MsrResult.h"
#include "measure/ResultParams.h"
#include "measure/SeriesStats.h"
#include "measure/ValueFormat.h"
#include "project/CachedDataSet.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <vector>

struct TSeriesRow
{
    int ListRow = -1; // row of the result list it was taken from (-1: from the file)
    QVariant Key;
    QVariant Date;   // MEASURE_DATE as the list holds it (TDateTime, or null)
    QVariant Number; // MEASURE_NUMBER (or null)
    QString DateText, TimeText, NumberText; // as the list shows them
    QString Comment;
    bool Readable = false;
    QString Error;     // why the result could not be read
    TMsrResult Result; // header fields only; no samples are kept
    TMsrParams Params;
    TMsrResultTexts Texts; // with the decimal separator given when it was made

    TSeriesTest Test() const;
    bool Counted() const { return SeriesLeftOutOf(Test()) == TSeriesLeftOut::Counted; }
    // "dd.mm.yyyy hh:mm:ss №N", how the window and the protocol name a test.
    QString Title() const;
    // The title and, on a second line, m and W: what a point of the chart tells.
    QString Tip() const;
};

struct TSeries
{
    std::vector<TSeriesRow> Rows;
    TSeriesStats Stats;
    // The period of the tests, their objects and materials, in words for a header:
    // "01.03.2024 – 05.03.2024", "Плита, Стена", "Бетон".
    QString Period() const;
    QString Objects() const;
    QString Materials() const;
    // The tests left out, named one per line with the reason.
    QStringList LeftOut() const;
    // The heading over them, "Не вошли в статистику:".
    static QString LeftOutHeading() { return QStringLiteral("Не вошли в статистику:"); }
    // "Статистика серии (8 исп.)", or with tests left out "(учтено 6 из 8 исп.)": the
    // heading of the statistics, whose count is theirs.
    QString StatsHeading() const;
};

class TMainDataModule;

// A row of the data module's result list, its image read now (from the file when it
// lies there only, TMainDataModule::ResultImage). A row whose image cannot be read
// comes back unreadable with the reason; a lost connection to the project's server
// throws (EConnectionLost, ELoginRefused), and so does a disconnected project's image
// that is not in memory (EDisconnected).
TSeriesRow SeriesRowOf(TMainDataModule &dataModule, int row, const QString &decimalSeparator);
// A row as TMainDataModule::ReadStoredResults hands it (its image included).
TSeriesRow SeriesRowOf(const TCachedDataSet &dataSet, const TCachedDataSet::TRow &values,
                       const QString &decimalSeparator);

// Hears (rows done, rows in all); false stops the loading.
using TSeriesProgress = std::function<bool(int, int)>;

// The series of list rows `rows` (in that order) with its statistics. False when
// `progress` stopped it; throws as SeriesRowOf does.
bool LoadSeries(TMainDataModule &dataModule, const std::vector<int> &rows,
                const QString &decimalSeparator, TSeries &series,
                const TSeriesProgress &progress = {});

// Recomputes the statistics of `series.Rows`.
void UpdateSeriesStats(TSeries &series);

// Columns of the series table (window, protocol, table export).
enum TSeriesColumn
{
    scDate,
    scTime,
    scNumber,
    scObject,
    scStuff,
    scM,
    scA,
    scW,
    scCounted, // "не учтено" for a test the statistics leave out, else empty
    scComment,
    scColumnCount
};

QString SeriesColumnTitle(int column);
// The cell's text; "?" for the values of a result that could not be read.
QString SeriesCellText(const TSeriesRow &row, int column);

// The statistics in the order they are shown: what, and its text ("—"-like `missing`
// for a value that does not exist).
enum TSeriesStatLine
{
    slCount,
    slMean,
    slSd,
    slCv,
    slMin,
    slMax,
    slGeoMean,
    slSeriesGrade,
    slMinGrade,
    slMaxGrade,
    slLineCount
};
QString SeriesStatLabel(int line);
// The note under the statistics: they come from m as measured, not as printed.
QString SeriesStatsNote();
QStringList SeriesStatTexts(const TSeriesStats &stats, const QString &decimalSeparator,
                            const QString &missing);
