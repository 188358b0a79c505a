// qel-cli --help, --version, COMMAND --help and the usage: what scripts and people
// at a terminal expect of a command.
#include "QelVersion.h"
#include "tests/support/ProgramRun.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// Runs the built qel-cli with `args` and a limit of 60000 ms; the TRun it returns carries the exit
// code and both streams, which every test here checks.
TRun Cli(const QStringList &args)
{
    return RunProgram(QStringLiteral(QEL_CLI_PATH), args, 60000);
}

// Kept in the order the help lists the commands: helpListsEveryCommandAligned compares the first
// words of the command lines to this list as it stands, order included, and commandHelp asks each
// of them for its own help.
const QStringList kCommands = {"calc",        "new",      "add",        "list",   "image",
                               "device-info", "download", "screenshot", "export", "report",
                               "series",      "delete",   "history",    "journal"};

} // namespace

class TestCliConventions : public QObject
{
    Q_OBJECT

private slots:
    void version()
    {
        // Both spellings must print the same single line on stdout, exit 0 and leave stderr empty.
        for (const char *option : {"--version", "-v"}) {
            const TRun r = Cli({QString::fromLatin1(option)});
            QCOMPARE(r.Code, 0);
            QCOMPARE(r.Out, QStringLiteral("qel-cli " QEL_VERSION_STRING "\n"));
            QCOMPARE(r.Err, QString());
        }
        // Pins the built version string, so a new version fails here until this value changes with
        // it.
        QCOMPARE(QStringLiteral(QEL_VERSION_STRING), QStringLiteral("1.0.0.2"));
    }

    // The list of commands (and the time-out for servers): on stdout for --help, on
    // stderr (exit 2) without a command; every summary starts in the same column.
    void helpListsEveryCommandAligned()
    {
        const TRun help = Cli({"--help"});
        QCOMPARE(help.Code, 0);
        QCOMPARE(help.Err, QString());
        QVERIFY(help.Out.startsWith(
            "usage: qel-cli [--timeout SECONDS] [--allow-plain] [--operator NAME] COMMAND "
            "[ARGS...]\n"));
        QVERIFY(help.Out.contains("--timeout SECONDS  projects on a server"));
        // With no arguments at all the same text goes to stderr with exit 2, so a script sees a
        // usage error and not a help request.
        const TRun bare = Cli({});
        QCOMPARE(bare.Code, 2);
        QCOMPARE(bare.Out, QString());
        QCOMPARE(bare.Err, help.Out);

        // The command lines run from the one after "commands:" to the first empty line; indexOf
        // gives -1 when the heading is missing, so `first` is 0 and the QVERIFY below fails.
        const QStringList lines = help.Out.split('\n');
        const qsizetype first = lines.indexOf("commands:") + 1;
        QVERIFY(first > 0);
        QSet<qsizetype> columns;
        QStringList named;
        // Two spaces, the command and its arguments (ending in a non-space), two or more spaces,
        // then the summary; for "  list PROJECT.fdb  Prints the tests", captured(1) is "list
        // PROJECT.fdb", whose first word "list" is kept, and capturedStart(2) is the summary's
        // column.
        static const QRegularExpression form("^  (\\S.*?\\S)  +(\\S.*)$");
        for (qsizetype i = first; i < lines.size() && !lines[i].isEmpty(); ++i) {
            const auto m = form.match(lines[i]);
            QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
            columns.insert(m.capturedStart(2));
            named << m.captured(1).section(' ', 0, 0);
        }
        // A single column for every line means all the summaries are aligned.
        QCOMPARE(columns.size(), 1);
        // A command may take more than one line, as download does with --images, so repeated names
        // are dropped before the comparison.
        named.removeDuplicates();
        QCOMPARE(named, kCommands);
        QVERIFY(help.Out.contains("  download --images DIR "));
    }

    void commandHelp()
    {
        for (const QString &command : kCommands) {
            const TRun r = Cli({command, "--help"});
            QCOMPARE(r.Code, 0);
            QCOMPARE(r.Err, QString());
            QVERIFY2(r.Out.startsWith("usage: qel-cli " + command), qPrintable(r.Out));
            QVERIFY2(r.Out.contains("Exit status: 0 "), qPrintable(r.Out));
        }
        // The short -h also prints the download help, in which "qel-cli download" appears twice.
        QCOMPARE(Cli({"download", "-h"}).Out.count("qel-cli download"), 2);
    }

    void wrongCalls_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("err");
        QTest::newRow("unknown command")
            << QStringList{"frobnicate"} << "qel-cli: unknown command 'frobnicate'\nusage:";
        QTest::newRow("unknown option")
            << QStringList{"--frobnicate"} << "qel-cli: Unknown option 'frobnicate'.\nusage:";
        // This row ends its expected text with "\n", so the whole message must match; the zero row
        // checks only the start.
        QTest::newRow("time-out not a number")
            << QStringList{"--timeout", "soon", "list", "x"}
            << "qel-cli: --timeout takes a number of seconds (1 or more)\n";
        QTest::newRow("time-out zero") << QStringList{"--timeout", "0", "list", "x"}
                                       << "qel-cli: --timeout takes a number of seconds";
        QTest::newRow("blank operator")
            << QStringList{"--operator", " ", "list", "x"} << "qel-cli: --operator takes a name\n";
        // After the command, options are the command's own: here a usage error of it.
        QTest::newRow("command's own usage")
            << QStringList{"list", "--version", "x"} << "usage: qel-cli list PROJECT.fdb\n";
    }
    void wrongCalls()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, err);
        const TRun r = Cli(args);
        // Every wrong call exits 2 and writes nothing to stdout.
        QCOMPARE(r.Code, 2);
        QCOMPARE(r.Out, QString());
        // Only the start of stderr is compared, so the usage that may follow the message is not
        // fixed here.
        QVERIFY2(r.Err.startsWith(err), qPrintable(r.Err));
    }
};

QTEST_GUILESS_MAIN(TestCliConventions)
#include "tst_cliconventions.moc"
