// A row change in the results list as the user feels it: the data module decodes the
// new row, the views compute and format its values, refill the chart, and the window
// repaints. Measured with a real project file and the offscreen platform.
#include "app/views/ResultViewController.h"
#include "project/MainDataModuleUnit.h"
#include "tests/support/SyntheticResults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr double kTargetMs = 5.0;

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
    dm.DisableDataControls();
    for (int number = 1; number <= rows; ++number) {
        TMsrResult r = SlowRecovery(number, samples);
        dm.AddResult(r);
    }
    dm.EnableDataControls();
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

    std::vector<double> timesMs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        dm.ResultDataSet->Next();      // a row not read before
        QApplication::processEvents(); // the queued chart replot
        window.repaint();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        timesMs.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    std::sort(timesMs.begin(), timesMs.end());
    const double median = timesMs.empty() ? 0.0 : timesMs[timesMs.size() / 2];
    state.counters["median_ms"] = median;
    state.counters["target_ms"] = kTargetMs;
    std::printf("row change to a row not yet read, to repaint, %u samples: median %.2f ms "
                "(target < %.1f ms) %s\n",
                samples, median, kTargetMs, median < kTargetMs ? "ok" : "OVER TARGET");
}
// (samples, rows): one iteration per row after the first.
BENCHMARK(BM_RowChangeToRepaint)
    ->Args({3000, 201})
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowChangeToRepaint)
    ->Args({100000, 31})
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
