// A project on a server some way off: reading the list, a series and the images one
// after another (as a report does) costs round trips by blocks of rows, not by rows,
// and what comes back is every byte stored. Through the forwarder with a delay, on a
// private server on 127.0.0.1.
#include "project/FbApi.h"
#include "project/ImportResults.h"
#include "project/MainDataModuleUnit.h"
#include "project/SeriesSource.h"
#include "tests/project/ProjectTestUtil.h"
#include "tests/support/FreezingForwarder.h"
#include "tests/support/LabServer.h"

#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace testutil;

namespace {

constexpr int kSamples = 3000; // an image of 12 KB, as the instrument's

TDateTime Day(int i)
{
    return MakeDateTime(2024, 5, 1 + i / 1000, (i / 100) % 10 + 8, (i / 10) % 10 * 5, i % 10 * 5);
}

QByteArray ImageOf(int i, int samples = kSamples)
{
    const auto image = EncodeMsrImage(MakeResult(Day(i), i, samples));
    return QByteArray(reinterpret_cast<const char *>(image.data()), qsizetype(image.size()));
}

} // namespace

class TestServerRoundTrips : public QObject
{
    Q_OBJECT

    QTemporaryDir Scratch;
    std::unique_ptr<TLabServer> Server;
    std::unique_ptr<TFreezingForwarder> Forwarder;
    const std::vector<int> Counts{8, 40, 120};

    QString FarPath(const QString &name) const
    {
        return Server->PathThrough(Forwarder->Port(), name);
    }
    static QString NameOf(int rows) { return QStringLiteral("rows%1.fdb").arg(rows); }

    // A project of `rows` results numbered 1..rows, every third with a comment.
    void Make(const QString &name, int rows)
    {
        Server->MakeProject(name, rows,
                            [](int i) { return MakeResult(Day(i + 1), i + 1, kSamples); });
        Server->Execute(name,
                        QStringLiteral("UPDATE MEASURE_RESULT_TABLE SET MEASURE_COMMENT = 'note ' "
                                       "|| MEASURE_NUMBER WHERE MOD(MEASURE_NUMBER, 3) = 0"));
    }

    void OpenFar(TMainDataModule &dm, const QString &name)
    {
        Server->LogIn(dm);
        QVERIFY2(dm.OpenProjectDatabase(FarPath(name)), qPrintable(dm.LastError()));
    }

    // Round trips of one way of reading every image of project `rows`; each image is
    // checked against the one stored.
    long long Trips(const QString &how, int rows)
    {
        TMainDataModule dm;
        Server->LogIn(dm);
        const long long before = Forwarder->RoundTrips();
        int seen = 0;
        auto check = [&](int number, const QByteArray &image) {
            ++seen;
            if (image != ImageOf(number))
                qWarning("result %d: its image differs from the one stored", number);
            return image == ImageOf(number);
        };
        bool ok = true;
        if (how == QLatin1String("list")) {
            if (!dm.OpenProjectForReading(FarPath(NameOf(rows))))
                return -1;
            dm.ReadStoredResults([&](TCachedDataSet::TRow &row) {
                const QString comment =
                    dm.ResultDataSet->ValueOf(rfMeasureComment, row[rfMeasureComment]).toString();
                const int number = row[rfMeasureNumber].toInt();
                ok = ok && check(number, row[rfMeasureData].toByteArray()) &&
                     comment ==
                         (number % 3 == 0 ? QStringLiteral("note %1").arg(number) : QString());
                return true;
            });
        } else {
            if (!dm.OpenProjectDatabase(FarPath(NameOf(rows))))
                return -1;
            TCachedDataSet &d = *dm.ResultDataSet;
            if (how == QLatin1String("series")) {
                std::vector<int> all(std::size_t(d.RecordCount()));
                for (std::size_t i = 0; i < all.size(); ++i)
                    all[i] = int(i);
                TSeries series;
                if (!LoadSeries(dm, all, QStringLiteral("."), series))
                    return -1;
                for (const TSeriesRow &r : series.Rows) {
                    ++seen;
                    ok = ok && r.Readable && r.Result.MeasureNumber == r.Number.toInt();
                }
            } else {
                // One result after another, as a report or an export walks the list.
                for (d.First(); !d.Eof(); d.Next())
                    ok = ok && check(d.FieldValue(rfMeasureNumber).toInt(),
                                     dm.ResultImage(d.CurrentRow()));
            }
        }
        dm.CloseProjectDatabase();
        if (!ok || seen != rows)
            return -1;
        return Forwarder->RoundTrips() - before;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(Scratch.isValid());
        Server = std::make_unique<TLabServer>(Scratch.filePath(QStringLiteral("server")));
        QVERIFY2(Server->Start(), qPrintable(Server->Error()));
        Forwarder = std::make_unique<TFreezingForwarder>(std::uint16_t(Server->GetPort()));
        QVERIFY2(Forwarder->Start(), Forwarder->Error().c_str());
        for (int rows : Counts)
            Make(NameOf(rows), rows);
        // A server 2 ms away each way: the chunks come as they would from afar.
        Forwarder->SetDelay(2);
    }
    void cleanupTestCase()
    {
        Forwarder.reset();
        Server.reset();
    }

    // The round trips of each way of reading the images, by the number of results:
    // from 40 to 120 results they may grow by one for every four results at most
    // (a block of rows per fetch); a read row by row takes three or more per result.
    void imagesReadInBlocks_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("list (qel-cli list, exports)") << QStringLiteral("list");
        QTest::newRow("series") << QStringLiteral("series");
        QTest::newRow("one after another (reports)") << QStringLiteral("walk");
    }
    void imagesReadInBlocks()
    {
        QFETCH(QString, how);
        std::map<int, long long> trips;
        QString table;
        for (int rows : Counts) {
            trips[rows] = Trips(how, rows);
            QVERIFY2(trips[rows] >= 0, "the images read are not the ones stored");
            table += QStringLiteral(" %1 results: %2 round trips;").arg(rows).arg(trips[rows]);
        }
        qInfo("%s:%s", qPrintable(how), qPrintable(table));
        const long long growth = trips[120] - trips[40];
        QVERIFY2(growth <= (120 - 40) / 4, qPrintable(table));
    }

    // Saving through the server some way off: adding results (keys, the look for
    // results stored meanwhile, the inserts, the rows read back) and editing and saving
    // comments grow by blocks of rows too (new results of 12 KB go four to a statement,
    // as a message holds 64 KB); every row is stored once, as written.
    void writesInBlocks_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("rowsPerTrip");
        QTest::newRow("add") << QStringLiteral("add") << 3;
        QTest::newRow("edited comments") << QStringLiteral("comments") << 4;
    }
    void writesInBlocks()
    {
        QFETCH(QString, how);
        QFETCH(int, rowsPerTrip);
        std::map<int, long long> trips;
        QString table;
        for (int rows : Counts) {
            const QString name = QStringLiteral("%1%2.fdb").arg(how).arg(rows);
            if (how == QLatin1String("add")) {
                TMainDataModule maker;
                Server->LogIn(maker);
                QVERIFY(maker.CreateProjectDatabase(Server->Path(name)));
            } else {
                Make(name, rows);
            }
            TMainDataModule dm;
            OpenFar(dm, name);
            TCachedDataSet &d = *dm.ResultDataSet;
            const long long before = Forwarder->RoundTrips();
            if (how == QLatin1String("add")) {
                // As a download adds them: the batch's keys drawn in one statement.
                TArrayOfMsrResult batch;
                for (int i = 1; i <= rows; ++i)
                    batch.push_back(MakeResult(Day(i), i, kSamples));
                QCOMPARE(ImportResults(dm, batch), rows);
            } else {
                for (int row = 0; row < d.RecordCount(); ++row) {
                    d.SetRecNo(row + 1);
                    d.Edit();
                    d.SetFieldValue(rfMeasureComment, QStringLiteral("правка %1").arg(row));
                    d.Post();
                }
            }
            dm.ApplyChanges();
            trips[rows] = Forwarder->RoundTrips() - before;
            QCOMPARE(dm.LastApplyCounts().Saved, rows);
            dm.CloseProjectDatabase();
            table += QStringLiteral(" %1 results: %2 round trips;").arg(rows).arg(trips[rows]);
            // As written, each once.
            QCOMPARE(Server->Counted(name), qMakePair(qint64(rows), qint64(rows)));
            if (how == QLatin1String("add")) // one run of keys
                QCOMPARE(
                    Server->Scalar(name, QStringLiteral("SELECT MAX(MEASURE_RESULT_TABLE_PK) - "
                                                        "MIN(MEASURE_RESULT_TABLE_PK) + 1 FROM "
                                                        "MEASURE_RESULT_TABLE")),
                    qint64(rows));
            TMainDataModule reader;
            OpenFar(reader, name);
            TCachedDataSet &stored = *reader.ResultDataSet;
            for (int row = 0; row < stored.RecordCount(); ++row) {
                QCOMPARE(reader.ResultImage(row), ImageOf(row + 1));
                if (how == QLatin1String("comments"))
                    QCOMPARE(stored.Value(row, rfMeasureComment).toString(),
                             QStringLiteral("правка %1").arg(row));
            }
            reader.CloseProjectDatabase();
        }
        qInfo("%s:%s", qPrintable(how), qPrintable(table));
        QVERIFY2(trips[120] - trips[40] <= (120 - 40) / rowsPerTrip, qPrintable(table));
    }

    // A block the server refuses (a trigger of the laboratory's refuses one row) is
    // written again one row at a time: the rows before the refused one are saved, it
    // and the rest keep their marks, and nothing of the refused block stays half
    // written; saving again once the trigger is gone stores every row once.
    void refusedBlockKeepsTheRestMarked()
    {
        const QString name = QStringLiteral("refused.fdb");
        {
            TMainDataModule maker;
            Server->LogIn(maker);
            QVERIFY(maker.CreateProjectDatabase(Server->Path(name)));
        }
        // Refuses while the sequence stands at 0.
        Server->Execute(name, QStringLiteral("CREATE EXCEPTION REFUSED 'refused'"));
        Server->Execute(name, QStringLiteral("CREATE SEQUENCE REFUSING"));
        Server->Execute(name,
                        QStringLiteral("CREATE TRIGGER REFUSE_FIVE FOR MEASURE_RESULT_TABLE "
                                       "BEFORE INSERT AS BEGIN IF (NEW.MEASURE_NUMBER = 5 AND "
                                       "GEN_ID(REFUSING, 0) = 0) THEN EXCEPTION REFUSED; END"));
        TMainDataModule dm;
        OpenFar(dm, name);
        constexpr int kRows = 10;
        for (int i = 1; i <= kRows; ++i) {
            TMsrResult r = MakeResult(Day(i), i, kSamples);
            QCOMPARE(dm.AddResult(r), arAdded);
        }
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, dm.ApplyChanges());
        const int saved = dm.LastApplyCounts().Saved;
        QVERIFY(saved < kRows);
        QCOMPARE(dm.ResultDataSet->PendingUpdateCount(), kRows - saved);
        QCOMPARE(Server->Counted(name), qMakePair(qint64(saved), qint64(saved)));
        QCOMPARE(
            Server->Scalar(name, QStringLiteral("SELECT COUNT(*) FROM MEASURE_RESULT_TABLE WHERE "
                                                "MEASURE_NUMBER = 5")),
            qint64(0));
        Server->Execute(name, QStringLiteral("SET GENERATOR REFUSING TO 1"));
        dm.ApplyChanges();
        QCOMPARE(dm.ResultDataSet->PendingUpdateCount(), 0);
        dm.CloseProjectDatabase();
        QCOMPARE(Server->Counted(name), qMakePair(qint64(kRows), qint64(kRows)));
    }

    // Small and large values come whole: an image larger than a row holds inline, a
    // long comment, an empty one and none; the same through every way of reading.
    void largeValuesComeWhole()
    {
        const QString name = QStringLiteral("large.fdb");
        {
            TMainDataModule maker;
            Server->LogIn(maker);
            QVERIFY(maker.CreateProjectDatabase(Server->Path(name)));
            QVERIFY(maker.OpenProjectDatabase(Server->Path(name)));
            for (int i = 1; i <= 4; ++i) {
                TMsrResult r = MakeResult(Day(i), i, i == 2 ? 12000 : kSamples);
                QCOMPARE(maker.AddResult(r), arAdded);
            }
            maker.ApplyChanges();
            maker.CloseProjectDatabase();
        }
        const QString longText(9000, QLatin1Char('x'));
        Server->Execute(name, QStringLiteral("UPDATE MEASURE_RESULT_TABLE SET MEASURE_COMMENT = "
                                             "CAST(LPAD('', 9000, 'x') AS BLOB SUB_TYPE 0) WHERE "
                                             "MEASURE_NUMBER = 1"));
        Server->Execute(name, QStringLiteral("UPDATE MEASURE_RESULT_TABLE SET MEASURE_COMMENT = '' "
                                             "WHERE MEASURE_NUMBER = 3"));
        const std::map<int, QString> comments{{1, longText}, {2, {}}, {3, {}}, {4, {}}};
        QVERIFY(ImageOf(2, 12000).size() > 32000);

        TMainDataModule reader;
        Server->LogIn(reader);
        QVERIFY(reader.OpenProjectForReading(FarPath(name)));
        int listed = 0;
        reader.ReadStoredResults([&](TCachedDataSet::TRow &row) {
            const int n = row[rfMeasureNumber].toInt();
            ++listed;
            [&] {
                QCOMPARE(row[rfMeasureData].toByteArray(), ImageOf(n, n == 2 ? 12000 : kSamples));
                QCOMPARE(reader.ResultDataSet->ValueOf(rfMeasureComment, row[rfMeasureComment])
                             .toString(),
                         comments.at(n));
            }();
            return true;
        });
        QCOMPARE(listed, 4);
        reader.CloseProjectDatabase();

        TMainDataModule dm;
        OpenFar(dm, name);
        TCachedDataSet &d = *dm.ResultDataSet;
        for (int row = d.RecordCount() - 1; row >= 0; --row) {
            const int n = d.Value(row, rfMeasureNumber).toInt();
            QCOMPARE(dm.ResultImage(row), ImageOf(n, n == 2 ? 12000 : kSamples));
            QCOMPARE(d.Value(row, rfMeasureComment).toString(), comments.at(n));
        }
        dm.CloseProjectDatabase();
    }

    // A row that another client made into another result is not read ahead with its
    // neighbours: its own read says so, and the others still read.
    void rowChangedElsewhereIsNotReadAhead()
    {
        const QString name = QStringLiteral("changed.fdb");
        Make(name, 6);
        TMainDataModule dm;
        OpenFar(dm, name);
        TCachedDataSet &d = *dm.ResultDataSet;
        const int changed = 3;
        Server->Execute(name,
                        QStringLiteral("UPDATE MEASURE_RESULT_TABLE SET MEASURE_NUMBER = 99 WHERE "
                                       "MEASURE_NUMBER = %1")
                            .arg(d.Value(changed, rfMeasureNumber).toInt()));
        for (int row = 0; row < d.RecordCount(); ++row) {
            const int n = d.Value(row, rfMeasureNumber).toInt();
            if (row == changed)
                QVERIFY_THROWS_EXCEPTION(EDatabaseError, dm.ResultImage(row));
            else
                QCOMPARE(dm.ResultImage(row), ImageOf(n));
        }
        dm.CloseProjectDatabase();
    }
};

QTEST_GUILESS_MAIN(TestServerRoundTrips)
#include "tst_serverroundtrips.moc"
