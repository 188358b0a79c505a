#include "output/SeriesExport.h"

#include "output/CsvText.h"
#include "project/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <cmath>
#include <locale.h>

namespace {

// Full precision, no group separator, the locale's decimal separator; empty for NaN.
QString NumberText(double value, const QLocale &locale)
{
    if (std::isnan(value))
        return QString();
    QLocale l = locale;
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l.toString(value, 'g', QLocale::FloatingPointShortest);
}

// The value of statistic `line`, as a number (NaN: none).
double StatValue(const TSeriesStats &s, int line)
{
    constexpr double NaN = TSeriesStats::NaN;
    const auto grade = [](std::int32_t g) { return g < 0 ? NaN : double(g); };
    switch (line) {
    case slCount:
        return s.Count;
    case slMean:
        return s.Mean;
    case slSd:
        return s.Sd;
    case slCv:
        return s.Cv;
    case slMin:
        return s.Min;
    case slMax:
        return s.Max;
    case slGeoMean:
        return s.GeoMean;
    case slSeriesGrade:
        return s.NoGrade == TSeriesNoGrade::None ? grade(s.SeriesGrade) : NaN;
    case slMinGrade:
        return grade(s.MinGrade);
    case slMaxGrade:
        return grade(s.MaxGrade);
    }
    return NaN;
}

bool IsGradeLine(int line)
{
    return line == slSeriesGrade || line == slMinGrade || line == slMaxGrade;
}

} // namespace

QByteArray GetSeriesCsvData(const TSeries &series, const QLocale &locale)
{
    QStringList lines;
    QStringList header;
    for (int c = 0; c < scColumnCount; ++c)
        header << CsvField(SeriesColumnTitle(c));
    lines << header.join(QLatin1Char(';'));
    for (const TSeriesRow &r : series.Rows) {
        QStringList f;
        for (int c = 0; c < scColumnCount; ++c) {
            if (r.Readable && c == scM)
                f << NumberText(r.Params.AirPenetratResist, locale);
            else if (r.Readable && c == scA)
                f << NumberText(r.Params.AirPermeability, locale);
            else
                f << CsvField(SeriesCellText(r, c));
        }
        lines << f.join(QLatin1Char(';'));
    }
    lines << QString();
    for (int line = 0; line < slLineCount; ++line) {
        const double v = StatValue(series.Stats, line);
        QString text;
        if (!std::isnan(v))
            text = IsGradeLine(line) ? QStringLiteral("W%1").arg(int(v)) : NumberText(v, locale);
        lines << CsvField(SeriesStatLabel(line)) + QLatin1Char(';') + text;
    }
    if (series.Stats.NoGrade != TSeriesNoGrade::None)
        lines << CsvField(QString::fromStdString(GetSeriesNoGradeStr(series.Stats.NoGrade)));
    for (const QString &left : series.LeftOut())
        lines << CsvField(left);
    return CsvDocument(lines);
}

bool WriteSeriesCsv(const QString &fileName, const TSeries &series, const QLocale &locale,
                    QString *errorText)
{
    return WriteFileAtomically(fileName, GetSeriesCsvData(series, locale), errorText);
}

namespace {

struct TXlsxFormats
{
    lxw_format *Header, *Date, *Time, *Integer, *M2, *M1, *A4, *A3, *A2, *Grade, *Cv, *Bold;

    explicit TXlsxFormats(lxw_workbook *wb)
    {
        const auto numeric = [wb](const char *pattern) {
            lxw_format *f = workbook_add_format(wb);
            format_set_num_format(f, pattern);
            return f;
        };
        Header = workbook_add_format(wb);
        format_set_bold(Header);
        format_set_bottom(Header, LXW_BORDER_THIN);
        Bold = workbook_add_format(wb);
        format_set_bold(Bold);
        Date = numeric("dd.mm.yyyy");
        Time = numeric("hh:mm:ss");
        Integer = numeric("0");
        M2 = numeric("0.00");
        M1 = numeric("0.0");
        A4 = numeric("0.0000");
        A3 = numeric("0.000");
        A2 = numeric("0.00");
        Grade = numeric("\"W\"0");
        Cv = numeric("0.0");
    }
    // The display formats of the screen's text forms of m and a.
    lxw_format *OfM(double m) const { return m < 10 ? M2 : M1; }
    lxw_format *OfA(double a) const { return a < 0.1 ? A4 : a < 10 ? A3 : A2; }
};

std::string Utf8(const QString &text)
{
    return text.toStdString();
}

// The library prints its numbers (cell values, column widths) with the C library's
// formatting, which follows LC_NUMERIC: under a decimal-comma locale the sheet would
// hold "46091,37" and no reader would open it. While the book is written this thread
// alone uses the "C" numeric conventions (uselocale, not setlocale: other threads and
// the rest of the process keep theirs); the rest of the thread's locale is kept.
class TCNumericOnThisThread
{
public:
    TCNumericOnThisThread()
    {
        const locale_t current = uselocale(locale_t(nullptr));
        const locale_t copy = duplocale(current);
        if (copy)
            Numeric = newlocale(LC_NUMERIC_MASK, "C", copy);
        if (!Numeric && copy)
            freelocale(copy);
        if (Numeric)
            Previous = uselocale(Numeric);
    }
    ~TCNumericOnThisThread()
    {
        if (!Numeric)
            return;
        uselocale(Previous);
        freelocale(Numeric);
    }
    TCNumericOnThisThread(const TCNumericOnThisThread &) = delete;
    TCNumericOnThisThread &operator=(const TCNumericOnThisThread &) = delete;
    bool IsValid() const { return Numeric != locale_t(nullptr); }

private:
    locale_t Numeric = locale_t(nullptr);
    locale_t Previous = locale_t(nullptr);
};

// The header row, and the columns' widths.
void WriteHeaderRow(lxw_worksheet *ws, const TXlsxFormats &fmt)
{
    const double widths[scColumnCount] = {11, 9, 7, 10, 24, 10, 10, 6, 11, 30};
    for (int c = 0; c < scColumnCount; ++c) {
        worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), widths[c], nullptr);
        worksheet_write_string(ws, 0, lxw_col_t(c), Utf8(SeriesColumnTitle(c)).c_str(), fmt.Header);
    }
}

// A test's row: date, time, number, m, a and W as numbers in the screen's formats
// (where the test has them), the rest as text.
void WriteTestRow(lxw_worksheet *ws, lxw_row_t row, const TSeriesRow &r, const TXlsxFormats &fmt)
{
    const auto text = [&](int c) {
        const std::string s = Utf8(SeriesCellText(r, c));
        if (!s.empty())
            worksheet_write_string(ws, row, lxw_col_t(c), s.c_str(), nullptr);
    };
    if (r.Date.isValid()) {
        worksheet_write_number(ws, row, scDate, r.Date.toDouble(), fmt.Date);
        worksheet_write_number(ws, row, scTime, r.Date.toDouble(), fmt.Time);
    }
    if (r.Number.isValid())
        worksheet_write_number(ws, row, scNumber, r.Number.toDouble(), fmt.Integer);
    text(scObject);
    text(scStuff);
    const double m = r.Params.AirPenetratResist, a = r.Params.AirPermeability;
    if (r.Readable && !std::isnan(m))
        worksheet_write_number(ws, row, scM, m, fmt.OfM(m));
    else
        text(scM);
    if (r.Readable && !std::isnan(a))
        worksheet_write_number(ws, row, scA, a, fmt.OfA(a));
    else
        text(scA);
    if (r.Readable && r.Params.WaterResistGrade >= 0)
        worksheet_write_number(ws, row, scW, r.Params.WaterResistGrade, fmt.Grade);
    else
        text(scW);
    text(scCounted);
    text(scComment);
}

// From `row` on: the statistics (a label, and the value in the column of m), then why
// the series has no grade and the tests left out.
void WriteStatistics(lxw_worksheet *ws, lxw_row_t row, const TSeries &series,
                     const TXlsxFormats &fmt)
{
    for (int line = 0; line < slLineCount; ++line, ++row) {
        worksheet_write_string(ws, row, 0, Utf8(SeriesStatLabel(line)).c_str(), fmt.Bold);
        const double v = StatValue(series.Stats, line);
        if (std::isnan(v)) {
            worksheet_write_string(ws, row, scM, "—", nullptr);
            continue;
        }
        lxw_format *f = line == slCount     ? fmt.Integer
                        : line == slCv      ? fmt.Cv
                        : IsGradeLine(line) ? fmt.Grade
                                            : fmt.OfM(v);
        worksheet_write_number(ws, row, scM, v, f);
    }
    if (series.Stats.NoGrade != TSeriesNoGrade::None)
        worksheet_write_string(ws, row++, 0, GetSeriesNoGradeStr(series.Stats.NoGrade).c_str(),
                               nullptr);
    for (const QString &left : series.LeftOut())
        worksheet_write_string(ws, row++, 0, Utf8(left).c_str(), nullptr);
}

// A writer's failure: false, and `reason` in `errorText` when one is wanted.
bool FailWith(QString *errorText, const QString &reason)
{
    if (errorText)
        *errorText = reason;
    return false;
}

// Writes the book of `series` to `path`: the table, an empty row, the statistics.
// False with the library's reason in `errorText`, as the writers say it.
bool WriteBook(const QString &path, const TSeries &series, QString *errorText)
{
    lxw_workbook *wb = workbook_new(QFile::encodeName(path).constData());
    if (!wb)
        return FailWith(errorText, QStringLiteral("не удалось создать книгу"));
    const TXlsxFormats fmt(wb);
    lxw_worksheet *ws = workbook_add_worksheet(wb, "Серия");
    WriteHeaderRow(ws, fmt);
    lxw_row_t row = 1;
    for (const TSeriesRow &r : series.Rows)
        WriteTestRow(ws, row++, r, fmt);
    WriteStatistics(ws, row + 1, series, fmt);
    const lxw_error status = workbook_close(wb);
    if (status != LXW_NO_ERROR)
        return FailWith(errorText, QString::fromUtf8(lxw_strerror(status)));
    return true;
}

} // namespace

bool WriteSeriesXlsx(const QString &fileName, const TSeries &series, QString *errorText)
{
    // The library writes to a path of its own choosing; the finished book is then put
    // in place in one step.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return FailWith(errorText, scratch.errorString());
    const QString temp = scratch.filePath(QStringLiteral("series.xlsx"));
    const TCNumericOnThisThread numericC;
    if (!numericC.IsValid())
        return FailWith(errorText, QStringLiteral("не удалось выбрать числовой формат \"C\""));
    if (!WriteBook(temp, series, errorText))
        return false;
    QFile book(temp);
    if (!book.open(QIODevice::ReadOnly))
        return FailWith(errorText, book.errorString());
    return WriteFileAtomically(fileName, book.readAll(), errorText);
}

bool WriteSeriesTable(const QString &fileName, const TSeries &series, const QLocale &locale,
                      QString *errorText)
{
    if (fileName.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return WriteSeriesCsv(fileName, series, locale, errorText);
    return WriteSeriesXlsx(fileName, series, errorText);
}
