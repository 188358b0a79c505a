// qel-cli export and report run as processes on a real project file.
#include "output/TextExportUnit.h"
#include "tests/output/OutputTestUtil.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// initTestCase runs once before every other slot, so the project file and the `second` result it
// builds are shared by all the tests below.
class TestOutputCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exportRow();
    void reportPages_data();
    void reportPages();
    void errors_data();
    void errors();

private:
    struct Run
    {
        // The status stays -1 when the process times out or does not exit normally, so any status
        // comparison then fails.
        int status = -1;
        QByteArray out, err;
    };
    Run cli(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // LC_ALL=C keeps the child's locale-dependent output, such as the decimal separator, the
        // same on every machine.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        p.setProcessEnvironment(env);
        // QEL_CLI_PATH and PDFINFO_PATH are string macros defined at build time.
        p.start(QStringLiteral(QEL_CLI_PATH), args);
        Run r;
        // The limit is 120000 ms, two minutes per run.
        if (p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit)
            r.status = p.exitCode();
        // Both streams are read even after a failure, so the errors test can look at the message
        // on stderr.
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }
    static int pdfPages(const QString &pdf)
    {
        QProcess p;
        // pdfinfo prints a line such as "Pages:  2", and the regex captures the number; -1 is
        // returned when no such line appears, for instance when the file is not a valid PDF.
        p.start(QStringLiteral(PDFINFO_PATH), {pdf});
        p.waitForFinished(60000);
        const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
                           .match(QString::fromUtf8(p.readAllStandardOutput()));
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }

    QTemporaryDir dir;
    QString project;
    TMsrResult second;
};

void TestOutputCli::initTestCase()
{
    project = dir.filePath("cli.fdb");
    // This result, with 25 samples dated 2 March, is added first, but sorting by date puts the 1
    // March result on row 1, so this one becomes row 2.
    second = outtest::MakeResult(outtest::MakeDateTime(2011, 3, 2, 10, 0), 2, 25);
    // The file is closed again before qel-cli opens it.
    QVERIFY(outtest::MakeProject(
        project, {second, outtest::MakeResult(outtest::MakeDateTime(2011, 3, 1, 10, 0), 1, 10)}));
}

void TestOutputCli::exportRow()
{
    const QString out = dir.filePath("row2.txt");
    const Run r = cli({QStringLiteral("export"), project, QStringLiteral("2"), out});
    QCOMPARE(r.status, 0);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The expected bytes come from the same export function with "." as decimal separator, to
    // match the child's C locale.
    QCOMPARE(f.readAll(), GetTextExportData(second, "."));
}

void TestOutputCli::reportPages_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("pages");
    // With no option the report covers all results, two pages for the two results; "--row 1" gives
    // only the first.
    QTest::newRow("default all") << QStringList() << 2;
    QTest::newRow("all") << QStringList{QStringLiteral("--all")} << 2;
    QTest::newRow("one row") << QStringList{QStringLiteral("--row"), QStringLiteral("1")} << 1;
}

void TestOutputCli::reportPages()
{
    QFETCH(QStringList, options);
    QFETCH(int, pages);
    // The data tag in the file name keeps each row's PDF apart inside the shared directory.
    const QString pdf = dir.filePath(QStringLiteral("report-%1.pdf").arg(QTest::currentDataTag()));
    const Run r = cli(QStringList{QStringLiteral("report"), project, pdf} + options);
    QCOMPARE(r.status, 0);
    QCOMPARE(pdfPages(pdf), pages);
}

void TestOutputCli::errors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    const QString missing = QStringLiteral("/nonexistent-dir/out");
    // Usage errors, such as a missing argument or an option without its value, exit with status 2;
    // failures while running exit with 1.
    QTest::newRow("export usage") << QStringList{QStringLiteral("export"), QStringLiteral("p.fdb")}
                                  << 2 << "usage";
    QTest::newRow("report usage") << QStringList{QStringLiteral("report"), QStringLiteral("p.fdb"),
                                                 QStringLiteral("o.pdf"), QStringLiteral("--row")}
                                  << 2 << "usage";
    // An empty second argument stands for the project path, which errors() puts in before the run.
    QTest::newRow("no such row") << QStringList{QStringLiteral("export"), QString(),
                                                QStringLiteral("3"), QStringLiteral("x.txt")}
                                 << 1 << "no row 3";
    QTest::newRow("unwritable export")
        << QStringList{QStringLiteral("export"), QString(), QStringLiteral("1"), missing + ".txt"}
        << 1 << missing + ".txt";
    QTest::newRow("unwritable report")
        << QStringList{QStringLiteral("report"), QString(), missing + ".pdf"} << 1
        << missing + ".pdf";
}

void TestOutputCli::errors()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);
    // The "usage" rows carry a literal file name there, so only the rows with an empty entry get
    // the real project.
    if (args.size() > 1 && args[1].isEmpty())
        args[1] = project;
    const Run r = cli(args);
    QCOMPARE(r.status, status);
    // On failure, the child's stderr is printed as the reason.
    QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
}

QTEST_MAIN(TestOutputCli)
#include "tst_outputcli.moc"
