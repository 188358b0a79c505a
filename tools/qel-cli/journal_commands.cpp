// qel-cli delete / history / journal: deleting tests with the reason the project's change
// journal keeps, reading the journal, and starting it in a project made without one.
#include "tools/qel-cli/CliCommand.h"

#include "output/JournalExport.h"
#include "project/ChangeJournal.h"
#include "project/MainDataModuleUnit.h"
#include "tools/qel-cli/CliProject.h"

#include <QDir>

#include <optional>
#include <utility>
#include <vector>

namespace {

// The rows of ROWS ("3", "2,5-7"), each a range from-to; false when it is not such a list.
bool ParseRowList(const QString &text, std::vector<std::pair<int, int>> &ranges)
{
    // Each comma-separated part must pass ParseCliRange. The first part that does not refuses the
    // whole list, though pairs already appended stay in the vector.
    for (const QString &part : text.split(QLatin1Char(','))) {
        std::optional<int> from, to;
        if (!ParseCliRange(part, from, to))
            return false;
        // For "2,5-7" the vector ends with two pairs, the second being 5 to 7. Both ends are
        // dereferenced, so a successful ParseCliRange has to set both.
        ranges.emplace_back(*from, *to);
    }
    return true;
}

// The options of a command: PROJECT and the other words in `positional`, the value of
// each option of `names` in `values` (absent when not given); what is wrong, or nothing.
QString ParseOptions(const QStringList &args, const QStringList &names, QStringList &positional,
                     std::vector<std::optional<QString>> &values)
{
    // One slot per name, all absent at first, so values[k] always exists for names[k] and the
    // caller can test it without a size check.
    values.assign(std::size_t(names.size()), std::nullopt);
    for (qsizetype i = 0; i < args.size(); ++i) {
        // Only a word equal to a name counts as that option. "--reason=x" is not one of the names,
        // so it falls to the unknown-option check.
        const qsizetype option = names.indexOf(args[i]);
        if (option < 0) {
            // Any other word starting with "--" is refused. Words without that prefix, including
            // ones like "-x", become positional.
            if (args[i].startsWith(QLatin1String("--")))
                return QStringLiteral("unknown option ") + args[i];
            positional << args[i];
            continue;
        }
        // An option given as the last word has no value to take, which is a parse error rather
        // than an absent value.
        if (i + 1 >= args.size())
            return args[i] + QStringLiteral(" needs a value");
        // The next word is taken as the value even when it starts with "--". An option given twice
        // keeps its last value.
        values[std::size_t(option)] = args[++i];
    }
    return QString();
}

int RunDelete(const QStringList &args, QTextStream &out, QTextStream &err)
{
    const char *usage = "usage: qel-cli delete PROJECT.fdb ROWS --reason TEXT\n";
    QStringList positional;
    std::vector<std::optional<QString>> values;
    QString wrong = ParseOptions(args, {QStringLiteral("--reason")}, positional, values);
    std::vector<std::pair<int, int>> ranges;
    // The checks run in order, so only the first problem found is reported. The rows are parsed
    // only when the options were read without error.
    if (wrong.isEmpty() && (positional.size() != 2 || !ParseRowList(positional[1], ranges)))
        wrong = QStringLiteral("give the project and its rows, e.g. 3 or 2,5-7");
    // The journal keeps why each test went: a deletion without a reason is refused.
    if (wrong.isEmpty() && (!values[0] || values[0]->trimmed().isEmpty()))
        wrong = QStringLiteral("--reason needs a text: why the tests are deleted");
    if (!wrong.isEmpty()) {
        err << "qel-cli delete: " << wrong << "\n" << usage;
        return kCliExitUsage;
    }
    // Dereferencing is sound here: an absent reason was refused above.
    const QString reason = *values[0];

    TMainDataModule dm;
    if (!OpenCliProject(dm, positional[0], err, QStringLiteral("delete")))
        return kCliExitProject;
    // Every row is checked before any is deleted.
    const int count = dm.GetResultCount();
    std::vector<bool> picked(std::size_t(count), false);
    for (const auto &[from, to] : ranges) {
        // Only the ends of each range are checked against 1 and the result count. In a project of
        // 5, "2,9" prints "no row 9 (the project has 5)" and deletes nothing.
        if (from < 1 || to > count) {
            err << "qel-cli delete: no row " << (from < 1 ? from : to) << " (the project has "
                << count << ")\n";
            return kCliExitFailed;
        }
        for (int row = from; row <= to; ++row)
            picked[std::size_t(row - 1)] = true;
    }
    // The deletion goes ahead without a journal; this only warns that the reason is lost.
    if (!dm.HasJournal())
        err << "qel-cli delete: the project keeps no change journal; the reason is not "
               "recorded\n";
    int deleted = 0;
    bool saving = false;
    try {
        TDataControlsBlocker blocker(dm);
        // From the last: a deletion moves none of the rows still to come.
        for (int row = count; row >= 1; --row) {
            if (!picked[std::size_t(row - 1)])
                continue;
            // Rows and SetRecNo count from 1, while picked counts from 0.
            dm.ResultDataSet->SetRecNo(row);
            dm.DeleteResult(reason);
            ++deleted;
        }
        blocker.Unblock();
        // An interruption after the deletions but before ApplyChanges returns without saving any
        // of them.
        if (CliInterrupted())
            return kCliExitInterrupted; // nothing saved
        // Set just before ApplyChanges so ReportFailedChange can tell a failed save from a failed
        // deletion.
        saving = true;
        dm.ApplyChanges();
        dm.CloseProjectDatabase();
    } catch (const EDatabaseError &e) {
        ReportFailedChange(dm, e, saving, QStringLiteral("delete"), TCliSaves::Deletions, err);
        return kCliExitFailed;
    }
    out << "deleted " << deleted << "\n";
    return 0;
}

int RunHistory(const QStringList &args, QTextStream &out, QTextStream &err)
{
    QStringList positional;
    std::vector<std::optional<QString>> values;
    QString wrong =
        ParseOptions(args, {QStringLiteral("--row"), QStringLiteral("--csv")}, positional, values);
    if (wrong.isEmpty() && positional.size() != 1)
        wrong = QStringLiteral("give one project");
    if (!wrong.isEmpty()) {
        err << "qel-cli history: " << wrong << "\n"
            << "usage: qel-cli history PROJECT.fdb [--row N] [--csv FILE]\n";
        return kCliExitUsage;
    }
    const std::optional<QString> &rowText = values[0];
    const std::optional<QString> &csv = values[1];

    TMainDataModule dm;
    // The result list is read only to find row N's test.
    if (!OpenCliProject(dm, positional[0], err, QStringLiteral("history"), !rowText))
        return kCliExitProject;
    // A project without a journal ends with status 1 before any query is run.
    if (!dm.HasJournal()) {
        err << "qel-cli history: the project keeps no change journal\n";
        return kCliExitFailed;
    }
    std::vector<TJournalEntry> entries;
    try {
        TJournalQuery query;
        if (rowText) {
            int row = 0;
            // ParseCliRow reports a bad or missing row itself. The row it returns counts from 1,
            // hence row - 1 below.
            if (!ParseCliRow(*rowText, dm, row, "history", err))
                return kCliExitFailed;
            query.OneTest = true;
            // The test is found in the journal by its measure date, as a double, and its measure
            // number.
            query.TestDate = dm.ResultDataSet->Value(row - 1, rfMeasureDate).toDouble();
            query.TestNumber = dm.ResultDataSet->Value(row - 1, rfMeasureNumber);
        }
        dm.ReadJournal(query, [&entries](TJournalEntry &&e) {
            entries.push_back(std::move(e));
            // Returning false asks ReadJournal to stop once an interruption is pending. Entries
            // gathered so far are then dropped by the check below.
            return !CliInterrupted();
        });
    } catch (const EDatabaseError &e) {
        err << "qel-cli history: " << ReadFailureText(e) << "\n";
        return kCliExitFailed;
    }
    // Checked after the read, so an interrupted read writes neither the CSV nor the list.
    if (CliInterrupted())
        return kCliExitInterrupted; // nothing written
    const bool server = dm.IsServerProject();
    // With --csv the entries go only to the file; nothing is printed on standard output.
    if (csv) {
        QString reason;
        if (!WriteJournalCsv(*csv, entries, server, &reason)) {
            err << "qel-cli history: " << QDir::toNativeSeparators(*csv) << ": " << reason << "\n";
            return kCliExitFailed;
        }
        return 0;
    }
    out << "when\twho\taction\ttest\twas\tbecame\treason\n";
    for (const TJournalEntry &e : entries)
        out << JournalTsvLine(JournalEntryTexts(e, server)) << "\n";
    // Flushing first lets the status show a failed write to standard output, which becomes exit
    // status 1.
    out.flush();
    if (out.status() != QTextStream::Ok) {
        err << "qel-cli history: cannot write the list\n";
        return kCliExitFailed;
    }
    return 0;
}

int RunJournal(const QStringList &args, QTextStream &out, QTextStream &err)
{
    QStringList rest = args;
    // "--start" may stand anywhere among the words. Given twice, it is a usage error.
    const qsizetype starts = rest.removeAll(QStringLiteral("--start"));
    const bool start = starts == 1;
    // The one word left must be the project, not another option.
    if (starts > 1 || rest.size() != 1 || rest[0].startsWith(QLatin1String("--"))) {
        err << "usage: qel-cli journal PROJECT.fdb [--start]\n";
        return kCliExitUsage;
    }
    TMainDataModule dm;
    if (!OpenCliProject(dm, rest[0], err, QStringLiteral("journal"), !start))
        return kCliExitProject;
    // Without --start this only reports whether a journal is kept, with status 0.
    if (!start) {
        out << (dm.HasJournal() ? "change journal: kept\n" : "change journal: not kept\n");
        return 0;
    }
    // Starting a journal that already exists changes nothing and still ends with 0.
    if (dm.HasJournal()) {
        out << "the project keeps a change journal already\n";
        return 0;
    }
    try {
        // The project is closed only after the journal has started. An error from either step ends
        // with status 1.
        dm.StartJournal();
        dm.CloseProjectDatabase();
    } catch (const EDatabaseError &e) {
        err << "qel-cli journal: " << ReadFailureText(e) << "\n";
        return kCliExitFailed;
    }
    out << "change journal: started\n";
    return 0;
}

} // namespace

std::vector<TCliCommand> JournalCommands()
{
    // delete carries TCliSaves::Deletions, which main passes to the server timeout. history and
    // journal are listed with the remaining fields left at their defaults.
    return {
        {"delete",
         {{"delete PROJECT.fdb ROWS --reason TEXT",
           "delete rows (from 1; e.g. 3 or 2,5-7) and save, with the reason"}},
         "Deletes the rows (numbered as `list` prints them) and saves. The change journal\n"
         "keeps each deleted test whole, with the reason and the operator (--operator).\n"
         "A project without a journal: the rows are deleted all the same, and a note on\n"
         "standard error says that the reason is not recorded. Prints \"deleted K\".\n"
         "Exit status: 0 done, 1 no such row (nothing deleted) or the project not saved,\n"
         "2 usage (also without --reason or with a blank one: nothing deleted), 4 the\n"
         "project could not be opened, 5 no answer from the server (--timeout). After a\n"
         "save cut short, look at the project (`list`) before deleting again: the rows\n"
         "after a deleted one are numbered anew.\n",
         RunDelete,
         false,
         TCliSaves::Deletions},
        {"history",
         {{"history PROJECT.fdb [--row N] [--csv FILE]",
           "the change journal, newest first, tab-separated"}},
         "Prints the header line \"when who action test was became reason\" (tab-separated)\n"
         "and a line per entry, newest first; a line break or tab inside a text shows as\n"
         "\\n or \\t, a backslash as \\\\. --row N: only the entries of the test in row N.\n"
         "--csv FILE: the entries written to FILE instead (.csv: UTF-8 with a byte-order\n"
         "mark, ';' between fields), nothing printed.\n"
         "Exit status: 0 done, 1 the project keeps no change journal, no such row, the\n"
         "journal not read or the output not written, 2 usage, 4 the project could not\n"
         "be opened, 5 no answer from the server (--timeout).\n",
         RunHistory},
        {"journal",
         {{"journal PROJECT.fdb", "whether the project keeps a change journal"},
          {"journal PROJECT.fdb --start", "start the change journal in an older project"}},
         "Prints \"change journal: kept\" or \"change journal: not kept\". --start adds the\n"
         "journal to a project made without one and prints \"change journal: started\"\n"
         "(or that the project keeps one already): from then on every change of a test or\n"
         "of the description is journaled, whoever makes it. Refused while another\n"
         "connection has the project open, and on a server for a user who may not change\n"
         "its schema.\n"
         "Exit status: 0 done, 1 the start refused, 2 usage, 4 the project could not be\n"
         "opened, 5 no answer from the server (--timeout).\n",
         RunJournal},
    };
}
