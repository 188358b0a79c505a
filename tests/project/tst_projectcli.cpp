// qel-cli new / add / list / image on real project files.
#include "measure/MsrResult.h"
#include "project/ChangeJournal.h"
#include "project/MainDataModuleUnit.h"
#include "tests/project/ProjectTestUtil.h"
#include "tests/support/ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace testutil;

namespace {

// Starts the built qel-cli program, whose path comes from the QEL_CLI_PATH definition, with the
// given arguments and returns what RunProgram gathered: the exit code and the captured standard
// output and error as text.
TRun Cli(const QStringList &args)
{
    return RunProgram(QStringLiteral(QEL_CLI_PATH), args);
}

} // namespace

// Drives qel-cli as a separate process on project files in a temporary directory and checks its
// exit codes and exact texts; some tests also open the same file in process through
// TMainDataModule, to edit a row before qel-cli reads it or to check what qel-cli wrote.
class TestProjectCli : public QObject
{
    Q_OBJECT

private:
    // One directory for every test function of the run, so each test picks file names of its own;
    // timeoutBeforeEveryCommand_data depends on this to find the project it made on an earlier
    // call.
    QTemporaryDir Dir;
    // Writes the result as an image file inside Dir through the shared helper and returns its full
    // path, ready to pass to add or calc.
    QString WriteImage(const QString &name, const TMsrResult &r)
    {
        return testutil::WriteImage(Dir, name, r);
    }

private slots:
    void newAddListImage();
    void newIsTheInstrumentsSchema();
    void refusals();
    void pathOutsideAsciiWithoutLocale();
    void timeoutBeforeEveryCommand_data();
    void timeoutBeforeEveryCommand();
};

void TestProjectCli::newAddListImage()
{
    const QString project = Dir.filePath("cli.fdb");
    TRun r = Cli({"new", project});
    QCOMPARE(r.Code, 0);

    TMsrResult late = MakeResult(MakeDateTime(2024, 1, 2, 15, 4, 5), 2, 600);
    TMsrResult early = MakeResult(MakeDateTime(2024, 1, 2, 9, 0, 0), 1, 300);
    early.StuffIndex = 1;
    const QString lateImg = WriteImage("late.img", late);
    const QString earlyImg = WriteImage("early.img", early);
    // The late image is named twice: every argument counts toward the total but the repeat is not
    // stored again, so three arguments give "added 2 of 3".
    r = Cli({"add", project, lateImg, earlyImg, lateImg});
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Out, QString("added 2 of 3\n"));
    // An image already in the project is not added a second time: the count reads 0 of 1.
    r = Cli({"add", project, earlyImg});
    QCOMPARE(r.Out, QString("added 0 of 1\n"));

    {
        // Edits the comment of the module's current row directly in the database; the block ends
        // before list runs, so dm is destroyed by then. The text holds a CR LF pair and a tab so
        // the escaping of list can be checked, and the checks below expect this row to be the one
        // list prints first.
        TMainDataModule dm;
        QVERIFY(dm.OpenProjectDatabase(project));
        dm.ResultDataSet->Edit();
        dm.ResultDataSet->SetFieldValue(rfMeasureComment, QString("трещина\r\nу края\tслева"));
        dm.PostEdits();
        dm.ApplyChanges();
    }
    r = Cli({"list", project});
    QCOMPARE(r.Code, 0);
    const QStringList lines = r.Out.split('\n', Qt::SkipEmptyParts);
    // A header line and one line per stored result: two results give three non-empty lines.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QString("row\tdate\ttime\tnumber\tmaterial\tobject\tduration\tperiod\t"
                               "atm_pressure\tm\ta\tw\tcomment"));
    const QStringList first = lines[1].split('\t');
    QCOMPARE(first.size(), 13);
    // Rows follow date and time, not the order of adding: the early image, added second, is row 1
    // with number 1, and the late one is row 2.
    QCOMPARE(first.mid(0, 4), QStringList({"1", "02.01.2024", "09:00:00", "1"}));
    // The CR LF pair comes out as a backslash and n, and the tab as a backslash and t, so a
    // comment can never split a row or add a column to it.
    QCOMPARE(first[12], QString("трещина\\nу края\\tслева"));
    QCOMPARE(lines[2].split('\t').mid(0, 4), QStringList({"2", "02.01.2024", "15:04:05", "2"}));

    // The value texts are those `calc` prints for the same image.
    const TRun calc = Cli({"calc", earlyImg});
    // Takes the first line after calc's header and splits it into columns; calc's values start at
    // its second column, so its eight columns from index 1 are compared with list's eight from
    // index 4 (material through w).
    const QStringList calcRow = calc.Out.split('\n', Qt::SkipEmptyParts).value(1).split('\t');
    QCOMPARE(first.mid(4, 8), calcRow.mid(1, 8));

    const QString out = Dir.filePath("row2.img");
    // Row 2 in list's numbering is the late result; its stored image is written to out.
    r = Cli({"image", project, "2", out});
    QCOMPARE(r.Code, 0);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The written file must equal, byte for byte, what ImageOf gives for a result built with the
    // late result's date and time, number 2 and value 600.
    QCOMPARE(f.readAll(), ImageOf(MakeResult(late.MeasureDateTime, 2, 600)));
}

// Where no locale is set (a root shell on a minimal system, a service, a cron job) the
// file name still reaches the engine whole.
void TestProjectCli::pathOutsideAsciiWithoutLocale()
{
    // Copies the environment and removes LANG, LANGUAGE and every LC_ variable, so each qel-cli
    // run below has no locale at all; keys() returns its own list, so removing entries during the
    // loop does not disturb it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : env.keys())
        if (name == QLatin1String("LANG") || name == QLatin1String("LANGUAGE") ||
            name.startsWith(QLatin1String("LC_")))
            env.remove(name);
    // Folder and file name both hold Cyrillic letters, blanks and the number sign, so each command
    // must hand a non-ASCII path through unchanged.
    const QString folder = Dir.filePath(QStringLiteral("Мост №3"));
    QVERIFY(QDir().mkpath(folder));
    const QString project = folder + QStringLiteral("/Плита перекрытия.fdb");
    // Same as Cli, but passes 120000 and the stripped environment to RunProgram.
    const auto cli = [&env](const QStringList &args) {
        return RunProgram(QStringLiteral(QEL_CLI_PATH), args, 120000, env);
    };
    // QVERIFY2 shows qel-cli's standard error when a step fails, which is where a mangled path
    // would be reported.
    TRun r = cli({"new", project});
    QVERIFY2(r.Code == 0, qPrintable(r.Err));
    QVERIFY(QFileInfo::exists(project));
    const QString image = WriteImage("c.img", MakeResult(MakeDateTime(2024, 3, 4, 5, 6, 7), 7, 90));
    r = cli({"add", project, image});
    QVERIFY2(r.Code == 0, qPrintable(r.Err));
    QCOMPARE(r.Out, QString("added 1 of 1\n"));
    r = cli({"list", project});
    QVERIFY2(r.Code == 0, qPrintable(r.Err));
    // The first data row must carry the image's date, time and number 7, which shows the project
    // was found again by its real name.
    QCOMPARE(r.Out.split('\n', Qt::SkipEmptyParts).value(1).split('\t').mid(0, 4),
             QStringList({"1", "04.03.2024", "05:06:07", "7"}));
}

// A local project is made by exactly the statements every program of the instrument
// runs, followed by the change journal's (project/ChangeJournal.h): the same schema as a
// file made by those statements in the engine's own tool. The instrument's tables are
// written out here, so that a change to them shows even where the journal's change too.
void TestProjectCli::newIsTheInstrumentsSchema()
{
    const QString isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
    // The comparison needs the engine's own isql tool; without it on the path the test is skipped,
    // not failed.
    if (isql.isEmpty())
        QSKIP("isql-fb is not installed");
    const QString ours = Dir.filePath("schema-cli.fdb");
    const TRun made = Cli({"new", ours});
    QVERIFY2(made.Code == 0, qPrintable(made.Err));

    const QString theirs = Dir.filePath("schema-isql.fdb");
    // The reference script: SET TERM makes ^ the terminator so the semicolons inside the trigger
    // bodies stay part of them, and each table group ends with a COMMIT. The database file name is
    // filled in by arg.
    const QString instrument =
        QStringLiteral("SET SQL DIALECT 3;\n"
                       "CREATE DATABASE '%1' USER 'SYSDBA' PASSWORD 'pinecrest'\n"
                       "PAGE_SIZE = 4096\nDEFAULT CHARACTER SET ASCII;\n"
                       "SET AUTODDL ON;\n"
                       "SET TERM ^ ;\n"
                       "CREATE TABLE SYSTEM_TABLE(SYSTEM_TABLE_PK INTEGER NOT NULL,DEVICE_NAME "
                       "CHAR(32),DEVICE_DATA_VERSION INTEGER,PROJECT_DESCRIPTION BLOB SUB_TYPE 0 "
                       "SEGMENT SIZE 256,PRIMARY KEY (SYSTEM_TABLE_PK))^\n"
                       "CREATE GENERATOR SYSTEM_TABLE_GEN^\n"
                       "CREATE TRIGGER CREATE_SYSTEM_RECORD FOR SYSTEM_TABLE ACTIVE BEFORE INSERT "
                       "POSITION 0 AS BEGIN  if (NEW.SYSTEM_TABLE_PK is null) then   "
                       "NEW.SYSTEM_TABLE_PK = gen_id(SYSTEM_TABLE_GEN, 1); END^\n"
                       "INSERT INTO SYSTEM_TABLE (DEVICE_NAME, DEVICE_DATA_VERSION) VALUES "
                       "('QEL-1.0',65537)^\n"
                       "COMMIT^\n"
                       "CREATE TABLE MEASURE_RESULT_TABLE(MEASURE_RESULT_TABLE_PK INTEGER NOT "
                       "NULL,MEASURE_DATE TIMESTAMP,MEASURE_TIME TIMESTAMP,MEASURE_NUMBER "
                       "INTEGER,MEASURE_DATA BLOB SUB_TYPE 0 SEGMENT SIZE 256,MEASURE_COMMENT BLOB "
                       "SUB_TYPE 0 SEGMENT SIZE 256,PRIMARY KEY (MEASURE_RESULT_TABLE_PK))^\n"
                       "CREATE GENERATOR MEASURE_RESULT_TABLE_GEN^\n"
                       "CREATE TRIGGER CREATE_MEASURE_RESULT_RECORD FOR MEASURE_RESULT_TABLE "
                       "ACTIVE BEFORE INSERT POSITION 0 AS BEGIN  if "
                       "(NEW.MEASURE_RESULT_TABLE_PK is null) then   NEW.MEASURE_RESULT_TABLE_PK "
                       "= gen_id(MEASURE_RESULT_TABLE_GEN, 1); END^\n"
                       "COMMIT^\n")
            .arg(theirs);
    // The journal beside them: the program's statements, each ended the isql way.
    QString journal;
    // Each JournalSchema statement loses a trailing semicolon and gets the ^ terminator plus a
    // COMMIT of its own, matching the terminator set in the reference script.
    for (QString statement : JournalSchema()) {
        if (statement.endsWith(QLatin1Char(';')))
            statement.chop(1);
        journal += statement + QStringLiteral("^\nCOMMIT^\n");
    }
    // Makes sure the journal really holds its table and its trigger on the results, so the schema
    // comparison covers more than the instrument's two tables.
    QVERIFY(journal.contains("CREATE TABLE CHANGE_JOURNAL("));
    QVERIFY(journal.contains("CREATE TRIGGER CHANGE_JOURNAL_RESULTS FOR MEASURE_RESULT_TABLE"));
    const QString script = instrument + journal;
    {
        QProcess p;
        // The script is fed on standard input; -b makes isql stop at the first error, and closing
        // the write channel ends its input.
        p.start(isql, {"-q", "-b"});
        QVERIFY(p.waitForStarted());
        p.write(script.toUtf8());
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(60000));
        // A nonzero exit code or a missing file fails the test and shows isql's error text.
        QVERIFY2(p.exitCode() == 0 && QFile::exists(theirs),
                 qPrintable(QString::fromLocal8Bit(p.readAllStandardError())));
    }
    // The extracted schema names its file; the rest must be the same text.
    auto extract = [&isql](const QString &file) {
        // isql -x prints the database's definitions; each file's path is replaced by FILE, since
        // the two databases differ only in name.
        QProcess p;
        p.start(isql, {"-x", "-user", "SYSDBA", "-password", "pinecrest", file});
        p.waitForFinished(60000);
        return QString::fromLocal8Bit(p.readAllStandardOutput()).replace(file, "FILE");
    };
    const QString ourSchema = extract(ours);
    // Each expected object is looked for on its own first, so a missing one is named in the
    // failure instead of being lost in a long text difference.
    for (const char *object :
         {"CREATE TABLE MEASURE_RESULT_TABLE", "CREATE TABLE SYSTEM_TABLE",
          "CREATE TABLE CHANGE_JOURNAL", "CREATE GLOBAL TEMPORARY TABLE CHANGE_JOURNAL_NOTE",
          "CREATE GENERATOR CHANGE_JOURNAL_GEN", "CHANGE_JOURNAL_NEWEST", "CHANGE_JOURNAL_TEST",
          "CREATE TRIGGER CHANGE_JOURNAL_RESULTS", "CREATE TRIGGER CHANGE_JOURNAL_SYSTEM",
          "TO TRIGGER CHANGE_JOURNAL_RESULTS"})
        QVERIFY2(ourSchema.contains(QLatin1String(object)), object);
    // After the object checks, the whole extracted text must match the reference file's exactly.
    QCOMPARE(ourSchema, extract(theirs));

    // And the same identity row.
    TMainDataModule dm;
    QVERIFY2(dm.OpenProjectDatabase(ours), qPrintable(dm.LastError()));
    QCOMPARE(dm.DescriptionDataSet->RecordCount(), 1);
    // One identity row whose key is 1, the first value the system table's generator hands out
    // through its insert trigger.
    QCOMPARE(dm.DescriptionDataSet->Value(0, dfSystemTablePk).toInt(), 1);
}

void TestProjectCli::refusals()
{
    const QString project = Dir.filePath("exists.fdb");
    QCOMPARE(Cli({"new", project}).Code, 0);
    // Creating over an existing project fails with exit code 4 and leaves the file as it was.
    TRun r = Cli({"new", project});
    QCOMPARE(r.Code, 4);
    // The window's line, then the engine's (or our) words on a line of qel-cli's.
    QCOMPARE(r.Err.split('\n', Qt::SkipEmptyParts),
             QStringList({QStringLiteral("Не удалось создать проект!"),
                          "qel-cli new: " + project + ": File exists"}));

    // A plain text file with a project's extension, used to see how the open commands report a
    // file that is not a database.
    const QString text = Dir.filePath("text.fdb");
    QFile f(text);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a database");
    f.close();
    const QString img = WriteImage("one.img", MakeResult(1000.5, 1));
    // add, list and image each try to open the text file; all three must fail the same way.
    for (const QStringList &args : {QStringList{"add", text, img}, QStringList{"list", text},
                                    QStringList{"image", text, "1", Dir.filePath("x.img")}}) {
        r = Cli(args);
        QCOMPARE(r.Code, 4);
        // The window's two lines, then the engine's words (English) only on lines of
        // qel-cli's own, after the command and the file's name.
        const QStringList lines = r.Err.split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() >= 3, qPrintable(r.Err));
        QCOMPARE(lines[0], QStringLiteral("Не удалось открыть проект!"));
        QCOMPARE(lines[1], QStringLiteral("Файл не является базой данных Firebird или повреждён"));
        // Every line after the two fixed ones starts with the command, the file name and a colon,
        // so the engine's message is always tied to what failed.
        for (const QString &line : lines.mid(2))
            QVERIFY2(line.startsWith("qel-cli " + args[0] + ": " + text + ": "), qPrintable(r.Err));
    }
    // The valid project is still empty, so there is no row 1: image exits with 1 and must not
    // leave an output file behind.
    QCOMPARE(Cli({"image", project, "1", Dir.filePath("x.img")}).Code, 1);
    QVERIFY(!QFile::exists(Dir.filePath("x.img")));

    // A list that cannot be written (a full disk here) is an error, not a success.
    if (QFile::exists(QStringLiteral("/dev/full"))) {
        const QString many = Dir.filePath("many.fdb");
        QCOMPARE(Cli({"new", many}).Code, 0);
        QStringList add{"add", many};
        // Each image differs in minute i and number i+1, so none is a duplicate and all 40 are
        // stored.
        for (int i = 0; i < 40; ++i)
            add << WriteImage(QStringLiteral("r%1.img").arg(i),
                              MakeResult(MakeDateTime(2024, 3, 1, 8, i, 0), i + 1, 60));
        QCOMPARE(Cli(add).Code, 0);
        QProcess cli;
        // QProcess is used directly here because qel-cli's standard output must go to the device
        // instead of being captured.
        cli.setStandardOutputFile(QStringLiteral("/dev/full"));
        cli.start(QStringLiteral(QEL_CLI_PATH), {"list", many});
        QVERIFY(cli.waitForFinished(60000));
        // list must exit with 1 and say on standard error that its output could not be written.
        QCOMPARE(cli.exitCode(), 1);
        QVERIFY2(cli.readAllStandardError().contains("qel-cli list: cannot write the list"),
                 "no error about the output");
    }
}

// qel-cli's own options before the command change nothing of what the command does:
// one that draws (report, series --pdf) gets its application all the same. The
// instrument's commands run without an instrument here: the same refusal both ways.
void TestProjectCli::timeoutBeforeEveryCommand_data()
{
    // The runs share a data function, so each argument with %1 gets a different name per run,
    // keeping runs from meeting each other's files.
    QTest::addColumn<QStringList>("args"); // %1 in a name: a file of its own per run
    QTest::addColumn<int>("code");
    const QString project = Dir.filePath("timeout.fdb");
    // A project left by an earlier call in the same Dir is reused, since new on an existing file
    // fails with code 4.
    if (!QFile::exists(project)) {
        QCOMPARE(Cli({"new", project}).Code, 0);
        const QString img =
            WriteImage("timeout.img", MakeResult(MakeDateTime(2024, 5, 6, 7, 8, 9), 3));
        QCOMPARE(Cli({"add", project, img}).Code, 0);
    }
    // The image file written when the project was first made.
    const QString img = Dir.filePath("timeout.img");
    // Every output path carries %1, which becomes the run's name, so plain and option runs write
    // separate files.
    const QString out = Dir.filePath("timeout-out-%1");
    QTest::newRow("calc") << QStringList{"calc", img} << 0;
    // new needs a fresh file per run: a second new on the same path would be refused.
    QTest::newRow("new") << QStringList{"new", Dir.filePath("timeout-new-%1.fdb")} << 0;
    QTest::newRow("add") << QStringList{"add", project, img} << 0;
    QTest::newRow("list") << QStringList{"list", project} << 0;
    QTest::newRow("image") << QStringList{"image", project, "1", out} << 0;
    QTest::newRow("export") << QStringList{"export", project, "1", out} << 0;
    QTest::newRow("report") << QStringList{"report", project, out + ".pdf"} << 0;
    QTest::newRow("series --pdf") << QStringList{"series", project, "--pdf", out + ".pdf"} << 0;
    QTest::newRow("series --xlsx") << QStringList{"series", project, "--xlsx", out + ".xlsx"} << 0;
    // The instrument's commands get -2: no fixed exit code is expected, only that each run with
    // the option matches the run without it.
    QTest::newRow("device-info") << QStringList{"device-info"} << -2;
    QTest::newRow("download") << QStringList{"download", "--images", out} << -2;
    QTest::newRow("screenshot") << QStringList{"screenshot", out + ".bmp"} << -2;
}

void TestProjectCli::timeoutBeforeEveryCommand()
{
    QFETCH(QStringList, args);
    QFETCH(int, code); // -2: whatever the run without the option gives
    // Returns a copy of args with %1 in each argument replaced by the run's name.
    const auto withName = [&args](const QString &run) {
        QStringList named = args;
        for (QString &a : named)
            if (a.contains(QLatin1String("%1")))
                a = a.arg(run);
        return named;
    };
    // The run without options sets the reference; its code is checked only when the data row gives
    // one.
    const TRun plain = Cli(withName(QStringLiteral("plain")));
    if (code != -2)
        QVERIFY2(plain.Code == code, qPrintable(plain.Err));
    // Both spellings of the option: value as a separate argument and value joined with an equals
    // sign.
    for (const QStringList &options : {QStringList{"--timeout", "5"}, QStringList{"--timeout=7"}}) {
        // The run name is the option text without dashes: "--timeout" and "5" give "timeout5",
        // "--timeout=7" gives "timeout=7".
        const TRun r = Cli(options + withName(options.join(QString()).remove('-')));
        // Code, standard output and standard error must all equal the plain run's, so the option
        // changes nothing a user can see.
        QVERIFY2(r.Code == plain.Code, qPrintable(r.Err));
        QCOMPARE(r.Out, plain.Out);
        QCOMPARE(r.Err, plain.Err);
    }
}

QTEST_GUILESS_MAIN(TestProjectCli)
#include "tst_projectcli.moc"
