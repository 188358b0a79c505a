// qel-cli export / report: the text export of one result and the printed protocol as
// PDF, through the same code as the program's Export and Report actions.
#include "tools/qel-cli/CliCommand.h"

#include "output/ReportUnit.h"
#include "output/TextExportUnit.h"
#include "project/MainDataModuleUnit.h"
#include "tools/qel-cli/CliProject.h"

#include <QDir>
#include <QLocale>

namespace {

// Opens the project, moves the result cursor to the parsed row, reads that result and writes it
// with the locale's decimal separator. Database errors raised after the open are caught and become
// exit status 1.
int RunExport(const QStringList &args, QTextStream &, QTextStream &err)
{
    if (args.size() != 3) {
        err << "usage: qel-cli export PROJECT.fdb ROW OUT.txt\n";
        return kCliExitUsage;
    }
    TMainDataModule dm;
    if (!OpenCliProject(dm, args[0], err, QStringLiteral("export")))
        return kCliExitProject;
    try {
        int row = 0;
        // Takes the open project, so it can only run after OpenCliProject.
        if (!ParseCliRow(args[1], dm, row, "export", err))
            return 1;
        // GetCurrentResult reads the record under the cursor, so the cursor must move first.
        dm.ResultDataSet->SetRecNo(row);
        TMsrResult result;
        // Any outcome other than crRead means the row's result could not be read.
        if (dm.GetCurrentResult(result) != crRead) {
            err << "qel-cli export: row " << row << " holds no readable result\n";
            return 1;
        }
        QString reason;
        if (!WriteTextExportFile(args[2], result, QLocale::system().decimalPoint().toStdString(),
                                 &reason)) {
            err << "qel-cli export: " << QDir::toNativeSeparators(args[2]) << ": " << reason
                << "\n";
            return 1;
        }
    } catch (const EDatabaseError &e) {
        err << "qel-cli export: " << ReadFailureText(e) << "\n";
        return 1;
    }
    return 0;
}

int RunReport(const QStringList &args, QTextStream &out, QTextStream &err)
{
    const char *usage = "usage: qel-cli report PROJECT.fdb OUT.pdf [--row N | --all]\n";
    // Three forms are accepted: 2 arguments (all results), 3 ending in --all, or 4 with --row N.
    // For example, "p.fdb out.pdf --row" has 3 arguments without --all, so it goes to usage.
    if (args.size() != 2 && !(args.size() == 3 && args[2] == QLatin1String("--all")) &&
        !(args.size() == 4 && args[2] == QLatin1String("--row"))) {
        err << usage;
        return kCliExitUsage;
    }
    TMainDataModule dm;
    if (!OpenCliProject(dm, args[0], err, QStringLiteral("report")))
        return kCliExitProject;
    try {
        // all is false only in the --row N form. In that form the cursor is placed on N before
        // SaveProjectReportPdf is called with all false.
        const bool all = args.size() != 4;
        if (!all) {
            int row = 0;
            if (!ParseCliRow(args[3], dm, row, "report", err))
                return 1;
            dm.ResultDataSet->SetRecNo(row);
        }
        TMainReport report;
        QString reason;
        // The program's default curve colour (black). The pages are drawn as the
        // results are read, one at a time.
        const TReportProgress stopOnSignal = [](int, int) { return !CliInterrupted(); };
        // The progress callback returns false once a signal has arrived, which stops drawing
        // between results.
        const int pages = SaveProjectReportPdf(args[1], report, dm, all, QColor(Qt::black), &reason,
                                               stopOnSignal);
        // This is checked before the page count. A stopped run must not be reported as having no
        // results or as failing to write.
        if (CliInterrupted())
            return kCliExitInterrupted; // nothing written
        // A page count of 0 means the project holds no results. A negative count means failure,
        // with reason filled in.
        if (pages == 0) {
            err << "qel-cli report: the project has no results\n";
            return 1;
        }
        if (pages < 0) {
            err << "qel-cli report: " << QDir::toNativeSeparators(args[1]) << ": " << reason
                << "\n";
            return 1;
        }
        // Prints, for example, "1 page" or "3 pages".
        out << pages << (pages == 1 ? " page\n" : " pages\n");
    } catch (const EDatabaseError &e) {
        err << "qel-cli report: " << ReadFailureText(e) << "\n";
        return 1;
    }
    return 0;
}

} // namespace

std::vector<TCliCommand> OutputCommands()
{
    return {
        {"export",
         {{"export PROJECT.fdb ROW OUT.txt", "the samples of a row as text (index TAB kPa)"}},
         "Exit status: 0 written, 1 no such row or OUT not written, 2 usage,\n"
         "4 the project could not be opened, 5 no answer from the server (--timeout).\n",
         RunExport},
        {"report",
         {{"report PROJECT.fdb OUT.pdf [--row N | --all]", "the test protocol as PDF"}},
         "One A4 landscape page per result: every result (the default, or --all) or\n"
         "row N only. Prints \"N page(s)\".\n"
         "Exit status: 0 written, 1 no results, no such row or OUT not written, 2 usage,\n"
         "4 the project could not be opened, 5 no answer from the server (--timeout).\n",
         RunReport,
         true},
    };
}
