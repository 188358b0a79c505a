// What the user waits for after the download window closes: adding a full instrument
// to a large project (the list is suspended meanwhile), and drawing the snapshot.
// Each figure is printed next to its target at the end.
#include "app/import/DeviceScreenShotUnit.h"
#include "app/import/ImportUnit.h"
#include "bench/support/BenchVerdict.h"
#include "project/MainDataModuleUnit.h"
#include "tests/support/SyntheticResults.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr int kProjectRows = 5000; // years of work in one project
constexpr int kDownload = 250;     // a full instrument
constexpr std::uint32_t kSamples = 600;

// Samples rise from 21.3 at i = 0 toward 101.3.
TMsrResult Result(int number)
{
    // One test every 20 minutes, from 1 January 2024 on.
    return TSyntheticResult(45292.0 + number / 72.0, number)
        .Rate(10)
        .Atmosphere(10130)
        .Factor(50)
        .Scale(0.01)
        .Samples(kSamples,
                 [](std::uint32_t i) { return 101.3 - 80.0 * std::exp(-double(i) / 900.0); });
}

// The download: the last `kDownload` results before and after the project's end, so
// half of them are already held.
TArrayOfMsrResult Download(int first)
{
    // Results numbered first to first + 249: with first = 4,875 the first 125 are already in the
    // 5,000-row project and 125 are new; with first = 4,750 all 250 are held.
    TArrayOfMsrResult all;
    for (int i = 0; i < kDownload; ++i)
        all.push_back(Result(first + i));
    return all;
}

// Built once and shared by every benchmark, so each must leave the project at its 5,000 saved
// rows.
struct TProject
{
    QTemporaryDir Dir;
    TMainDataModule DataModule;

    TProject()
    {
        const QString path = Dir.filePath(QStringLiteral("bench.fdb"));
        DataModule.CreateProjectDatabase(path);
        DataModule.OpenProjectDatabase(path);
        {
            // The blocker holds off list updates for the bulk add, and the single ApplyChanges
            // after it saves all rows at once.
            const TDataControlsBlocker blocker(DataModule);
            for (int i = 0; i < kProjectRows; ++i) {
                TMsrResult r = Result(i);
                DataModule.AddResult(r);
            }
        }
        DataModule.ApplyChanges();
    }
};

TProject &Project()
{
    // Built on the first call, which each benchmark makes before its timing loop, so the project
    // build is never timed.
    static TProject project;
    return project;
}

// Keyed by the names main looks up, so each name must match its target entry exactly.
std::map<std::string, double> g_figures; // ms

void Record(benchmark::State &state, const char *name, double seconds)
{
    // Average milliseconds per iteration, e.g. 2.5 s over 50 iterations gives 50 ms.
    const double ms = 1000.0 * seconds / double(state.iterations());
    g_figures[name] = ms;
    state.counters["ms"] = ms;
}

void BM_ImportHalfNew(benchmark::State &state)
{
    TMainDataModule &dm = Project().DataModule;
    // Summed by hand around ImportResults alone, so building the download and cancelling are left
    // out of the figure.
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TArrayOfMsrResult download = Download(kProjectRows - kDownload / 2);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ImportResults(dm, download));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        // Discards the 125 unsaved new rows, so every iteration imports into the same 5,000-row
        // project.
        dm.CancelChanges();
        state.ResumeTiming();
    }
    Record(state, "import 250 (125 new) into 5000 rows", total);
}
BENCHMARK(BM_ImportHalfNew)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportAllHeld(benchmark::State &state)
{
    TMainDataModule &dm = Project().DataModule;
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TArrayOfMsrResult download = Download(kProjectRows - kDownload);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ImportResults(dm, download));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Record(state, "import 250 already held, 5000 rows", total);
}
BENCHMARK(BM_ImportAllHeld)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DrawSnapshot(benchmark::State &state)
{
    std::array<std::uint8_t, 784> image{};
    // Fills the image with k * 37 wrapping at 256, the same content on every run.
    for (std::size_t k = 0; k < image.size(); ++k)
        image[k] = std::uint8_t(k * 37);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A fresh buffer each iteration, so every unpack starts from empty.
        TScreenBuffer buffer = EmptyScreenBuffer();
        UnpackScreenImage(image, buffer);
        benchmark::DoNotOptimize(RenderScreenBuffer(buffer, Qt::black, Qt::white));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Record(state, "unpack and render the snapshot", total);
}
BENCHMARK(BM_DrawSnapshot)->Unit(benchmark::kMicrosecond);

void PrintFigure(const char *what, double ms, double targetMs)
{
    std::printf("  %-40s %9.3f ms  target < %g ms  %s\n", what, ms, targetMs,
                bench::Verdict(ms < targetMs));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nimport figures (targets: the summary shows within a tenth of a second):\n");
    const std::pair<const char *, double> targets[] = {
        {"import 250 (125 new) into 5000 rows", 100.0},
        {"import 250 already held, 5000 rows", 20.0},
        {"unpack and render the snapshot", 1.0},
    };
    // A benchmark left out by a filter has no figure and is skipped.
    for (const auto &[name, target] : targets)
        if (g_figures.count(name))
            PrintFigure(name, g_figures[name], target);
    return 0;
}
