// qel-cli download and screenshot, run as a user would: the real programs, under
// qel-virtual-instrument, on real project files.
#include "project/MainDataModuleUnit.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Outcome of one qel-cli run; Code stays -1 when the scenario file cannot be written, the process
// does not finish within 120 s, or it does not exit normally.
struct TRun
{
    int Code = -1;
    QString Out;
    QString Err;
};

// `scenario` is the instrument's JSON; an empty one runs qel-cli with no instrument.
TRun RunCli(const QByteArray &scenario, const QString &scenarioPath, const QStringList &args)
{
    QProcess p;
    if (scenario.isEmpty()) {
        p.start(QStringLiteral(QEL_CLI_PATH), args);
    } else {
        QFile file(scenarioPath);
        // A failed open or a short write returns a default TRun, with Code -1 and empty output.
        if (!file.open(QIODevice::WriteOnly) || file.write(scenario) != scenario.size())
            return {};
        file.close();
        p.start(QStringLiteral(QEL_VIRTUAL_INSTRUMENT_PATH),
                QStringList{scenarioPath, QStringLiteral("--"), QStringLiteral(QEL_CLI_PATH)} +
                    args);
    }
    TRun r;
    // On timeout the run is returned with Code -1 and no output read.
    if (!p.waitForFinished(120000))
        return r;
    r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = QString::fromUtf8(p.readAllStandardOutput());
    r.Err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Three results (numbers 1..3 on three days) and optional extra JSON members.
QByteArray Scenario(const QByteArray &extra = {})
{
    QByteArray results;
    for (int i = 1; i <= 3; ++i) {
        if (i > 1)
            results += ',';
        results +=
            QStringLiteral(
                R"({"date":[0,30,9,%1,3,26],"number":%1,"ramp":{"count":200,"first":2000,"step":20}})")
                .arg(i)
                .toLatin1();
    }
    // The extra members follow a comma only when given: Scenario("\"a\":1") yields
    // {"results":[...],"a":1}.
    return "{\"results\":[" + results + "]" + (extra.isEmpty() ? "" : "," + extra) + "}";
}

// Reads measure numbers in row order through its own data module; {-1} marks a project that cannot
// be opened, which differs from an empty one.
QList<int> Numbers(const QString &project)
{
    QList<int> numbers;
    TMainDataModule dm;
    if (!dm.OpenProjectDatabase(project))
        return {-1};
    for (int row = 0; row < dm.GetResultCount(); ++row)
        numbers << dm.ResultDataSet->Value(row, rfMeasureNumber).toInt();
    dm.CloseProjectDatabase();
    return numbers;
}

} // namespace

class TestImportCli : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_project;

    // All runs share this file; RunCli overwrites it on each run.
    QString ScenarioPath() const { return m_dir.filePath(QStringLiteral("scenario.json")); }

private slots:
    void init()
    {
        static int projects = 0;
        // The static counter gives each test a fresh file, project-1.fdb, project-2.fdb and so on,
        // in the one temporary directory.
        m_project = m_dir.filePath(QStringLiteral("project-%1.fdb").arg(++projects));
        TMainDataModule dm;
        QVERIFY(dm.CreateProjectDatabase(m_project));
    }

    void downloadAddsAndSaves()
    {
        TRun run = RunCli(Scenario(), ScenarioPath(), {QStringLiteral("download"), m_project});
        QCOMPARE(run.Err, QString());
        QCOMPARE(run.Out, QStringLiteral("device 3 added 3\n"));
        QCOMPARE(run.Code, 0);
        QCOMPARE(Numbers(m_project), (QList<int>{1, 2, 3}));

        // The same three results again add none, and the numbers stay 1, 2, 3.
        run = RunCli(Scenario(), ScenarioPath(), {QStringLiteral("download"), m_project});
        QCOMPARE(run.Out, QStringLiteral("device 3 added 0\n"));
        QCOMPARE(Numbers(m_project), (QList<int>{1, 2, 3}));
    }

    // A link failure, or no instrument at all, leaves the project as it was.
    void failureLeavesProjectUntouched_data()
    {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("third header never comes")
            << Scenario(R"("faults":[{"command":4,"occurrence":3,"kind":"timeout"}])") << 2
            << QStringLiteral("Ошибка связи 60000007\n");
        // Link failures exit with 2 and print the status; an empty scenario runs qel-cli with no
        // instrument and exits with 3.
        QTest::newRow("wrong instrument") << Scenario(R"("data_version":65536)") << 2
                                          << QStringLiteral("Ошибка связи 70000001\n");
        QTest::newRow("no instrument")
            << QByteArray() << 3 << QStringLiteral("Прибор не подключен!\n");
    }

    void failureLeavesProjectUntouched()
    {
        QFETCH(QByteArray, scenario);
        QFETCH(int, code);
        QFETCH(QString, message);
        // One result already there, saved.
        const QByteArray one =
            R"({"results":[{"date":[0,0,8,1,3,26],"number":9,"samples":[2000,2100,2200]}]})";
        // Result 9 is saved first so that the failed run has something to leave as it was.
        QCOMPARE(RunCli(one, ScenarioPath(), {QStringLiteral("download"), m_project}).Code, 0);
        const QList<int> before = Numbers(m_project);

        const TRun run = RunCli(scenario, ScenarioPath(), {QStringLiteral("download"), m_project});
        QCOMPARE(run.Code, code);
        QCOMPARE(run.Err, message);
        // A failed download prints nothing on standard output.
        QCOMPARE(run.Out, QString());
        QCOMPARE(Numbers(m_project), before);
    }

    void notAProject()
    {
        const QString path = m_dir.filePath(QStringLiteral("plain.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a database");
        file.close();
        const TRun run = RunCli(Scenario(), ScenarioPath(), {QStringLiteral("download"), path});
        // A file that is not a database exits with 4.
        QCOMPARE(run.Code, 4);
        QVERIFY(run.Err.startsWith(QStringLiteral("Не удалось открыть проект!")));
    }

    // The display in black on white, 102 x 68 with its frame.
    void screenshotWritesTheDisplay()
    {
        // 784 zero bytes with a bit set only in the first and the last byte.
        QByteArray screen(784, '\0');
        screen[0] = 0x01;         // cell (2, 2)
        screen[783] = char(0x80); // cell (99, 65)
        const QString out = m_dir.filePath(QStringLiteral("display.bmp"));
        const TRun run = RunCli(Scenario("\"screen\":\"" + screen.toHex() + "\""), ScenarioPath(),
                                {QStringLiteral("screenshot"), out});
        QCOMPARE(run.Err, QString());
        QCOMPARE(run.Code, 0);
        const QImage image(out, "BMP");
        QCOMPARE(image.size(), QSize(102, 68));
        int black = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y) & 0xFFFFFF;
                // Every pixel must be pure black or pure white once alpha is masked off.
                QVERIFY(pixel == 0 || pixel == 0xFFFFFF);
                black += pixel == 0;
            }
        // 2 * 102 + 2 * 66 = 336 frame pixels (two full rows and two columns over the 66 rows
        // between them), plus 2 cells, gives 338.
        QCOMPARE(black, 2 * 102 + 2 * 66 + 2); // the frame and the two set cells
        QCOMPARE(image.pixel(2, 2) & 0xFFFFFF, 0u);
        QCOMPARE(image.pixel(99, 65) & 0xFFFFFF, 0u);
        QCOMPARE(image.pixel(1, 1) & 0xFFFFFF, 0xFFFFFFu); // the gap
    }
};

QTEST_MAIN(TestImportCli)
#include "tst_ImportCli.moc"
