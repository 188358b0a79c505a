// A project on a server some way off: a private Firebird server on 127.0.0.1 behind
// the test forwarder, which holds every chunk 10 ms in each direction (a round trip of
// 20 ms, a laboratory's server in another building or behind a VPN). Each figure is
// printed with the round trips it took, beside its floor measured through the same
// forwarder in the same run: for reads one select that brings the rows with their
// images inside them, for writes the fewest statements the engine takes (several rows
// per EXECUTE BLOCK, the images as parameters). The server keeps its writes forced, as
// a laboratory's does; each write is measured once more with them not forced, which
// leaves the network's and the client's share of it.
#include "app/MainUnit.h"
#include "app/ProjectLifeCycle.h"
#include "app/SeriesUnit.h"
#include "bench/support/BenchSupport.h"
#include "bench/support/BenchVerdict.h"
#include "bench/support/SilentDialogs.h"
#include "output/ReportUnit.h"
#include "project/FbApi.h"
#include "project/FbTimestamp.h"
#include "project/MainDataModuleUnit.h"
#include "project/SeriesSource.h"
#include "tests/support/FreezingForwarder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

constexpr int kDelayMs = 10; // each way
constexpr int kSamples = 3000;
constexpr int kListRows = 1000;
constexpr int kOpenRows = 10000;
constexpr int kOpenSamples = 100; // the list reads no image: a smaller project builds faster
constexpr int kFewRows = 100;     // add, series, PDF, comments
constexpr int kCommentEvery = 10; // rows with a comment
const char *const kPassword = "bench-Secret";
using Clock = std::chrono::steady_clock;

QString ServerDir;
int ServerPort = 0;
std::unique_ptr<TFreezingForwarder> Forwarder;

qelfb::Attachment::Params Params()
{
    qelfb::Attachment::Params p;
    p.Password = kPassword;
    p.LcCtype = "ASCII";
    return p;
}

QString DirectPath(const QString &name)
{
    return QStringLiteral("127.0.0.1/%1:%2/projects/%3").arg(ServerPort).arg(ServerDir, name);
}

QString FarPath(const QString &name)
{
    return QStringLiteral("127.0.0.1/%1:%2/projects/%3")
        .arg(Forwarder->Port())
        .arg(ServerDir, name);
}

// Wall time in ms and round trips of `work` through the forwarder.
struct TCost
{
    double Ms = 0;
    long long RoundTrips = 0;
};

TCost Measure(const std::function<void()> &work)
{
    const long long trips = Forwarder->RoundTrips();
    const auto t0 = Clock::now();
    work();
    return {std::chrono::duration<double>(Clock::now() - t0).count() * 1000,
            Forwarder->RoundTrips() - trips};
}

// A figure beside its target: `targetFloors` times its floor, or else under `targetMs`.
// A write whose floor (the fewest statements the engine takes) is itself over the
// target meets it within 10 % of that floor: what is left then is the server's own
// writing to its disk, which no client can save (see ForcedWritesShare).
void Print(const char *what, TCost cost, TCost floor, double targetMs, double targetFloors = 0,
           bool write = false)
{
    const bool floorOver = write && floor.Ms >= targetMs;
    const bool met = targetFloors > 0
                         ? cost.Ms <= targetFloors * floor.Ms
                         : cost.Ms < targetMs || (floorOver && cost.Ms <= 1.1 * floor.Ms);
    char target[64];
    if (targetFloors > 0)
        std::snprintf(target, sizeof target, "<= %.0fx floor", targetFloors);
    else if (floorOver)
        std::snprintf(target, sizeof target, "<= 1.1x floor");
    else
        std::snprintf(target, sizeof target, "< %.0f ms", targetMs);
    std::printf("  %-34s %8.0f ms %6lld trips | floor %7.0f ms %5lld trips | %-14s %s\n", what,
                cost.Ms, cost.RoundTrips, floor.Ms, floor.RoundTrips, target, bench::Verdict(met));
    std::fflush(stdout);
}

// The server keeps its writes forced (synchronous), as a laboratory's does: each page
// a save writes waits for the disk. `work` again with the project's writes not forced
// (gfix -write async) shows what is left of it: the network's and the client's share.
void ForcedWritesShare(const char *what, const QString &project,
                       const std::function<TCost()> &measure)
{
    auto setWrites = [&project](const char *mode) {
        return QProcess::execute(QStringLiteral("gfix"),
                                 {QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                                  QStringLiteral("-password"), QLatin1String(kPassword),
                                  QStringLiteral("-write"), QLatin1String(mode),
                                  DirectPath(project)}) == 0;
    };
    if (!setWrites("async")) {
        std::printf("  %-34s (gfix failed: not measured)\n", what);
        return;
    }
    const TCost cost = measure();
    setWrites("sync");
    std::printf("  %-34s %8.0f ms %6lld trips | the same with the server's writes not forced\n",
                what, cost.Ms, cost.RoundTrips);
    std::fflush(stdout);
}

// A project of `rows` results on the server, built directly (not through the delay),
// every tenth with a comment.
bool MakeProject(const QString &name, int rows, int samples)
{
    TMainDataModule maker;
    maker.SetServerLogin(QStringLiteral("SYSDBA"), QLatin1String(kPassword));
    if (!maker.CreateProjectDatabase(DirectPath(name))) {
        std::fprintf(stderr, "create %s: %s\n", qPrintable(name), qPrintable(maker.LastError()));
        return false;
    }
    if (rows == 0)
        return true;
    auto att = qelfb::Attachment::Attach(DirectPath(name), Params());
    bench::BareInsert(*att, 0, rows, samples);
    {
        qelfb::Transaction tr(*att, bench::ProjectTpb());
        qelfb::ExecuteImmediate(tr, QStringLiteral("UPDATE MEASURE_RESULT_TABLE SET "
                                                   "MEASURE_COMMENT = 'probe ' || MEASURE_NUMBER "
                                                   "WHERE MOD(MEASURE_NUMBER, %1) = 0")
                                        .arg(kCommentEvery));
        tr.Commit();
    }
    att->Detach();
    return true;
}

// The floor of a read: one select of every row in list order, the images (when
// `images`) and comments inside the rows, from connecting to detaching.
void InlineSelect(const QString &name, bool images)
{
    auto att = qelfb::Attachment::Attach(FarPath(name), Params());
    {
        qelfb::Transaction tr(*att, bench::ProjectTpb());
        QString sql = QStringLiteral(
            "SELECT MEASURE_DATE, MEASURE_TIME, MEASURE_NUMBER, MEASURE_RESULT_TABLE_PK, "
            "CAST(SUBSTRING(MEASURE_COMMENT FROM 1 FOR 8000) AS VARCHAR(8000) CHARACTER SET "
            "OCTETS)");
        if (images)
            sql += QStringLiteral(", CAST(SUBSTRING(MEASURE_DATA FROM 1 FOR 32000) AS "
                                  "VARCHAR(32000) CHARACTER SET OCTETS)");
        sql += QStringLiteral(" FROM MEASURE_RESULT_TABLE ORDER BY MEASURE_DATE, MEASURE_TIME, "
                              "MEASURE_NUMBER DESC");
        qelfb::Statement st(tr, sql);
        auto rs = st.Open();
        qsizetype bytes = 0;
        while (rs->Next())
            bytes += images ? st.Row().GetText(5).size() : 0;
        rs->Close();
        tr.Commit();
    }
    att->Detach();
}

// The floor of a write: statements of EXECUTE BLOCK, each `perBlock` rows, the values
// as parameters; `row(i, names)` gives the block's statement for row i with its
// parameter names, `bind(i, params, first)` its values.
void BlockWrites(const QString &name, int rows, int perBlock,
                 const std::function<QString(int)> &declare,
                 const std::function<QString(int)> &statement,
                 const std::function<void(int, qelfb::Message &, int)> &bind, int paramsPerRow)
{
    auto att = qelfb::Attachment::Attach(FarPath(name), Params());
    {
        qelfb::Transaction tr(*att, bench::ProjectTpb());
        std::unique_ptr<qelfb::Statement> st;
        int prepared = 0;
        for (int at = 0; at < rows; at += perBlock) {
            const int n = std::min(perBlock, rows - at);
            if (!st || prepared != n) {
                QStringList decl, body;
                for (int j = 0; j < n; ++j) {
                    decl << declare(j);
                    body << statement(j);
                }
                st = std::make_unique<qelfb::Statement>(
                    tr, QStringLiteral("EXECUTE BLOCK (%1) AS BEGIN %2 END")
                            .arg(decl.join(QStringLiteral(", ")), body.join(QLatin1Char(' '))));
                prepared = n;
            }
            for (int j = 0; j < n; ++j)
                bind(at + j, st->Params(), j * paramsPerRow);
            st->Execute();
        }
        tr.Commit();
    }
    att->Detach();
}

QByteArray ImageOf(int i)
{
    const auto image = EncodeMsrImage(bench::MakeResult(i, kSamples));
    return QByteArray(reinterpret_cast<const char *>(image.data()), qsizetype(image.size()));
}

void BareAdd(const QString &name)
{
    BlockWrites(
        name, kFewRows, 4,
        [](int j) {
            return QStringLiteral("D%1 TIMESTAMP = ?, N%1 INTEGER = ?, I%1 VARCHAR(12100) "
                                  "CHARACTER SET OCTETS = ?")
                .arg(j);
        },
        [](int j) {
            return QStringLiteral("INSERT INTO MEASURE_RESULT_TABLE (MEASURE_DATE, "
                                  "MEASURE_TIME, MEASURE_NUMBER, MEASURE_DATA, "
                                  "MEASURE_RESULT_TABLE_PK) VALUES (:D%1, :D%1, :N%1, CAST(:I%1 "
                                  "AS BLOB SUB_TYPE 0), GEN_ID(MEASURE_RESULT_TABLE_GEN, 1));")
                .arg(j);
        },
        [](int i, qelfb::Message &p, int first) {
            const TMsrResult r = bench::MakeResult(i, kSamples);
            p.SetTimestamp(first, *DateTimeToTimestamp(r.MeasureDateTime));
            p.SetInt(first + 1, r.MeasureNumber);
            p.SetText(first + 2, ImageOf(i));
        },
        3);
}

void BareComments(const QString &name, const QString &text)
{
    BlockWrites(
        name, kFewRows, 50,
        [](int j) {
            return QStringLiteral("N%1 INTEGER = ?, C%1 VARCHAR(100) CHARACTER SET OCTETS = ?")
                .arg(j);
        },
        [](int j) {
            return QStringLiteral("UPDATE MEASURE_RESULT_TABLE SET MEASURE_COMMENT = :C%1 WHERE "
                                  "MEASURE_NUMBER = :N%1;")
                .arg(j);
        },
        [&text](int i, qelfb::Message &p, int first) {
            p.SetInt(first, i);
            p.SetText(first + 1, (text + QString::number(i)).toLatin1());
        },
        2);
}

TMainDataModule *OpenFar(TMainDataModule &dm, const QString &name)
{
    dm.SetServerLogin(QStringLiteral("SYSDBA"), QLatin1String(kPassword));
    if (!dm.OpenProjectDatabase(FarPath(name)))
        qFatal("open %s: %s", qPrintable(name), qPrintable(dm.LastError()));
    return &dm;
}

std::vector<int> AllRows(const TMainDataModule &dm)
{
    std::vector<int> rows(std::size_t(dm.GetResultCount()));
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = int(i);
    return rows;
}

int Run(const QTemporaryDir &dir)
{
    const QString list = QStringLiteral("list.fdb"), open = QStringLiteral("open.fdb"),
                  few = QStringLiteral("few.fdb"), add = QStringLiteral("add.fdb");
    std::printf("building projects of %d, %d and %d results on 127.0.0.1/%d...\n", kListRows,
                kOpenRows, kFewRows, ServerPort);
    std::fflush(stdout);
    if (!MakeProject(list, kListRows, kSamples) || !MakeProject(open, kOpenRows, kOpenSamples) ||
        !MakeProject(few, kFewRows, kSamples) || !MakeProject(add, 0, 0))
        return 1;
    qputenv("ISC_USER", "SYSDBA");
    qputenv("ISC_PASSWORD", kPassword);
    Forwarder->SetDelay(kDelayMs);
    std::printf("\nproject on a server %d ms away each way (round trip %d ms):\n", kDelayMs,
                2 * kDelayMs);

    // qel-cli list of 1,000 results.
    {
        const TCost floor = Measure([&] { InlineSelect(list, true); });
        bench::TProcessRun run;
        const TCost cost = Measure([&] {
            run = bench::RunProcess(QStringLiteral(QEL_CLI_PATH), {"list", FarPath(list)});
        });
        if (!run.Ok)
            qFatal("qel-cli list failed");
        Print("qel-cli list, 1,000 results", cost, floor, 0, 3);
    }
    // qel-cli add of 100 results of 3,000 samples.
    {
        const TCost floor = Measure([&] { BareAdd(add); });
        bench::DropResultsFrom(DirectPath(add), Params(), 0);
        QStringList args{QStringLiteral("add"), FarPath(add)};
        for (int i = 0; i < kFewRows; ++i) {
            const QString file = dir.filePath(QStringLiteral("r%1.qel").arg(i));
            QFile f(file);
            if (!f.open(QIODevice::WriteOnly) || f.write(ImageOf(i)) < 0)
                qFatal("cannot write %s", qPrintable(file));
            args << file;
        }
        auto addAll = [&] {
            bench::TProcessRun run;
            const TCost cost =
                Measure([&] { run = bench::RunProcess(QStringLiteral(QEL_CLI_PATH), args); });
            if (!run.Ok)
                qFatal("qel-cli add failed");
            bench::DropResultsFrom(DirectPath(add), Params(), 0);
            return cost;
        };
        Print("qel-cli add, 100 results", addAll(), floor, 2000, 0, true);
        ForcedWritesShare("qel-cli add, 100 results", add, addAll);
    }
    // The window opening 10,000 results, to the first row painted.
    {
        const TCost floor = Measure([&] { InlineSelect(open, false); });
        TSilentDialogs dialogs;
        TMainDataModule dm;
        dm.SetServerLogin(QStringLiteral("SYSDBA"), QLatin1String(kPassword));
        TMainForm form(dm, dialogs, PlacesBesideProgram(dir.filePath(QStringLiteral("qel"))));
        form.show();
        QCoreApplication::processEvents();
        const TCost cost = Measure([&] {
            form.LifeCycle().OpenAndShow(FarPath(open));
            QCoreApplication::processEvents();
            form.MainDBGrid->grab();
        });
        if (dm.GetResultCount() != kOpenRows)
            qFatal("the window shows %d results", dm.GetResultCount());
        Print("window open, 10,000 results", cost, floor, 3000);
        form.close();
        dm.CloseProjectDatabase();
    }
    // The series window for 100 tests.
    {
        const TCost floor = Measure([&] { InlineSelect(few, true); });
        TMainDataModule dm;
        OpenFar(dm, few);
        TSilentDialogs dialogs;
        const TCost cost = Measure([&] {
            TSeries series;
            LoadSeries(dm, AllRows(dm), QStringLiteral("."), series);
            if (series.Stats.Unreadable.size() != 0)
                qFatal("series: unreadable tests");
            TSeriesForm form(std::move(series), dialogs, QString());
            form.show();
            form.grab();
        });
        Print("series window, 100 tests", cost, floor, 2000);
        dm.CloseProjectDatabase();
    }
    // The all-results PDF of 100 tests.
    {
        const TCost floor = Measure([&] { InlineSelect(few, true); });
        TMainDataModule dm;
        OpenFar(dm, few);
        TMainReport report;
        const TCost cost = Measure([&] {
            if (SaveProjectReportPdf(dir.filePath(QStringLiteral("all.pdf")), report, dm, true,
                                     Qt::black) != kFewRows)
                qFatal("the PDF was not written");
        });
        Print("all-results PDF, 100 tests", cost, floor, 3000);
        dm.CloseProjectDatabase();
    }
    // A save of 100 edited comments.
    {
        const TCost floor = Measure([&] { BareComments(few, QStringLiteral("floor ")); });
        int round = 0;
        auto saveAll = [&] {
            TMainDataModule dm;
            OpenFar(dm, few);
            TCachedDataSet *d = dm.ResultDataSet;
            ++round;
            for (int row = 0; row < d->RecordCount(); ++row) {
                d->SetRecNo(row + 1);
                d->Edit();
                d->SetFieldValue(rfMeasureComment,
                                 QStringLiteral("edited %1 %2").arg(round).arg(row));
                d->Post();
            }
            const TCost cost = Measure([&] { dm.ApplyChanges(); });
            if (dm.LastApplyCounts().Saved != kFewRows)
                qFatal("saved %d", dm.LastApplyCounts().Saved);
            dm.CloseProjectDatabase();
            return cost;
        };
        Print("save of 100 edited comments", saveAll(), floor, 1000, 0, true);
        ForcedWritesShare("save of 100 edited comments", few, saveAll);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::QuietOffscreenNotes();
    QTemporaryDir dir;
    ServerDir = dir.filePath(QStringLiteral("server"));
    ServerPort = bench::StartLabServer(ServerDir, QLatin1String(kPassword));
    if (ServerPort == 0)
        return 1;
    Forwarder = std::make_unique<TFreezingForwarder>(std::uint16_t(ServerPort));
    int rc = 1;
    if (Forwarder->Start())
        rc = Run(dir);
    else
        std::fprintf(stderr, "forwarder: %s\n", Forwarder->Error().c_str());
    Forwarder.reset();
    bench::StopLabServer(ServerDir);
    return rc;
}
