// A row change in the results list as the user feels it: the data module decodes the
// new row, the views compute and format its values, refill the chart, and the window
// repaints. Measured with a real project file and the offscreen platform.
#include "app/views/ResultViewController.h"
#include "bench/support/BenchVerdict.h"
#include "project/MainDataModuleUnit.h"
#include "tests/support/SyntheticResults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

// Every large allocation of the process passes here, so a row change can be asked how
// many it made: a large buffer made afresh is a new mapping, faulted in page by page
// and torn down again. glibc's own entry points do the work. (calloc stays glibc's:
// the dynamic loader calls it before this program's code may run.)
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_realloc(void *block, size_t size);
}

namespace {

constexpr std::size_t kLargeAllocation = std::size_t(1) << 20;
std::atomic<long> LargeAllocations{0};

void CountAllocation(std::size_t size)
{
    if (size >= kLargeAllocation)
        LargeAllocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

extern "C" void *malloc(size_t size)
{
    CountAllocation(size);
    return __libc_malloc(size);
}

extern "C" void *realloc(void *block, size_t size)
{
    CountAllocation(size);
    return __libc_realloc(block, size);
}

namespace {

// Targets: a row change to a row not read before, to the repainted window.
constexpr double kTargetMs100k = 2.0;
constexpr double kTargetMs3k = 1.0;
constexpr int kWarmUpChanges = TCachedDataSet::StoredValueCacheSize;

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

TMsrResult SlowRecovery(int number, std::uint32_t samples)
{
    return TSyntheticResult(45000.0 + number, number)
        .Rate(10)
        .Atmosphere(1013)
        .Factor(50)
        .Scale(0.1)
        .Samples(samples, [number, samples](std::uint32_t i) {
            return 20 + 60.0 * i / samples + 0.05 * std::sin(i * 0.01 + number);
        });
}

// One row change as the user meets it. A function of its own, so that a profiler can
// be pointed at it alone (valgrind --tool=callgrind --toggle-collect=*ChangeRowAndRepaint*).
[[gnu::noinline]] void ChangeRowAndRepaint(TMainDataModule &dm, QWidget &window)
{
    dm.ResultDataSet->Next();      // a row not read before
    QApplication::processEvents(); // the queued chart replot
    window.repaint();
}

// The rows are stored and the project opened again, so each row the cursor reaches
// has not been read yet: its image comes from the file on the way to the screen.
void BM_RowChangeToRepaint(benchmark::State &state)
{
    const auto samples = std::uint32_t(state.range(0));
    const int rows = int(state.range(1));
    QTemporaryDir dir;
    TMainDataModule dm;
    const QString path = dir.filePath("bench.fdb");
    if (!dm.CreateProjectDatabase(path) || !dm.OpenProjectDatabase(path)) {
        state.SkipWithError("cannot create a project file");
        return;
    }
    {
        const TDataControlsBlocker blocker(dm);
        for (int number = 1; number <= rows; ++number) {
            TMsrResult r = SlowRecovery(number, samples);
            dm.AddResult(r);
        }
    }
    dm.ApplyChanges();
    dm.CloseProjectDatabase();
    if (!dm.OpenProjectDatabase(path)) {
        state.SkipWithError("cannot open the project file");
        return;
    }

    QWidget window;
    window.resize(720, 560);
    auto *layout = new QVBoxLayout(&window);
    TResultViewController views(&dm, &window);
    layout->addWidget(views.PressureChart(), 1);
    layout->addWidget(views.ParamStringGrid());
    layout->addWidget(views.DetailsStringGrid());
    window.show();
    dm.ResultDataSet->First();
    QApplication::processEvents();

    // The first row changes size the kept buffers and fill the data set's cache of
    // images read; the ones after them are what the user meets scrolling on through a
    // project.
    for (int i = 0; i < kWarmUpChanges; ++i)
        ChangeRowAndRepaint(dm, window);

    std::vector<double> timesMs;
    long changes = 0;
    const long allocationsBefore = LargeAllocations.load();
    const long faultsBefore = MinorFaults();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        ChangeRowAndRepaint(dm, window);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        timesMs.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
        ++changes;
    }
    const double allocations =
        double(LargeAllocations.load() - allocationsBefore) / double(std::max(1L, changes));
    const double faults = double(MinorFaults() - faultsBefore) / double(std::max(1L, changes));
    std::sort(timesMs.begin(), timesMs.end());
    const double median = timesMs.empty() ? 0.0 : timesMs[timesMs.size() / 2];
    const double target = samples >= 100000 ? kTargetMs100k : kTargetMs3k;
    state.counters["median_ms"] = median;
    state.counters["target_ms"] = target;
    std::printf("row change to a row not yet read, to repaint, %u samples: median %.2f ms "
                "(target <= %.1f ms) %s; per row change %.1f allocations of 1 MB or more, "
                "%.0f page faults\n",
                samples, median, target, bench::Verdict(median <= target), allocations, faults);
}
// (samples, rows): one iteration per row after the first and the warm-up changes.
BENCHMARK(BM_RowChangeToRepaint)
    ->Args({3000, 209})
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowChangeToRepaint)
    ->Args({100000, 39})
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    bench::QuietOffscreenNotes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
