// Speed and memory of the project store on a large project: 100,000 results, built by
// the benchmark itself (bench/support). Every figure is printed beside its floor,
// measured in the same run, and its target.
//
// The images are small here (kSamples): the list and the memory of an open project do
// not depend on their size, because images stay in the file until they are read.
#include "bench/support/BenchSupport.h"
#include "bench/support/BenchVerdict.h"
#include "project/FbTimestamp.h"
#include "project/MainDataModuleUnit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <time.h>

namespace {

// All figures are printed for this many rows, and the new rows are numbered from here, so
// DropRowsFrom(kRows) removes them.
constexpr int kRows = 100000;
constexpr int kSamples = 100;
// The count of results that each add and save round offers.
constexpr int kNewRows = 1000;

using Clock = std::chrono::steady_clock;

// Filled by bench::LargeProject in main before any benchmark runs; an empty path stops the run.
QString Project;      // the large project
QString EmptyProject; // the same schema without rows
// Started again by BM_OpenProject and BM_CliList with --open and --bare-list.
QString Self;         // this executable, for the child runs

// What the run measured, for the summary.
struct TFigures
{
    std::map<std::string, double> BestMs;
    double OpenRatio = 0;
    double OpenPeakMb = 0, EmptyPeakMb = 0;
    double ApplyRatio = 0;
    double ListRatio = 0;
    double ListPeakMb = 0, BarePeakMb = 0;

    // Keeps the smallest value per name: recording 12, then 10, then 11 under "open" leaves 10.
    void Record(const std::string &name, double ms)
    {
        auto it = BestMs.find(name);
        if (it == BestMs.end() || ms < it->second)
            BestMs[name] = ms;
    }
    // Returns 0 for a name never recorded, and the add+sort check in main requires a value above
    // 0.
    double Best(const std::string &name) const
    {
        auto it = BestMs.find(name);
        return it == BestMs.end() ? 0.0 : it->second;
    }
};

// A function-local static, built on first use.
TFigures &Figures()
{
    static TFigures figures;
    return figures;
}

// CPU time of the whole process, across all its threads, in seconds.
double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Each statement runs in its own attachment and its own committed transaction.
void Execute(const QString &sql)
{
    auto att = qelfb::Attachment::Attach(Project, bench::ProjectParams());
    {
        qelfb::Transaction tr(*att, bench::ProjectTpb());
        qelfb::ExecuteImmediate(tr, sql);
        tr.Commit();
    }
    att->Detach();
}

void DropRowsFrom(int number)
{
    // Deleting every row numbered at or above `number` restores the project to its first kRows
    // rows.
    Execute(
        QStringLiteral("DELETE FROM MEASURE_RESULT_TABLE WHERE MEASURE_NUMBER >= %1").arg(number));
    // Visiting the rows collects the deleted versions now, not during the next run.
    Execute(QStringLiteral("UPDATE RDB$DATABASE SET RDB$DESCRIPTION = RDB$DESCRIPTION WHERE "
                           "(SELECT COUNT(*) FROM MEASURE_RESULT_TABLE) < 0"));
}

// The floor for opening: the columns the result list keeps, every row, in list order,
// kept in memory, through the same client without the data module.
double BareSelectListColumns()
{
    // The list columns: two timestamps, the number, the key and the comment.
    struct TRow
    {
        double Date, Time;
        int Number, Key;
        QByteArray Comment;
    };
    const auto t0 = Clock::now();
    const double c0 = CpuSeconds();
    auto att = qelfb::Attachment::Attach(Project, bench::ProjectParams());
    {
        qelfb::Transaction tr(*att, bench::ProjectTpb());
        qelfb::Statement st(tr, "SELECT MEASURE_DATE, MEASURE_TIME, MEASURE_NUMBER, "
                                "MEASURE_COMMENT, MEASURE_RESULT_TABLE_PK FROM "
                                "MEASURE_RESULT_TABLE\nORDER BY MEASURE_DATE, MEASURE_TIME, "
                                "MEASURE_NUMBER DESC");
        std::vector<TRow> rows;
        auto rs = st.Open();
        while (rs->Next()) {
            const auto &m = st.Row();
            // Both timestamps are converted the way the list shows them; the comment blob is read
            // only when it is not null.
            TRow row{TimestampToDateTime(m.GetTimestamp(0)), TimestampToDateTime(m.GetTimestamp(1)),
                     int(m.GetInt(2)), int(m.GetInt(4)), QByteArray()};
            if (!m.IsNull(3))
                row.Comment = qelfb::ReadBlob(tr, m.GetBlobId(3));
            rows.push_back(std::move(row));
        }
        rs->Close();
        // Keeps the compiler from discarding the rows, so the build of the vector stays in the
        // measured work.
        benchmark::DoNotOptimize(rows.data());
        tr.Commit();
    }
    att->Detach();
    // CPU time is recorded in milliseconds, while the return value is wall time in seconds.
    Figures().Record("bare select cpu", (CpuSeconds() - c0) * 1000);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Returns -1 when the open fails; closing is outside the timed span.
double OpenProject()
{
    TMainDataModule dm;
    const auto t0 = Clock::now();
    const double c0 = CpuSeconds();
    if (!dm.OpenProjectDatabase(Project))
        return -1;
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    Figures().Record("open cpu", (CpuSeconds() - c0) * 1000);
    dm.CloseProjectDatabase();
    return s;
}

// Opening through the data module and the bare select, in turns; then the memory of
// an open project, each opening in a process of its own.
void BM_OpenProject(benchmark::State &state)
{
    std::vector<double> ratios;
    // Flips after each iteration; 6 iterations give each order three runs.
    bool moduleFirst = true;
    for (auto _ : state) {
        double open, bare;
        if (moduleFirst) {
            open = OpenProject();
            bare = BareSelectListColumns();
        } else {
            bare = BareSelectListColumns();
            open = OpenProject();
        }
        moduleFirst = !moduleFirst;
        if (open < 0) {
            state.SkipWithError("open failed");
            return;
        }
        // The iteration time is the module's open time; the bare select serves only as the ratio's
        // floor.
        state.SetIterationTime(open);
        Figures().Record("open", open * 1000);
        Figures().Record("bare select", bare * 1000);
        ratios.push_back(open / bare);
        if (qEnvironmentVariableIsSet("QEL_BENCH_VERBOSE"))
            std::printf("open %.1f ms, bare select %.1f ms\n", open * 1000, bare * 1000);
    }
    Figures().OpenRatio = bench::Median(ratios);
    state.counters["median_ratio"] = Figures().OpenRatio;

    // Each opening runs in a fresh child process, so its peak resident set measures a single open.
    const bench::TProcessRun large = bench::RunProcess(Self, {"--open", Project});
    const bench::TProcessRun empty = bench::RunProcess(Self, {"--open", EmptyProject});
    if (!large.Ok || !empty.Ok)
        state.SkipWithError("open in a child process failed");
    Figures().OpenPeakMb = large.PeakMb;
    Figures().EmptyPeakMb = empty.PeakMb;
}

// The project is opened once; each iteration's CancelChanges discards the added rows, so every
// iteration starts from the same 100,000 rows.
void BM_AddAndSort(benchmark::State &state)
{
    TMainDataModule dm;
    if (!dm.OpenProjectDatabase(Project)) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        // Interleaved with the existing ones, so sorting has real work.
        std::vector<TMsrResult> offered;
        for (int i = 0; i < kNewRows; ++i) {
            offered.push_back(bench::MakeResult(kRows + i, kSamples));
            // 60000 / 86400000 is one minute as a fraction of a day, so result i moves back i × 97
            // minutes plus a little: i = 10 moves back 970 minutes, about 0.674 days.
            offered.back().MeasureDateTime -= double(i * 97) * 60000.0 / 86400000.0 + 1e-6;
        }
        const auto t0 = Clock::now();
        int added = 0;
        {
            const TDataControlsBlocker blocker(dm);
            for (TMsrResult &r : offered)
                added += dm.AddResult(r) == arAdded;
            // Sorting and moving to the last row are both inside the timed span.
            dm.SortResults();
            dm.ResultDataSet->Last();
        }
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        Figures().Record("add+sort", s * 1000);
        // The check runs after timing, and CancelChanges still clears the iteration's rows.
        if (added != kNewRows)
            state.SkipWithError("results were not added");
        dm.CancelChanges();
    }
}

// Saving 1,000 new results through the data module, and the same rows through a bare
// prepared-insert loop, in turns, so that both meet the same disk and machine load.
double SaveThroughModule()
{
    TMainDataModule dm;
    if (!dm.OpenProjectDatabase(Project))
        return -1;
    // Adding the results is not timed; only ApplyChanges is.
    bench::AddResults(dm, kRows, kNewRows, kSamples);
    const double c0 = CpuSeconds();
    const auto t0 = Clock::now();
    dm.ApplyChanges();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    Figures().Record("apply cpu", (CpuSeconds() - c0) * 1000);
    dm.CloseProjectDatabase();
    // Runs after closing and outside the timer, so the next round again finds 100,000 rows.
    DropRowsFrom(kRows);
    return s;
}

double SaveThroughBareLoop()
{
    // Attaching happens before the timers start, unlike in the module, where opening also falls
    // outside the timed span.
    auto att = qelfb::Attachment::Attach(Project, bench::ProjectParams());
    const double c0 = CpuSeconds();
    const auto t0 = Clock::now();
    bench::BareInsert(*att, kRows, kNewRows, kSamples);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    Figures().Record("bare insert cpu", (CpuSeconds() - c0) * 1000);
    att->Detach();
    DropRowsFrom(kRows);
    return s;
}

void BM_ApplyChanges(benchmark::State &state)
{
    std::vector<double> ratios;
    bool moduleFirst = true;
    for (auto _ : state) {
        double apply, bare;
        if (moduleFirst) {
            apply = SaveThroughModule();
            bare = SaveThroughBareLoop();
        } else {
            bare = SaveThroughBareLoop();
            apply = SaveThroughModule();
        }
        moduleFirst = !moduleFirst;
        // SaveThroughModule returns a negative value only when the project could not be opened.
        if (apply < 0) {
            state.SkipWithError("open failed");
            return;
        }
        state.SetIterationTime(apply);
        Figures().Record("apply", apply * 1000);
        Figures().Record("bare insert", bare * 1000);
        ratios.push_back(apply / bare);
    }
    Figures().ApplyRatio = bench::Median(ratios);
    state.counters["median_ratio"] = Figures().ApplyRatio;
}

// `qel-cli list` as a process against a bare select of every row with its image, in a
// process of its own through the same client, in turns.
void BM_CliList(benchmark::State &state)
{
    std::vector<double> ratios;
    bool cliFirst = true;
    for (auto _ : state) {
        bench::TProcessRun cli, bare;
        if (cliFirst) {
            // The qel-cli path is set at build time through QEL_CLI_PATH.
            cli = bench::RunProcess(QStringLiteral(QEL_CLI_PATH), {"list", Project});
            bare = bench::RunProcess(Self, {"--bare-list", Project});
        } else {
            bare = bench::RunProcess(Self, {"--bare-list", Project});
            cli = bench::RunProcess(QStringLiteral(QEL_CLI_PATH), {"list", Project});
        }
        cliFirst = !cliFirst;
        if (!cli.Ok || !bare.Ok) {
            state.SkipWithError("qel-cli list or the bare select failed");
            return;
        }
        state.SetIterationTime(cli.WallSeconds);
        Figures().Record("list", cli.WallSeconds * 1000);
        Figures().Record("bare list", bare.WallSeconds * 1000);
        Figures().Record("list cpu", cli.CpuSeconds * 1000);
        Figures().Record("bare list cpu", bare.CpuSeconds * 1000);
        // Peak memory keeps the largest value over the iterations, while the times keep the
        // smallest.
        Figures().ListPeakMb = std::max(Figures().ListPeakMb, cli.PeakMb);
        Figures().BarePeakMb = std::max(Figures().BarePeakMb, bare.PeakMb);
        ratios.push_back(cli.WallSeconds / bare.WallSeconds);
    }
    Figures().ListRatio = bench::Median(ratios);
    state.counters["median_ratio"] = Figures().ListRatio;
}

// Even iteration counts give each order the same number of runs, except for BM_AddAndSort, which
// has no pairs.
BENCHMARK(BM_OpenProject)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_AddAndSort)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ApplyChanges)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_CliList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

void PrintFigure(const char *what, double value, const char *unit, const char *target, bool ok)
{
    std::printf("  %-44s %9.2f %-4s target %-18s %s\n", what, value, unit, target,
                bench::Verdict(ok));
}

// --- child runs

// Every row with its image, in list order, one image at a time: the floor of
// `qel-cli list`.
int BareList(const QString &path)
{
    // Reads the blobs of columns 4 and 5 one at a time and keeps only their byte total, so no
    // image stays in memory. The total is printed.
    auto att = qelfb::Attachment::Attach(path, bench::ProjectParams());
    std::size_t bytes = 0;
    {
        qelfb::Transaction tr(*att, bench::ProjectTpb());
        qelfb::Statement st(tr, "SELECT * FROM MEASURE_RESULT_TABLE\nORDER BY MEASURE_DATE, "
                                "MEASURE_TIME, MEASURE_NUMBER DESC");
        auto rs = st.Open();
        while (rs->Next()) {
            const auto &row = st.Row();
            for (int c : {4, 5})
                if (!row.IsNull(c))
                    bytes += std::size_t(qelfb::ReadBlob(tr, row.GetBlobId(c)).size());
        }
        rs->Close();
        tr.Commit();
    }
    att->Detach();
    std::printf("%zu\n", bytes);
    return 0;
}

// Body of the --open child: exit code 0 when the open succeeds, 1 otherwise.
int OpenOnly(const QString &path)
{
    TMainDataModule dm;
    if (!dm.OpenProjectDatabase(path))
        return 1;
    dm.CloseProjectDatabase();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Child modes return before QCoreApplication and before benchmark setup, so a child's peak
    // memory holds little beyond the work itself.
    if (argc == 3 && std::strcmp(argv[1], "--bare-list") == 0)
        return BareList(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "--open") == 0)
        return OpenOnly(QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    Self = QCoreApplication::applicationFilePath();
    benchmark::Initialize(&argc, argv);
    // Builds the 100,000-row project, or reuses it; an empty path means it could not be made.
    Project = bench::LargeProject(kRows, kSamples);
    EmptyProject = bench::EmptyProject();
    if (Project.isEmpty() || EmptyProject.isEmpty())
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const TFigures &f = Figures();
    std::printf("\nproject store, %d results x %d samples:\n", kRows, kSamples);
    // A ratio of 0 means the benchmark never recorded one, so it fails the check.
    PrintFigure("open / bare select of the list columns", f.OpenRatio, "x", "<= 1.3",
                f.OpenRatio > 0 && f.OpenRatio <= 1.3);
    std::printf("    (median of paired runs; best open %.1f ms, best bare select %.1f ms;\n"
                "     processor time %.1f ms and %.1f ms)\n",
                f.Best("open"), f.Best("bare select"), f.Best("open cpu"),
                f.Best("bare select cpu"));
    // For example, 180 MB for the large project and 140 MB for the empty one give 40 MB, under the
    // 60 MB target.
    const double openMb = f.OpenPeakMb - f.EmptyPeakMb;
    PrintFigure("memory of the open project above an empty one", openMb, "MB", "< 60 MB",
                f.OpenPeakMb > 0 && openMb < 60);
    std::printf("    (peak resident set of a process opening it %.1f MB, an empty one %.1f MB)\n",
                f.OpenPeakMb, f.EmptyPeakMb);
    // The best of the five add-and-sort rounds, checked against 50 ms.
    const double add = f.Best("add+sort");
    PrintFigure("AddResult x1000 + SortResults", add, "ms", "< 50 ms", add > 0 && add < 50);
    // Judged on the median of the paired runs: the commit's wait for the disk varies
    // from run to run far more than the work itself.
    PrintFigure("ApplyChanges x1000 / bare insert loop", f.ApplyRatio, "x", "<= 1.3",
                f.ApplyRatio > 0 && f.ApplyRatio <= 1.3);
    std::printf("    (median of paired runs; best apply %.1f ms, best bare insert %.1f ms;\n"
                "     processor time %.1f ms and %.1f ms, the rest is the commit's disk wait)\n",
                f.Best("apply"), f.Best("bare insert"), f.Best("apply cpu"),
                f.Best("bare insert cpu"));
    // The list ratio compares two whole processes, so both include process start-up.
    PrintFigure("qel-cli list / bare select with images", f.ListRatio, "x", "<= 1.2",
                f.ListRatio > 0 && f.ListRatio <= 1.2);
    std::printf("    (median of paired runs; best list %.0f ms, best bare select %.0f ms;\n"
                "     processor time %.0f ms and %.0f ms)\n",
                f.Best("list"), f.Best("bare list"), f.Best("list cpu"), f.Best("bare list cpu"));
    // The worst peak over the iterations.
    PrintFigure("qel-cli list peak memory", f.ListPeakMb, "MB", "< 150 MB",
                f.ListPeakMb > 0 && f.ListPeakMb < 150);
    std::printf("    (the bare select's process %.1f MB)\n", f.BarePeakMb);
    return 0;
}
