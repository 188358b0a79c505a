// The filter of the result list and the series window at scale: applying a filter that
// keeps 1 % of 100,000 results (no image read), the series window for 1,000 tests of
// 3,000 samples opened and drawn, and the series protocol of 1,000 tests as PDF.
#include "app/ResultListFilter.h"
#include "app/ResultTableModel.h"
#include "app/SeriesUnit.h"
#include "bench/support/BenchSupport.h"
#include "bench/support/BenchVerdict.h"
#include "bench/support/SilentDialogs.h"
#include "output/SeriesReport.h"
#include "project/MainDataModuleUnit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// The filter benchmarks use 100,000 results of 100 samples; the series window and PDF use 1,000
// results of 3,000 samples. The targets are in milliseconds and are compared by the reporter.
constexpr int kFilterRows = 100000;
constexpr int kFilterSamples = 100; // the seeded project of the project benchmarks
constexpr int kSeriesTests = 1000;
constexpr int kSeriesSamples = 3000;
constexpr double kFilterTargetMs = 50.0;
constexpr double kWindowTargetMs = 1500.0;
constexpr double kPdfTargetMs = 3000.0;

// Paths of the projects that main builds before any benchmark runs.
QString FilterProject, SeriesProject;
// Set only by the run with argument 1, so it stays 0 if that run does not execute.
double HeaderIndexMs = 0;
// Becomes true when the timed applications made the row filter read the header more times than its
// warm-up did.
bool ImageRead = false;

// The filters: 1 % of the rows each (numbers 0..999; object 3 and material 3, one in
// 24, over the first quarter of the dates).
TResultFilter ByNumbers()
{
    TResultFilter f;
    // 1,000 consecutive numbers out of 100,000, which is 1 % of the rows.
    f.NumberFrom = 50000;
    f.NumberTo = 50999;
    return f;
}

TResultFilter ByHeaderAndDate()
{
    TResultFilter f;
    f.ObjectIndex = 3;
    f.StuffIndex = 3;
    f.From = QDate(2024, 3, 1);
    f.To = QDate(2024, 3, 17);
    return f;
}

void BM_ApplyFilter(benchmark::State &state)
{
    TMainDataModule dm;
    if (!dm.OpenProjectDatabase(FilterProject)) {
        state.SkipWithError("cannot open the project");
        return;
    }
    TResultTableModel model(dm.ResultDataSet);
    TResultFilterProxy proxy(*dm.ResultDataSet);
    proxy.setSourceModel(&model);
    // Argument 0 picks the number filter; any other argument picks the object, material and date
    // filter.
    const TResultFilter filter = state.range(0) == 0 ? ByNumbers() : ByHeaderAndDate();
    // The header index is read once, on first use, before the timing.
    QElapsedTimer first;
    first.start();
    // This untimed application builds the header index before the loop. For argument 1 its time is
    // kept as the header index figure.
    proxy.Apply(filter, dm);
    if (state.range(0) == 1)
        HeaderIndexMs = double(first.nsecsElapsed()) / 1e6;
    // The count of header reads after the warm-up; it is compared after the loop to catch any read
    // during the timed applications.
    const int reads = proxy.RowFilter().HeaderReads();
    int shown = 0;
    for (auto _ : state) {
        // Clearing and asking the row count happen before the timer starts. This takes the proxy
        // back to all rows, so each timed application filters from scratch, and only the
        // application and its row count are timed.
        proxy.Clear();
        proxy.rowCount();
        QElapsedTimer timer;
        timer.start();
        proxy.Apply(filter, dm);
        shown = proxy.rowCount();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    if (proxy.RowFilter().HeaderReads() != reads)
        ImageRead = true;
    // The row count left by the last iteration, reported beside the time.
    state.counters["shown"] = shown;
    dm.CloseProjectDatabase();
}
BENCHMARK(BM_ApplyFilter)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Opens the series project into `dm`; the rows of its tests, or none (the benchmark
// skipped) when it does not open.
std::vector<int> OpenSeriesProject(TMainDataModule &dm, benchmark::State &state)
{
    if (!dm.OpenProjectDatabase(SeriesProject)) {
        state.SkipWithError("cannot open the project");
        return {};
    }
    // The indices 0 to 999 are taken as the project's rows. On success the vector is never empty,
    // so an empty vector means the open failed.
    std::vector<int> rows(kSeriesTests);
    for (int i = 0; i < kSeriesTests; ++i)
        rows[std::size_t(i)] = i;
    return rows;
}

void BM_SeriesWindow(benchmark::State &state)
{
    TMainDataModule dm;
    const std::vector<int> rows = OpenSeriesProject(dm, state);
    if (rows.empty())
        return;
    TSilentDialogs dialogs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        TSeries series;
        LoadSeries(dm, rows, QStringLiteral("."), series);
        auto *form = new TSeriesForm(std::move(series), dialogs, QString());
        form->show();
        // Grabbing paints the window, so the timing covers drawing and not only building. The
        // delete falls after the time is recorded.
        form->grab(); // drawn: table, statistics and chart
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        delete form;
    }
    dm.CloseProjectDatabase();
}
// A fixed three iterations, as each one loads 1,000 tests.
BENCHMARK(BM_SeriesWindow)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SeriesPdf(benchmark::State &state)
{
    TMainDataModule dm;
    const std::vector<int> rows = OpenSeriesProject(dm, state);
    if (rows.empty())
        return;
    // The series is loaded once, outside the loop, so the automatic timing covers only writing the
    // PDF, which overwrites the same file each iteration.
    TSeries series;
    LoadSeries(dm, rows, QStringLiteral("."), series);
    QTemporaryDir dir;
    for (auto _ : state) {
        QString reason;
        if (!SaveSeriesReportPdf(dir.filePath("series.pdf"), series, &reason))
            state.SkipWithError(qPrintable(reason));
    }
    dm.CloseProjectDatabase();
}
BENCHMARK(BM_SeriesPdf)->Iterations(3)->Unit(benchmark::kMillisecond);

class TTargetReporter final : public benchmark::ConsoleReporter
{
public:
    // No terminal colours: the figures go to docs/benchmarks.md.
    TTargetReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // The time is in the run's own unit. Every benchmark here uses milliseconds, so it is
            // used as milliseconds without conversion.
            const double ms = run.GetAdjustedRealTime();
            const std::string name = run.benchmark_name();
            const auto print = [&](const char *what, double target) {
                std::printf("  %-58s %8.1f ms  target < %.0f ms %s\n", what, ms, target,
                            bench::Verdict(ms < target));
            };
            // Names are matched by prefix because they carry suffixes such as the argument, manual
            // time or the fixed iteration count.
            if (name.rfind("BM_ApplyFilter/0", 0) == 0)
                print("filter keeping 1 % of 100,000 (numbers)", kFilterTargetMs);
            else if (name.rfind("BM_ApplyFilter/1", 0) == 0)
                print("filter keeping 1 % of 100,000 (object, material, dates)", kFilterTargetMs);
            else if (name.rfind("BM_SeriesWindow", 0) == 0)
                print("series window, 1,000 tests of 3,000 samples, open + draw", kWindowTargetMs);
            else if (name.rfind("BM_SeriesPdf", 0) == 0)
                print("series protocol PDF, 1,000 tests", kPdfTargetMs);
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    bench::QuietOffscreenNotes();
    benchmark::Initialize(&argc, argv);
    // Both projects are built before any benchmark. An empty path from either ends the program
    // with 1 before anything runs.
    FilterProject = bench::LargeProject(kFilterRows, kFilterSamples);
    SeriesProject = bench::LargeProject(kSeriesTests, kSeriesSamples);
    if (FilterProject.isEmpty() || SeriesProject.isEmpty())
        return 1;
    TTargetReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Printed after the table because these figures come from globals the runs set, not from the
    // reported runs.
    std::printf("  header index (material, object) of 100,000 results, read once: %.1f ms\n",
                HeaderIndexMs);
    std::printf("  reads of the file while filtering: %s %s\n", ImageRead ? "some" : "none",
                bench::Verdict(!ImageRead));
    return 0;
}
