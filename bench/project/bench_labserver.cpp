// A project on a Firebird server over the loopback: opening 10,000 results of 3,000
// samples and saving 1,000 new ones through the data module, each beside the bare
// statements through the same client in the same run. The server is a private one
// on 127.0.0.1 started by scripts/lab-server.sh and stopped at the end.
#include "bench/support/BenchSupport.h"
#include "bench/support/BenchVerdict.h"
#include "project/FbApi.h"
#include "project/MainDataModuleUnit.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// The 10,000 rows are inserted once, by BareInsert in main. New rows are numbered from here, so
// DropNewRows removes exactly the rows that a save round added.
constexpr int kRows = 10000;
constexpr int kSamples = 3000;
constexpr int kNewRows = 1000;
// Rounds alternate the order of module and bare run, so an odd count gives one order one extra
// round.
constexpr int kOpenRounds = 5;
constexpr int kSaveRounds = 4;
const char *const kPassword = "bench-Secret";
using Clock = std::chrono::steady_clock;

QString Path;

// Connection parameters for every bare attachment: the same password the lab server was started
// with, and the ASCII character set.
qelfb::Attachment::Params Params()
{
    qelfb::Attachment::Params p;
    p.Password = kPassword;
    p.LcCtype = "ASCII";
    return p;
}

// Returns milliseconds, and every figure in this file is in milliseconds.
double Since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count() * 1000;
}

// Each call attaches and detaches on its own, so BareSave's time includes attaching.
void BareInsert(int first, int count)
{
    auto att = qelfb::Attachment::Attach(Path, Params());
    bench::BareInsert(*att, first, count, kSamples);
    att->Detach();
}

// Deletes every row numbered kRows or higher, so that each save round starts from the same 10,000
// rows.
void DropNewRows()
{
    bench::DropResultsFrom(Path, Params(), kRows);
}

// The floor for ModuleOpen: every column, in list order, with each row's column-4 blob read and
// kept in memory. The time includes attaching and detaching.
double BareSelect()
{
    const auto t0 = Clock::now();
    auto att = qelfb::Attachment::Attach(Path, Params());
    {
        qelfb::Transaction tr(*att, bench::ProjectTpb());
        qelfb::Statement st(tr, "SELECT * FROM MEASURE_RESULT_TABLE\nORDER BY MEASURE_DATE, "
                                "MEASURE_TIME, MEASURE_NUMBER DESC");
        std::vector<QByteArray> images;
        auto rs = st.Open();
        while (rs->Next())
            images.push_back(st.Row().IsNull(4) ? QByteArray()
                                                : qelfb::ReadBlob(tr, st.Row().GetBlobId(4)));
        rs->Close();
        tr.Commit();
    }
    att->Detach();
    return Since(t0);
}

// The login is set before the timer starts; closing is not timed. A failed open stops the program
// through qFatal.
double ModuleOpen()
{
    TMainDataModule dm;
    dm.SetServerLogin(QStringLiteral("SYSDBA"), QLatin1String(kPassword));
    const auto t0 = Clock::now();
    if (!dm.OpenProjectDatabase(Path))
        qFatal("open: %s", qPrintable(dm.LastError()));
    const double ms = Since(t0);
    dm.CloseProjectDatabase();
    return ms;
}

// Adding the 1,000 results is not timed, only ApplyChanges is. A saved count other than kNewRows
// stops the program.
double ModuleSave()
{
    TMainDataModule dm;
    dm.SetServerLogin(QStringLiteral("SYSDBA"), QLatin1String(kPassword));
    if (!dm.OpenProjectDatabase(Path))
        qFatal("open: %s", qPrintable(dm.LastError()));
    bench::AddResults(dm, kRows, kNewRows, kSamples);
    const auto t0 = Clock::now();
    dm.ApplyChanges();
    const double ms = Since(t0);
    if (dm.LastApplyCounts().Saved != kNewRows)
        qFatal("saved %d", dm.LastApplyCounts().Saved);
    dm.CloseProjectDatabase();
    return ms;
}

double BareSave()
{
    const auto t0 = Clock::now();
    BareInsert(kRows, kNewRows);
    return Since(t0);
}

// Runs the module and the bare statements in turns; the median of the ratios.
template <typename M, typename B, typename After>
double Paired(int rounds, M module, B bare, After after, double &bestModule, double &bestBare)
{
    std::vector<double> ratios;
    bestModule = bestBare = 1e30;
    for (int i = 0; i < rounds; ++i) {
        double m, b;
        // Even rounds run the module first and odd rounds run the bare statements first; `after`
        // follows each side, so each save round deletes the rows the previous side wrote.
        if (i % 2 == 0) {
            m = module();
            after();
            b = bare();
            after();
        } else {
            b = bare();
            after();
            m = module();
            after();
        }
        // The best times are only printed; the verdict rests on the median of the per-round
        // ratios.
        bestModule = std::min(bestModule, m);
        bestBare = std::min(bestBare, b);
        ratios.push_back(m / b);
        if (qEnvironmentVariableIsSet("QEL_BENCH_VERBOSE"))
            std::printf("  module %.1f ms, bare %.1f ms\n", m, b);
    }
    return bench::Median(ratios);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString serverDir = dir.filePath(QStringLiteral("server"));
    // A port of 0 means the server did not start.
    const int port = bench::StartLabServer(serverDir, QLatin1String(kPassword));
    if (port == 0)
        return 1;
    Path = QStringLiteral("127.0.0.1/%1:%2/projects/bench.fdb").arg(port).arg(serverDir);
    int rc = 0;
    {
        std::printf("building a project of %d results of %d samples on 127.0.0.1/%d...\n", kRows,
                    kSamples, port);
        std::fflush(stdout);
        TMainDataModule maker;
        maker.SetServerLogin(QStringLiteral("SYSDBA"), QLatin1String(kPassword));
        if (!maker.CreateProjectDatabase(Path)) {
            std::fprintf(stderr, "create: %s\n", qPrintable(maker.LastError()));
            rc = 1;
        } else {
            // The 10,000 rows are loaded with bare inserts rather than through the module, so
            // building stays outside every timed side.
            BareInsert(0, kRows);
            double openBest, selectBest, saveBest, insertBest;
            // Opening changes nothing on the server, so no cleanup runs between the two sides.
            const double openRatio = Paired(
                kOpenRounds, ModuleOpen, BareSelect, [] {}, openBest, selectBest);
            const double saveRatio =
                Paired(kSaveRounds, ModuleSave, BareSave, DropNewRows, saveBest, insertBest);
            std::printf("\nproject on a server over the loopback, %d results x %d samples:\n",
                        kRows, kSamples);
            std::printf("  %-44s %9.2f x    target <= 1.3  %s\n", "open / bare SELECT * with blobs",
                        openRatio, bench::Verdict(openRatio <= 1.3));
            std::printf("    (median of paired runs; best open %.1f ms, best bare select %.1f "
                        "ms)\n",
                        openBest, selectBest);
            std::printf("  %-44s %9.2f x    target <= 1.3  %s\n",
                        "ApplyChanges x1000 / bare insert loop", saveRatio,
                        bench::Verdict(saveRatio <= 1.3));
            std::printf("    (median of paired runs; best apply %.1f ms, best bare insert %.1f "
                        "ms)\n",
                        saveBest, insertBest);
        }
    }
    // Reached on success and on a failed create alike, so the server is stopped in both cases.
    bench::StopLabServer(serverDir);
    return rc;
}
