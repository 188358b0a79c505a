/*
 * Builds a series of test results from result-list rows and turns it into the texts of a series
 * table and its statistics. LoadSeries reads each chosen row through SeriesRowOf. That copies the
 * list's date, time, number and comment, fetches the stored image, and FillFromImage decodes it
 * into a result, parameters and display texts. UpdateSeriesStats then computes the statistics over
 * all rows. The TSeries methods and the column and statistic functions only format what a loaded
 * series already holds.
 */
#include "project/SeriesSource.h"

#include "project/DatabaseError.h"
#include "project/FieldDisplay.h"
#include "project/MainDataModuleUnit.h"

#include <QStringList>

#include <algorithm>
#include <set>

namespace {

void FillFromImage(TSeriesRow &r, const QByteArray &image, const QString &sep)
{
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t *>(image.constData()), std::size_t(image.size()));
    // A row whose image fails to decode keeps its list values and an Error text, but Readable is
    // not set. Test, NamesOf and SeriesCellText then leave its result out or show "?".
    switch (DecodeMsrImage(bytes, r.Result)) {
    case TMsrImageStatus::Ok:
        break;
    case TMsrImageStatus::Empty:
        r.Error = QStringLiteral("нет данных испытания");
        return;
    case TMsrImageStatus::Truncated:
        r.Error = QStringLiteral("данные испытания повреждены");
        return;
    }
    r.Readable = true;
    CalcResultParams(r.Result, r.Params);
    r.Texts = GetResultTexts(r.Result, r.Params, sep.toStdString());
    // Samples are cleared only after CalcResultParams and GetResultTexts have used Result. Later
    // calls of Test on this row get Result without them.
    r.Result.Samples = {};
}

void FillListValues(TSeriesRow &r, const TCachedDataSet &d, const QVariant &date,
                    const QVariant &time, const QVariant &number, const QVariant &comment)
{
    r.Date = date;
    r.Number = number;
    r.DateText = d.DisplayTextOf(rfMeasureDate, date);
    r.TimeText = d.DisplayTextOf(rfMeasureTime, time);
    r.NumberText = d.DisplayTextOf(rfMeasureNumber, number);
    r.Comment = comment.toString();
}

} // namespace

TSeriesTest TSeriesRow::Test() const
{
    // An unreadable row yields a default TSeriesTest, so it still takes its place in the
    // statistics input and the indices stay aligned with Rows.
    return Readable ? MakeSeriesTest(Result, Params) : TSeriesTest{};
}

QString TSeriesRow::Title() const
{
    return QStringLiteral("%1 %2 №%3").arg(DateText, TimeText, NumberText);
}

QString TSeriesRow::Tip() const
{
    if (!Readable)
        return QStringLiteral("%1\nне прочитано (%2)").arg(Title(), Error);
    return QStringLiteral("%1\nm = %2 с/см³, %3")
        .arg(Title(), QString::fromStdString(Texts.AirPenetratResist),
             QString::fromStdString(Texts.WaterResistGrade));
}

TSeriesRow SeriesRowOf(TMainDataModule &dataModule, int row, const QString &sep)
{
    const TCachedDataSet &d = *dataModule.ResultDataSet;
    TSeriesRow r;
    r.ListRow = row;
    r.Key = d.Value(row, rfMeasureResultTablePk);
    FillListValues(r, d, d.Value(row, rfMeasureDate), d.Value(row, rfMeasureTime),
                   d.Value(row, rfMeasureNumber), d.Value(row, rfMeasureComment));
    QByteArray image;
    try {
        image = dataModule.ResultImage(row);
    } catch (const EConnectionLost &) {
        // These three clauses must stay ahead of EDatabaseError: the first matching handler is
        // chosen, so one of them derived from it would otherwise be recorded as this row's error
        // instead of stopping the whole load.
        throw; // not this row's fault: the series cannot be read now
    } catch (const EDisconnected &) {
        throw;
    } catch (const ELoginRefused &) {
        throw;
    } catch (const EDatabaseError &e) {
        // Any other database error counts against this row only. The row is returned with its list
        // values and the message, and loading goes on with the next row.
        r.Error = e.Message;
        return r;
    }
    FillFromImage(r, image, sep);
    return r;
}

// Builds a row from a record's values rather than a list row, so ListRow is not set here. The
// image comes straight from rfMeasureData, with no database read and no error to catch.
TSeriesRow SeriesRowOf(const TCachedDataSet &d, const TCachedDataSet::TRow &values,
                       const QString &sep)
{
    TSeriesRow r;
    r.Key = values[rfMeasureResultTablePk];
    FillListValues(r, d, values[rfMeasureDate], values[rfMeasureTime], values[rfMeasureNumber],
                   d.ValueOf(rfMeasureComment, values[rfMeasureComment]));
    FillFromImage(r, values[rfMeasureData].toByteArray(), sep);
    return r;
}

void UpdateSeriesStats(TSeries &series)
{
    std::vector<TSeriesTest> tests;
    tests.reserve(series.Rows.size());
    for (const TSeriesRow &r : series.Rows)
        tests.push_back(r.Test());
    series.Stats = CalcSeriesStats(tests);
}

bool LoadSeries(TMainDataModule &dataModule, const std::vector<int> &rows, const QString &sep,
                TSeries &series, const TSeriesProgress &progress)
{
    // Rows are collected into a separate series and moved into `series` only at the end. A cancel
    // or an exception therefore leaves the caller's series as it was.
    TSeries loaded;
    loaded.Rows.reserve(rows.size());
    const int total = int(rows.size());
    const int block = std::max(1, dataModule.ResultImageBlock());
    for (int i = 0; i < total; ++i) {
        // Progress is offered every 16 rows and once at the end; a false answer cancels the load.
        // With 40 rows it is called at 0, 16 and 32, then with (40, 40).
        if (progress && i % 16 == 0 && !progress(i, total))
            return false;
        // With a block of 10, images for rows[0..9] are requested before row 0 and rows[10..19]
        // before row 10. The last block is cut at total. A block of 1 or less asks for no
        // read-ahead.
        if (block > 1 && i % block == 0)
            dataModule.ReadResultImagesAhead(
                std::vector<int>(rows.begin() + i, rows.begin() + std::min(total, i + block)));
        loaded.Rows.push_back(SeriesRowOf(dataModule, rows[std::size_t(i)], sep));
    }
    if (progress && !progress(total, total))
        return false;
    UpdateSeriesStats(loaded);
    series = std::move(loaded);
    return true;
}

QString TSeries::Period() const
{
    double first = 0, last = 0;
    bool any = false;
    // Period is the earliest and the latest valid date of the rows, and rows without a date are
    // skipped. If both fall on the same day the text shows one date, even when their times differ.
    for (const TSeriesRow &r : Rows) {
        if (!r.Date.isValid())
            continue;
        const double d = r.Date.toDouble();
        if (!any || d < first)
            first = d;
        if (!any || d > last)
            last = d;
        any = true;
    }
    if (!any)
        return QStringLiteral("?");
    const auto text = [](double days) {
        return DateTimeToQDateTime(days).date().toString(u"dd.MM.yyyy");
    };
    const QString a = text(first), b = text(last);
    return a == b ? a : a + QStringLiteral(" – ") + b;
}

namespace {

QString NamesOf(const std::vector<TSeriesRow> &rows, bool objects)
{
    // The set only detects repeats, so names appear once each, in the order their rows first show
    // them. Unreadable rows add no name.
    std::set<std::int32_t> seen;
    QStringList names;
    for (const TSeriesRow &r : rows) {
        if (!r.Readable)
            continue;
        const std::int32_t i = objects ? r.Result.ObjectIndex : r.Result.StuffIndex;
        if (seen.insert(i).second)
            names << QString::fromStdString(objects ? GetObjectName(i) : GetStuffName(i));
    }
    return names.join(QStringLiteral(", "));
}

} // namespace

QString TSeries::Objects() const
{
    return NamesOf(Rows, true);
}

QString TSeries::Materials() const
{
    return NamesOf(Rows, false);
}

QStringList TSeries::LeftOut() const
{
    QStringList lines;
    // Stats holds indices into Rows, so it must come from UpdateSeriesStats over these same rows.
    // Changing Rows without rerunning it leaves these indices pointing at the wrong rows.
    for (std::size_t i : Stats.Unreadable)
        lines << QStringLiteral("%1: не прочитано (%2)").arg(Rows[i].Title(), Rows[i].Error);
    for (std::size_t i : Stats.WithoutM)
        lines << QStringLiteral("%1: нет значения m").arg(Rows[i].Title());
    return lines;
}

QString TSeries::StatsHeading() const
{
    const int counted = Stats.Count, all = int(Rows.size());
    // The short heading is used only when every row was counted. With 8 of 10 counted, the longer
    // form shows both numbers.
    if (counted == all)
        return QStringLiteral("Статистика серии (%1 исп.)").arg(all);
    return QStringLiteral("Статистика серии (учтено %1 из %2 исп.)").arg(counted).arg(all);
}

QString SeriesColumnTitle(int column)
{
    switch (column) {
    case scDate:
        return QStringLiteral("Дата");
    case scTime:
        return QStringLiteral("Время");
    case scNumber:
        return QStringLiteral("№");
    case scObject:
        return QStringLiteral("Объект");
    case scStuff:
        return QStringLiteral("Материал");
    case scM:
        return QStringLiteral("m, с/см³");
    case scA:
        return QStringLiteral("a, см³/с");
    case scW:
        return QStringLiteral("W");
    case scCounted:
        return QStringLiteral("Статистика");
    case scComment:
        return QStringLiteral("Комментарий");
    }
    // An unknown column gives an empty title.
    return {};
}

QString SeriesCellText(const TSeriesRow &r, int column)
{
    switch (column) {
    case scDate:
        return r.DateText;
    case scTime:
        return r.TimeText;
    case scNumber:
        return r.NumberText;
    case scComment:
        return r.Comment;
    case scCounted:
        return r.Counted() ? QString() : QStringLiteral("не учтено");
    default:
        break;
    }
    // The date, time, number, comment and counted columns are answered above even for an
    // unreadable row. Every result-based column of such a row shows "?".
    if (!r.Readable)
        return QStringLiteral("?");
    switch (column) {
    case scObject:
        return QString::fromStdString(r.Texts.Object);
    case scStuff:
        return QString::fromStdString(r.Texts.Stuff);
    case scM:
        return QString::fromStdString(r.Texts.AirPenetratResist);
    case scA:
        return QString::fromStdString(r.Texts.AirPermeability);
    case scW:
        return QString::fromStdString(r.Texts.WaterResistGrade);
    }
    return {};
}

QString SeriesStatLabel(int line)
{
    switch (line) {
    case slCount:
        return QStringLiteral("Количество испытаний");
    case slMean:
        return QStringLiteral("Среднее m, с/см³");
    case slSd:
        return QStringLiteral("Стандартное отклонение m, с/см³");
    case slCv:
        return QStringLiteral("Коэффициент вариации m, %");
    case slMin:
        return QStringLiteral("Минимум m, с/см³");
    case slMax:
        return QStringLiteral("Максимум m, с/см³");
    case slGeoMean:
        return QStringLiteral("Среднее геометрическое m, с/см³");
    case slSeriesGrade:
        return QStringLiteral("Марка серии (по среднему m)");
    case slMinGrade:
        return QStringLiteral("Наименьшая марка испытания");
    case slMaxGrade:
        return QStringLiteral("Наибольшая марка испытания");
    }
    return {};
}

QString SeriesStatsNote()
{
    return QStringLiteral("Статистика вычислена по неокруглённым значениям m.");
}

QStringList SeriesStatTexts(const TSeriesStats &stats, const QString &sep, const QString &missing)
{
    const TSeriesStatsTexts t =
        GetSeriesStatsTexts(stats, sep.toStdString(), missing.toStdString());
    QStringList out;
    // The texts are listed in the same order as SeriesStatLabel's cases, from Count to MaxGrade. A
    // caller that pairs them by index relies on the sl values following that order.
    for (const std::string *s : {&t.Count, &t.Mean, &t.Sd, &t.Cv, &t.Min, &t.Max, &t.GeoMean,
                                 &t.SeriesGrade, &t.MinGrade, &t.MaxGrade})
        out << QString::fromStdString(*s);
    return out;
}
