// The engine's work of a server project done on the window's worker thread (the path
// the main window takes, TServerCallRunner) against the same calls made directly on
// the calling thread: opening a project of 10,000 results and saving 10,000 new ones
// on a private Firebird server over the loopback, in paired runs. The thread hop
// must cost nothing that matters (target: within 1.1x).
#include "app/ServerWaitUnit.h"
#include "bench/support/BenchSupport.h"
#include "bench/support/BenchVerdict.h"
#include "project/FbApi.h"
#include "project/MainDataModuleUnit.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// Each round adds this many new results to a project seeded with this many, and the same value is
// the point from which DropNewRows deletes, so every round opens 10,000 rows and saves 10,000
// more.
constexpr int kRows = 10000;
constexpr int kSamples = 100;
// An even count lets each call order run equally often: six rounds give three with the worker
// thread first and three with direct calls first.
constexpr int kRounds = 6;
const char *const kPassword = "bench-Secret";
using Clock = std::chrono::steady_clock;

// Set once in main before any round, then read by Round and DropNewRows.
QString Path;

// Converts elapsed steady-clock time to milliseconds, e.g. 0.25 s gives 250.0.
double Since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count() * 1000;
}

// Login for the bare attachments that seed and trim the project; the password is the same one the
// lab server is started with.
qelfb::Attachment::Params Params()
{
    qelfb::Attachment::Params p;
    p.Password = kPassword;
    p.LcCtype = "ASCII";
    return p;
}

// Returns the database to its seeded rows after each round, so the hop and direct rounds save into
// identical tables.
void DropNewRows()
{
    bench::DropResultsFrom(Path, Params(), kRows);
}

struct TTimes
{
    double Open = 0;
    double Add = 0;
    double Save = 0;
};

// Opens the project, adds 10,000 results and saves them, through `runner` or directly.
TTimes Round(TEngineRunner *runner)
{
    TTimes t;
    // A fresh data module per round keeps cached state from one path from helping the next.
    TMainDataModule dm;
    // A null runner makes the module call the engine on this thread; a TServerCallRunner sends the
    // calls to its worker thread.
    dm.SetEngineRunner(runner);
    dm.SetServerLogin(QStringLiteral("SYSDBA"), QLatin1String(kPassword));
    auto t0 = Clock::now();
    if (!dm.OpenProjectDatabase(Path))
        qFatal("open: %s", qPrintable(dm.LastError()));
    t.Open = Since(t0);
    t0 = Clock::now();
    bench::AddResults(dm, kRows, kRows, kSamples);
    t.Add = Since(t0);
    t0 = Clock::now();
    dm.ApplyChanges();
    t.Save = Since(t0);
    // A round that saved fewer rows would compare unequal work, so the run stops there.
    if (dm.LastApplyCounts().Saved != kRows)
        qFatal("saved %d", dm.LastApplyCounts().Saved);
    dm.CloseProjectDatabase();
    dm.SetEngineRunner(nullptr);
    // Runs only after the project is closed and the runner is cleared.
    DropNewRows();
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::QuietOffscreenNotes();
    QTemporaryDir dir;
    const QString serverDir = dir.filePath(QStringLiteral("server"));
    const int port = bench::StartLabServer(serverDir, QLatin1String(kPassword));
    if (port == 0)
        return 1;
    Path = QStringLiteral("127.0.0.1/%1:%2/projects/bench.fdb").arg(port).arg(serverDir);
    int rc = 0;
    {
        TMainDataModule maker;
        maker.SetServerLogin(QStringLiteral("SYSDBA"), QLatin1String(kPassword));
        if (!maker.CreateProjectDatabase(Path)) {
            std::fprintf(stderr, "create: %s\n", qPrintable(maker.LastError()));
            rc = 1;
        } else {
            {
                // Seeding goes through a bare attachment rather than the data module, so it is
                // neither timed nor routed through either path.
                auto att = qelfb::Attachment::Attach(Path, Params());
                bench::BareInsert(*att, 0, kRows, kSamples);
                att->Detach();
            }
            TServerCallRunner runner(nullptr);
            std::vector<double> open, save, both, add;
            // Sentinels large enough that the first round's times replace them.
            TTimes bestHop{1e30, 1e30, 1e30}, bestDirect{1e30, 1e30, 1e30};
            for (int i = 0; i < kRounds; ++i) {
                TTimes hop, direct;
                // Even rounds time the worker thread first and odd rounds direct calls first, so
                // drift from warm caches or server state does not always favour one path.
                if (i % 2 == 0) {
                    hop = Round(&runner);
                    direct = Round(nullptr);
                } else {
                    direct = Round(nullptr);
                    hop = Round(&runner);
                }
                // Per-round ratios above 1 mean the worker thread was slower, e.g. 120 ms against
                // 100 ms gives 1.2.
                open.push_back(hop.Open / direct.Open);
                save.push_back(hop.Save / direct.Save);
                // Summing before dividing weighs open and save by their time: 20 + 420 ms against
                // 20 + 400 ms gives 1.05.
                both.push_back((hop.Open + hop.Save) / (direct.Open + direct.Save));
                add.push_back(hop.Add / direct.Add);
                bestHop = {std::min(bestHop.Open, hop.Open), std::min(bestHop.Add, hop.Add),
                           std::min(bestHop.Save, hop.Save)};
                bestDirect = {std::min(bestDirect.Open, direct.Open),
                              std::min(bestDirect.Add, direct.Add),
                              std::min(bestDirect.Save, direct.Save)};
                if (qEnvironmentVariableIsSet("QEL_BENCH_VERBOSE"))
                    std::printf("  worker thread: open %.1f, add %.1f, save %.1f ms; direct: "
                                "open %.1f, add %.1f, save %.1f ms\n",
                                hop.Open, hop.Add, hop.Save, direct.Open, direct.Add, direct.Save);
            }
            const double ratio = bench::Median(both);
            std::printf("\nserver project over the loopback, %d results x %d samples, the window's "
                        "worker thread / direct calls (median of %d paired runs):\n",
                        kRows, kSamples, kRounds);
            std::printf("  %-44s %9.2f x    target <= 1.1  %s\n", "open + save of 10,000 results",
                        ratio, bench::Verdict(ratio <= 1.1));
            std::printf("    open %.2f x (best %.1f vs %.1f ms), save %.2f x (best %.1f vs %.1f "
                        "ms)\n",
                        bench::Median(open), bestHop.Open, bestDirect.Open, bench::Median(save),
                        bestHop.Save, bestDirect.Save);
            std::printf("    adding 10,000 results (a key drawn from the server for each) %.2f x "
                        "(best %.1f vs %.1f ms)\n",
                        bench::Median(add), bestHop.Add, bestDirect.Add);
            // Missing the target, like a failed create, makes the exit code 1.
            if (ratio > 1.1)
                rc = 1;
        }
    }
    // Reached on every path after the server started, including a failed create; a port of 0
    // returned before anything needed stopping.
    bench::StopLabServer(serverDir);
    return rc;
}
