// qel-cli new / add / list / image on real project files.
#include "measure/MsrResult.h"
#include "project/MainDataModuleUnit.h"
#include "tests/project/ProjectTestUtil.h"
#include "tests/support/ProgramRun.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace testutil;

namespace {

TRun Cli(const QStringList &args)
{
    return RunProgram(QStringLiteral(QEL_CLI_PATH), args);
}

} // namespace

class TestProjectCli : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir Dir;
    QString WriteImage(const QString &name, const TMsrResult &r)
    {
        return testutil::WriteImage(Dir, name, r);
    }

private slots:
    void newAddListImage();
    void refusals();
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
    r = Cli({"add", project, lateImg, earlyImg, lateImg});
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Out, QString("added 2 of 3\n"));
    r = Cli({"add", project, earlyImg});
    QCOMPARE(r.Out, QString("added 0 of 1\n"));

    {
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
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QString("row\tdate\ttime\tnumber\tmaterial\tobject\tduration\tperiod\t"
                               "atm_pressure\tm\ta\tw\tcomment"));
    const QStringList first = lines[1].split('\t');
    QCOMPARE(first.size(), 13);
    QCOMPARE(first.mid(0, 4), QStringList({"1", "02.01.2024", "09:00:00", "1"}));
    QCOMPARE(first[12], QString("трещина\\nу края\\tслева"));
    QCOMPARE(lines[2].split('\t').mid(0, 4), QStringList({"2", "02.01.2024", "15:04:05", "2"}));

    // The value texts are those `calc` prints for the same image.
    const TRun calc = Cli({"calc", earlyImg});
    const QStringList calcRow = calc.Out.split('\n', Qt::SkipEmptyParts).value(1).split('\t');
    QCOMPARE(first.mid(4, 8), calcRow.mid(1, 8));

    const QString out = Dir.filePath("row2.img");
    r = Cli({"image", project, "2", out});
    QCOMPARE(r.Code, 0);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), ImageOf(MakeResult(late.MeasureDateTime, 2, 600)));
}

void TestProjectCli::refusals()
{
    const QString project = Dir.filePath("exists.fdb");
    QCOMPARE(Cli({"new", project}).Code, 0);
    TRun r = Cli({"new", project});
    QCOMPARE(r.Code, 4);
    QVERIFY(r.Err.contains(QStringLiteral("Не удалось создать проект!")));

    const QString text = Dir.filePath("text.fdb");
    QFile f(text);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a database");
    f.close();
    const QString img = WriteImage("one.img", MakeResult(1000.5, 1));
    for (const QStringList &args : {QStringList{"add", text, img}, QStringList{"list", text},
                                    QStringList{"image", text, "1", Dir.filePath("x.img")}}) {
        r = Cli(args);
        QCOMPARE(r.Code, 4);
        QVERIFY(r.Err.contains(QStringLiteral("Не удалось открыть проект!")));
    }
    QCOMPARE(Cli({"image", project, "1", Dir.filePath("x.img")}).Code, 1);
    QVERIFY(!QFile::exists(Dir.filePath("x.img")));

    // A list that cannot be written (a full disk here) is an error, not a success.
    if (QFile::exists(QStringLiteral("/dev/full"))) {
        const QString many = Dir.filePath("many.fdb");
        QCOMPARE(Cli({"new", many}).Code, 0);
        QStringList add{"add", many};
        for (int i = 0; i < 40; ++i)
            add << WriteImage(QStringLiteral("r%1.img").arg(i),
                              MakeResult(MakeDateTime(2024, 3, 1, 8, i, 0), i + 1, 60));
        QCOMPARE(Cli(add).Code, 0);
        QProcess cli;
        cli.setStandardOutputFile(QStringLiteral("/dev/full"));
        cli.start(QStringLiteral(QEL_CLI_PATH), {"list", many});
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitCode(), 1);
        QVERIFY2(cli.readAllStandardError().contains("qel-cli list: cannot write the list"),
                 "no error about the output");
    }
}

QTEST_GUILESS_MAIN(TestProjectCli)
#include "tst_projectcli.moc"
