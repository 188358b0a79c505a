// The main window's idle work and the start-up decision of the single-instance guard.
// The enabling rule runs each time the event loop goes idle, so it must cost next to
// nothing even with a large project open; the first copy must decide at once.
#include "app/MainUnit.h"
#include "app/SingleInstanceGuard.h"
#include "bench/support/BenchVerdict.h"
#include "bench/support/SilentDialogs.h"
#include "project/MainDataModuleUnit.h"
#include "tests/support/SyntheticResults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr double kRuleTargetUs = 50.0;    // per idle pass
constexpr double kGuardTargetMs = 1.0;    // first copy takes the lock
constexpr double kRefusalTargetMs = 15.0; // a 10 ms wait, then the answer

void BM_EnablingRule(benchmark::State &state)
{
    const int results = int(state.range(0));
    QTemporaryDir dir;
    TMainDataModule dm;
    const QString path = dir.filePath("bench.fdb");
    if (!dm.CreateProjectDatabase(path) || !dm.OpenProjectDatabase(path)) {
        state.SkipWithError("cannot create a project file");
        return;
    }
    {
        const TDataControlsBlocker blocker(dm);
        for (int i = 0; i < results; ++i) {
            TMsrResult r = TSyntheticResult(45000.0 + i / 24.0, i + 1).Result();
            dm.AddResult(r);
        }
    }
    TSilentDialogs dialogs;
    TMainForm form(dm, dialogs, PlacesBesideProgram(dir.filePath("qel")));
    for (auto _ : state)
        form.ActionListUpdate();
    dm.CloseProjectDatabase();
}
BENCHMARK(BM_EnablingRule)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Measured where the program keeps its lock (the runtime directory, normally a
// memory file system): taking the lock writes and syncs a small file.
void BM_FirstCopyTakesTheLock(benchmark::State &state)
{
    QTemporaryDir dir(TSingleInstanceGuard::DefaultDirectory() + "/bench-XXXXXX");
    for (auto _ : state) {
        TSingleInstanceGuard guard(dir.path());
        QElapsedTimer timer;
        timer.start();
        if (!guard.TryAcquire())
            state.SkipWithError("lock refused");
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        guard.Release();
    }
}
BENCHMARK(BM_FirstCopyTakesTheLock)->UseManualTime()->Unit(benchmark::kMillisecond);

// The second copy waits out its few milliseconds before it gives up.
void BM_SecondCopyIsRefused(benchmark::State &state)
{
    QTemporaryDir dir;
    TSingleInstanceGuard first(dir.path());
    if (!first.TryAcquire()) {
        state.SkipWithError("lock refused");
        return;
    }
    for (auto _ : state) {
        TSingleInstanceGuard second(dir.path());
        if (second.TryAcquire())
            state.SkipWithError("second copy got the lock");
    }
}
BENCHMARK(BM_SecondCopyIsRefused)->Unit(benchmark::kMillisecond);

// Prints each figure next to its target after the table.
class TTargetReporter final : public benchmark::ConsoleReporter
{
public:
    // No terminal colours: the figures go to docs/benchmarks.md.
    TTargetReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const double us = run.GetAdjustedRealTime() *
                              (run.time_unit == benchmark::kMillisecond ? 1000.0 : 1.0);
            if (run.benchmark_name().rfind("BM_EnablingRule", 0) == 0)
                std::printf("enabling rule, 10000 results open: %.2f us per idle pass "
                            "(target < %.0f us) %s\n",
                            us, kRuleTargetUs, bench::Verdict(us < kRuleTargetUs));
            else if (run.benchmark_name().rfind("BM_FirstCopy", 0) == 0)
                std::printf("single-instance guard, first copy: %.3f ms (target < %.1f ms) %s\n",
                            us / 1000.0, kGuardTargetMs,
                            bench::Verdict(us / 1000.0 < kGuardTargetMs));
            else if (run.benchmark_name().rfind("BM_SecondCopy", 0) == 0)
                std::printf("single-instance guard, second copy refused: %.1f ms "
                            "(target < %.0f ms) %s\n",
                            us / 1000.0, kRefusalTargetMs,
                            bench::Verdict(us / 1000.0 < kRefusalTargetMs));
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    bench::QuietOffscreenNotes();
    benchmark::Initialize(&argc, argv);
    TTargetReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
