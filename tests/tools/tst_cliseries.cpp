// qel-cli series on a real project: the tests a filter picks printed as `list` prints
// them, the statistics as key/value lines, the files asked for, and no match or a bad
// option writing nothing.
#include "measure/SeriesStats.h"
#include "project/MainDataModuleUnit.h"
#include "tests/project/ProjectTestUtil.h"
#include "tests/support/ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

using namespace testutil;

namespace {

// Runs qel-cli under the locale `lang`; if it has not finished within 120000 ms the TRun is
// returned as default-constructed, without either stream.
TRun Cli(const QStringList &args, const QString &lang = QStringLiteral("C.UTF-8"))
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), lang);
    env.insert(QStringLiteral("LANG"), lang);
    // As from cron or a root shell: no desktop session.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QEL_CLI_PATH), args);
    TRun r;
    if (!p.waitForFinished(120000))
        return r;
    // A crash gives -1, so it cannot pass for an exit code the test expects.
    r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = QString::fromUtf8(p.readAllStandardOutput());
    r.Err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A falling curve whose m grows with `number` (the result's own m is what counts).
TMsrResult Test(int number, int object, int stuff, int day)
{
    // Test `number` is dated 9:`number` on day `day` of March 2024. Each of its 200 samples rises
    // from 20 by 60/`number` toward its top; at i = 80 with number 2, that is 20 + 30·(1 − e⁻¹) ≈
    // 38.96.
    TMsrResult r = MakeResult(MakeDateTime(2024, 3, day, 9, number, 0), number, 200);
    r.SampleRate = 1;
    r.AtmPressureRaw = 1000;
    r.Scale = 0.1;
    r.ResistFactor = 50;
    r.ObjectIndex = object;
    r.StuffIndex = stuff;
    for (int i = 0; i < 200; ++i)
        r.Samples[std::size_t(i)] = float(20.0 + (60.0 / number) * (1.0 - std::exp(-i / 80.0)));
    return r;
}

// The statistics are the block after the first blank line, one "key\tvalue" per line, with the
// value being everything after the first tab; without a blank line the map stays empty.
QMap<QString, QString> Stats(const QString &out)
{
    QMap<QString, QString> stats;
    const QStringList parts = out.split(QStringLiteral("\n\n"));
    for (const QString &line : parts.value(1).split(u'\n', Qt::SkipEmptyParts))
        stats.insert(line.section(u'\t', 0, 0), line.section(u'\t', 1));
    return stats;
}

} // namespace

class TestCliSeries : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir Dir;
    // Declared after Dir, so the directory exists before the projects are made in it.
    TEmptyProjects Projects{Dir};
    QString Path;
    // The expected statistics for object 3 and material 0 are computed through CalcResultParams
    // and CalcSeriesStats themselves, not written out as numbers.
    std::vector<TSeriesTest> Walls; // object 3, concrete

private slots:
    void initTestCase()
    {
        Path = Projects.Next();
        TMainDataModule dm;
        QVERIFY(dm.OpenProjectDatabase(Path));
        const struct
        {
            int Number, Object, Stuff, Day;
        } planned[] = {{1, 3, 0, 1}, {2, 0, 0, 1}, {3, 3, 0, 2}, {4, 3, 1, 2}, {5, 3, 0, 3}};
        for (const auto &s : planned) {
            TMsrResult r = Test(s.Number, s.Object, s.Stuff, s.Day);
            // Only numbers 1, 3 and 5 go into Walls, matching the first test's filter.
            if (s.Object == 3 && s.Stuff == 0)
                Walls.push_back(MakeSeriesTest(r, CalcResultParams(r)));
            QCOMPARE(dm.AddResult(r), arAdded);
        }
        // The results are sorted and the changes applied before closing, so the file the program
        // reads has rows 1 to 5 holding numbers 1 to 5.
        dm.SortResults();
        dm.ApplyChanges();
        dm.CloseProjectDatabase();
    }

    void objectAndMaterial()
    {
        const QString csv = Dir.filePath("walls.csv");
        const QString xlsx = Dir.filePath("walls.xlsx");
        const QString pdf = Dir.filePath("walls.pdf");
        const TRun r = Cli({"series", Path, "--object", "3", "--material", "0", "--csv", csv,
                            "--xlsx", xlsx, "--pdf", pdf});
        QCOMPARE(r.Code, 0);
        const QStringList lines = r.Out.split(u'\n');
        QVERIFY(lines[0].startsWith("row\tdate\ttime\tnumber\tmaterial"));
        // Rows 1, 3 and 5 of the list, with its columns.
        QCOMPARE(lines[1].section(u'\t', 0, 0), QStringLiteral("1"));
        QCOMPARE(lines[2].section(u'\t', 0, 0), QStringLiteral("3"));
        QCOMPARE(lines[3].section(u'\t', 0, 0), QStringLiteral("5"));
        // Twelve tabs are thirteen columns, the same as `list` prints.
        QCOMPARE(lines[1].count(u'\t'), 12);
        // The blank line that ends the three rows is the one Stats splits on.
        QCOMPARE(lines[4], QString());
        // "." and "-" match what the C.UTF-8 run prints: a point for decimals and a dash where
        // there is no value.
        const TSeriesStatsTexts expected = GetSeriesStatsTexts(CalcSeriesStats(Walls), ".", "-");
        const QMap<QString, QString> stats = Stats(r.Out);
        QCOMPARE(stats.keys().size(), 10);
        QCOMPARE(stats["count"], QStringLiteral("3"));
        QCOMPARE(stats["m_mean"], QString::fromStdString(expected.Mean));
        QCOMPARE(stats["m_sd"], QString::fromStdString(expected.Sd));
        QCOMPARE(stats["m_cv"], QString::fromStdString(expected.Cv));
        QCOMPARE(stats["m_geomean"], QString::fromStdString(expected.GeoMean));
        QCOMPARE(stats["w_series"], QString::fromStdString(expected.SeriesGrade));
        // A single material gives a grade, which starts with W.
        QVERIFY(stats["w_series"].startsWith(u'W'));
        for (const QString &f : {csv, xlsx, pdf})
            QVERIFY2(QFile(f).size() > 0, qPrintable(f));
        // A command that succeeds says nothing on stderr, also outside a desktop session.
        QCOMPARE(r.Err, QString());
        // The object and the material by name, as `list` shows them, pick the same.
        const TRun named = Cli({"series", Path, "--object", "стена", "--material", "Бетон"});
        QCOMPARE(named.Code, 0);
        // Naming the object and the material must give exactly the same output as their indexes.
        QCOMPARE(named.Out, r.Out);
    }

    // One file that cannot be written: none is written, and what was there stays.
    void allFilesOrNone()
    {
        QTemporaryDir out;
        const QString csv = out.filePath("ok.csv"), pdf = out.filePath("ok.pdf");
        {
            QFile old(csv);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        // The xlsx is listed last and cannot be made; csv already holds "old" and must keep it,
        // and pdf must not appear.
        const TRun r = Cli({"series", Path, "--object", "3", "--csv", csv, "--pdf", pdf, "--xlsx",
                            "/nonexistent/s.xlsx"});
        QCOMPARE(r.Code, 1);
        QVERIFY2(r.Err.contains("/nonexistent/s.xlsx"), qPrintable(r.Err));
        QVERIFY(!QFile::exists(pdf));
        QFile old(csv);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
        // Hidden files are listed too, so no leftover file of the attempt can hide from the check.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"ok.csv"});
        // The pdf failing last leaves the others unwritten as well.
        const QString xlsx = out.filePath("s.xlsx");
        // Here the failing file is the last one on the command line, and the xlsx named before it
        // must not be written either.
        const TRun late = Cli({"series", Path, "--object", "3", "--xlsx", xlsx, "--csv", csv,
                               "--pdf", out.filePath("no/such/folder/s.pdf")});
        QCOMPARE(late.Code, 1);
        QVERIFY(!QFile::exists(xlsx));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"ok.csv"});
    }

    void mixedMaterialsAndLocale()
    {
        // Walls of both materials: no grade, the reason on stderr in the series window's
        // words, a line of its own; a Russian locale writes m with a comma.
        const TRun r = Cli({"series", Path, "--object", "3"}, QStringLiteral("ru_RU.UTF-8"));
        QCOMPARE(r.Code, 0);
        const QMap<QString, QString> stats = Stats(r.Out);
        QCOMPARE(stats["count"], QStringLiteral("4"));
        QCOMPARE(stats["w_series"], QStringLiteral("-"));
        QVERIFY(stats["m_mean"].contains(u','));
        QCOMPARE(r.Err,
                 QStringLiteral("Марка не определена: в серии испытания разных материалов.\n"));
    }

    void oneTestAndRanges()
    {
        // "2-2" is a range of one number. With a single test there is no spread, so sd and cv
        // print "-".
        const TRun one = Cli({"series", Path, "--numbers", "2-2"});
        QCOMPARE(one.Code, 0);
        QCOMPARE(Stats(one.Out)["count"], QStringLiteral("1"));
        QCOMPARE(Stats(one.Out)["m_sd"], QStringLiteral("-"));
        QCOMPARE(Stats(one.Out)["m_cv"], QStringLiteral("-"));
        // Rows 2 to 4 hold numbers 2, 3 and 4; --from 02.03.2024 drops number 2, dated the first.
        const TRun rows = Cli({"series", Path, "--rows", "2-4", "--from", "02.03.2024"});
        QCOMPARE(rows.Code, 0);
        QCOMPARE(Stats(rows.Out)["count"], QStringLiteral("2")); // rows 3 and 4
        // --to includes the whole of its day, so numbers 1 and 2 both count.
        const TRun comment = Cli({"series", Path, "--to", "01.03.2024"});
        QCOMPARE(Stats(comment.Out)["count"], QStringLiteral("2"));
    }

    void noMatchWritesNothing()
    {
        const QString csv = Dir.filePath("none.csv");
        // No test has object 7: exit 1, nothing on stdout and no csv made.
        const TRun r = Cli({"series", Path, "--object", "7", "--csv", csv});
        QCOMPARE(r.Code, 1);
        QVERIFY(r.Err.contains("no test matches"));
        QCOMPARE(r.Out, QString());
        QVERIFY(!QFile::exists(csv));
    }

    void usage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("named"); // what the message names
        QTest::newRow("no project") << QStringList{"series"} << "no project";
        QTest::newRow("bad date") << QStringList{"series", "p.fdb", "--from", "2024-03-01"}
                                  << "2024-03-01";
        QTest::newRow("bad range") << QStringList{"series", "p.fdb", "--numbers", "5-2"} << "5-2";
        QTest::newRow("no value") << QStringList{"series", "p.fdb", "--object"} << "--object";
        QTest::newRow("unknown") << QStringList{"series", "p.fdb", "--colour", "red"} << "--colour";
        QTest::newRow("dates reversed")
            << QStringList{"series", "p.fdb", "--from", "03.03.2024", "--to", "01.03.2024"}
            << "03.03.2024";
        // The object that is not found is named in quotes.
        QTest::newRow("no object 9") << QStringList{"series", "p.fdb", "--object", "9"} << "\"9\"";
        QTest::newRow("no such material")
            << QStringList{"series", "p.fdb", "--material", "Дерево"} << "Дерево";
    }
    void usage()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, named);
        const TRun r = Cli(args);
        // Every row here is a usage error: exit 2, with the series usage and the named argument on
        // stderr.
        QCOMPARE(r.Code, 2);
        QVERIFY(r.Err.contains("usage: qel-cli series"));
        QVERIFY2(r.Err.contains(named), qPrintable(r.Err));
    }
};

QTEST_GUILESS_MAIN(TestCliSeries)
#include "tst_cliseries.moc"
