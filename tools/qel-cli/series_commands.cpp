// qel-cli series: the tests of one structure picked from a project by the filter of the
// result list, their statistics and series grade, and the table, .csv and protocol
// files of the series window.
#include "tools/qel-cli/CliCommand.h"

#include "output/SeriesExport.h"
#include "output/SeriesReport.h"
#include "project/MainDataModuleUnit.h"
#include "project/ResultFilter.h"
#include "project/SeriesSource.h"
#include "tools/qel-cli/CliProject.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

namespace {

struct TSeriesArgs
{
    QString Project;
    TResultFilter Filter;
    std::optional<int> RowFrom, RowTo;
    QString Xlsx, Csv, Pdf;
};

// An object or material as `list` shows it (its name, any case) or as its index from 0;
// what is wrong when it is neither.
template <std::size_t N>
QString ParseNameOrIndex(const QString &option, const QString &value,
                         const std::array<std::string_view, N> &names, std::int32_t &index)
{
    bool isNumber = false;
    const int n = value.trimmed().toInt(&isNumber);
    if (isNumber && n >= 0 && std::size_t(n) < N) {
        index = n;
        return QString();
    }
    QStringList known;
    for (std::size_t i = 0; i < N; ++i) {
        const QString name = QString::fromUtf8(names[i].data(), qsizetype(names[i].size()));
        if (!isNumber && name.compare(value.trimmed(), Qt::CaseInsensitive) == 0) {
            index = std::int32_t(i);
            return QString();
        }
        known << QStringLiteral("%1 %2").arg(i).arg(name);
    }
    return QStringLiteral("%1: there is no %2 \"%3\"; one of: %4")
        .arg(option, option.mid(2), value, known.join(QStringLiteral(", ")));
}

// Parses the arguments; an empty string when they are fine, else what is wrong.
QString ParseSeriesArgs(const QStringList &args, TSeriesArgs &a)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (!arg.startsWith(QLatin1String("--"))) {
            if (!a.Project.isEmpty())
                return QStringLiteral("more than one project: ") + arg;
            a.Project = arg;
            continue;
        }
        if (i + 1 >= args.size())
            return arg + QStringLiteral(" needs a value");
        const QString value = args[++i];
        if (arg == QLatin1String("--from") || arg == QLatin1String("--to")) {
            const QDate d = QDate::fromString(value, QStringLiteral("dd.MM.yyyy"));
            if (!d.isValid())
                return QStringLiteral("not a date DD.MM.YYYY: ") + value;
            (arg == QLatin1String("--from") ? a.Filter.From : a.Filter.To) = d;
        } else if (arg == QLatin1String("--object")) {
            const QString wrong = ParseNameOrIndex(arg, value, ObjectNames, a.Filter.ObjectIndex);
            if (!wrong.isEmpty())
                return wrong;
        } else if (arg == QLatin1String("--material")) {
            const QString wrong = ParseNameOrIndex(arg, value, StuffNames, a.Filter.StuffIndex);
            if (!wrong.isEmpty())
                return wrong;
        } else if (arg == QLatin1String("--numbers")) {
            std::optional<int> from, to;
            if (!ParseCliRange(value, from, to))
                return QStringLiteral("--numbers takes A-B: ") + value;
            a.Filter.NumberFrom = from;
            a.Filter.NumberTo = to;
        } else if (arg == QLatin1String("--rows")) {
            if (!ParseCliRange(value, a.RowFrom, a.RowTo) || *a.RowFrom < 1)
                return QStringLiteral("--rows takes A-B from 1: ") + value;
        } else if (arg == QLatin1String("--comment")) {
            a.Filter.CommentContains = value;
        } else if (arg == QLatin1String("--xlsx")) {
            a.Xlsx = value;
        } else if (arg == QLatin1String("--csv")) {
            a.Csv = value;
        } else if (arg == QLatin1String("--pdf")) {
            a.Pdf = value;
        } else {
            return QStringLiteral("unknown option ") + arg;
        }
    }
    if (a.Project.isEmpty())
        return QStringLiteral("no project given");
    if (!a.Filter.From.isNull() && !a.Filter.To.isNull() && a.Filter.From > a.Filter.To)
        return QStringLiteral("--from %1 is after --to %2")
            .arg(a.Filter.From.toString(u"dd.MM.yyyy"), a.Filter.To.toString(u"dd.MM.yyyy"));
    return QString();
}

using TFileWriter = std::function<bool(const QString &file, QString *reason)>;

// Writes every file or none: each first into a new file beside it (created by its
// writer, so with the usual permissions), and only when all of them are written are
// they put in place. `failedFile` and `reason` say which one failed and why; what was
// there before stays as it was.
bool WriteAllOrNone(const std::vector<std::pair<QString, TFileWriter>> &jobs, QString &failedFile,
                    QString &reason)
{
    std::vector<QString> parts;
    bool done = false;
    const auto removeParts = qScopeGuard([&] {
        if (!done)
            for (const QString &part : parts)
                QFile::remove(part);
    });
    const auto fail = [&](const QString &file, const QString &why) {
        failedFile = file;
        reason = why;
        return false;
    };
    for (const auto &[target, write] : jobs) {
        const QFileInfo info(target);
        if (info.isDir())
            return fail(target, QStringLiteral("is a folder"));
        if (!info.dir().exists())
            return fail(target, QStringLiteral("no such folder"));
        const QString part = info.dir().filePath(QStringLiteral(".%1.%2.part")
                                                     .arg(info.fileName())
                                                     .arg(QCoreApplication::applicationPid()));
        parts.push_back(part);
        QString why;
        if (!write(part, &why))
            return fail(target, why);
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        // rename() replaces the file in one step (same folder, so same file system).
        if (std::rename(QFile::encodeName(parts[i]).constData(),
                        QFile::encodeName(jobs[i].first).constData()) != 0)
            return fail(jobs[i].first, QString::fromLocal8Bit(std::strerror(errno)));
    }
    done = true;
    return true;
}

// The tests a filter picks: their rows for the series, and their lines as `list`
// prints them.
struct TPickedTests
{
    TSeries Series;
    std::string Lines;
};

// Reads the project's tests in its order, keeps those `a` picks, and closes the
// project; what went wrong, or nothing.
QString ReadPickedTests(TMainDataModule &dm, const TSeriesArgs &a, TPickedTests &picked)
{
    const QString sep = QLocale::system().decimalPoint();
    const std::string sepUtf8 = sep.toStdString();
    const TCachedDataSet &d = *dm.ResultDataSet;
    try {
        int row = 0;
        dm.ReadStoredResults([&](TCachedDataSet::TRow &values) {
            if (CliInterrupted())
                return false;
            ++row;
            if ((a.RowFrom && row < *a.RowFrom) || (a.RowTo && row > *a.RowTo))
                return !a.RowTo || row < *a.RowTo;
            const QByteArray image = values[rfMeasureData].toByteArray();
            const std::optional<TMaterialAndObject> header = ResultHeaderOfImage(image);
            const QString comment =
                d.ValueOf(rfMeasureComment, values[rfMeasureComment]).toString();
            if (!MatchesResultFilter(a.Filter, values[rfMeasureDate], values[rfMeasureNumber],
                                     comment, header ? &*header : nullptr))
                return true;
            AppendListLine(picked.Lines, row, d, values, sepUtf8);
            picked.Lines += '\n';
            picked.Series.Rows.push_back(SeriesRowOf(d, values, sep));
            return true;
        });
        dm.CloseProjectDatabase();
    } catch (const EDatabaseError &e) {
        return ReadFailureText(e);
    }
    return QString();
}

// The tests as `list` prints them, an empty line, then the statistics as key<TAB>value
// lines; why the series has no grade and the tests left out go to `err`.
void PrintSeries(const TPickedTests &picked, QTextStream &out, QTextStream &err)
{
    const TSeries &series = picked.Series;
    out << kListHeader;
    out.flush();
    out << QString::fromStdString(picked.Lines) << "\n";
    const QStringList texts =
        SeriesStatTexts(series.Stats, QLocale::system().decimalPoint(), QStringLiteral("-"));
    const char *const keys[slLineCount] = {"count", "m_mean",    "m_sd",     "m_cv",  "m_min",
                                           "m_max", "m_geomean", "w_series", "w_min", "w_max"};
    for (int line = 0; line < slLineCount; ++line)
        out << keys[line] << "\t" << texts.value(line) << "\n";
    // In the window's words, as its series window shows them.
    if (series.Stats.NoGrade != TSeriesNoGrade::None)
        err << QString::fromStdString(GetSeriesNoGradeStr(series.Stats.NoGrade)) << "\n";
    const QStringList leftOut = series.LeftOut();
    if (!leftOut.isEmpty())
        err << TSeries::LeftOutHeading() << "\n" << leftOut.join(u'\n') << "\n";
    out.flush();
}

// The table, .csv and protocol files the options name: all of them, or none. Returns
// the exit status.
int WriteSeriesFiles(const TSeriesArgs &a, const TSeries &series, QTextStream &err)
{
    const QLocale locale = QLocale::system();
    std::vector<std::pair<QString, TFileWriter>> files;
    if (!a.Xlsx.isEmpty())
        files.emplace_back(a.Xlsx, [&](const QString &f, QString *why) {
            return WriteSeriesXlsx(f, series, why);
        });
    if (!a.Csv.isEmpty())
        files.emplace_back(a.Csv, [&](const QString &f, QString *why) {
            return WriteSeriesCsv(f, series, locale, why);
        });
    if (!a.Pdf.isEmpty())
        files.emplace_back(a.Pdf, [&](const QString &f, QString *why) {
            return SaveSeriesReportPdf(f, series, why);
        });
    QString file, reason;
    if (!WriteAllOrNone(files, file, reason)) {
        err << "qel-cli series: " << file << ": " << reason << "; no file written\n";
        return 1;
    }
    return 0;
}

int RunSeries(const QStringList &args, QTextStream &out, QTextStream &err)
{
    TSeriesArgs a;
    const QString wrong = ParseSeriesArgs(args, a);
    if (!wrong.isEmpty()) {
        err << "qel-cli series: " << wrong << "\n"
            << "usage: qel-cli series PROJECT.fdb [--from DD.MM.YYYY] [--to DD.MM.YYYY] "
               "[--object N|NAME] [--material N|NAME] [--numbers A-B] [--comment TEXT] [--rows "
               "A-B] "
               "[--xlsx FILE] [--csv FILE] [--pdf FILE]\n";
        return kCliExitUsage;
    }
    TMainDataModule dm;
    if (!OpenCliProject(dm, a.Project, err, QStringLiteral("series"), true))
        return kCliExitProject;
    TPickedTests picked;
    const QString failure = ReadPickedTests(dm, a, picked);
    if (!failure.isEmpty()) {
        err << "qel-cli series: " << failure << "\n";
        return 1;
    }
    if (CliInterrupted())
        return kCliExitInterrupted;
    if (picked.Series.Rows.empty()) {
        err << "qel-cli series: no test matches; nothing written\n";
        return 1;
    }
    UpdateSeriesStats(picked.Series);
    PrintSeries(picked, out, err);
    return WriteSeriesFiles(a, picked.Series, err);
}

} // namespace

std::vector<TCliCommand> SeriesCommands()
{
    return {
        {"series",
         {{"series PROJECT.fdb [OPTION...]",
           "statistics and grade of the tests a filter picks; table and protocol files"}},
         "Options: --from DD.MM.YYYY, --to DD.MM.YYYY, --object N|NAME, --material N|NAME,\n"
         "--numbers A-B, --comment TEXT, --rows A-B, --xlsx FILE, --csv FILE, --pdf FILE.\n"
         "Picks the tests of the list (rows from 1, as `list` numbers them) that match every\n"
         "condition given: dates inclusive (--from not after --to), object and material\n"
         "by index from 0 or by name as `list` shows it (any case), numbers\n"
         "A-B inclusive, the comment containing TEXT (any case). Prints them as `list`\n"
         "does, an empty line, then key<TAB>value lines: count, m_mean, m_sd, m_cv (per\n"
         "cent), m_min, m_max, m_geomean, w_series, w_min, w_max (\"-\" where there is no\n"
         "value). Why the series has no grade, and tests left out, go to the standard\n"
         "error. --xlsx, --csv and --pdf write the table and the protocol: all of them or,\n"
         "when one cannot be written, none.\n"
         "Exit status: 0 done, 1 no test matches (nothing written), the project could not be\n"
         "read or a file not written, 2 usage, 4 the project could not be opened, 5 no answer\n"
         "from the server (--timeout).\n",
         RunSeries,
         true},
    };
}
