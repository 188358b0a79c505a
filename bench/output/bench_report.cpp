// The all-results protocol of a large project as PDF: 1,000 results of 3,000 samples
// each, read from a real project file, prepared and written. Target: under 3 s, and a
// peak memory that does not grow with the number of results (1,000 against 3,000).
#include "bench/support/BenchSupport.h"
#include "bench/support/BenchVerdict.h"
#include "output/ReportUnit.h"
#include "project/MainDataModuleUnit.h"
#include "tests/support/SyntheticResults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// One page per result: BM_AllResultsPdf treats any page count other than kResults as a failed
// report.
constexpr int kResults = 1000;
// Also feeds the image size printed by BM_StreamedPdf: 80 + 4 × 3000 = 12,080 bytes a result, so
// the 2,000 extra results come to about 24.2 MB.
constexpr std::uint32_t kSamples = 3000;
constexpr double kTargetSeconds = 3.0;

// Result `number` gets a date of 40600 + number / 24 (number 48 gives 40602.0), an object cycling
// through 0 to 7, and a curve whose time constant tau runs from 300 to 999 (number 1000 gives
// 600).
TMsrResult makeResult(int number)
{
    const double tau = 300.0 + number % 700;
    return TSyntheticResult(40600.0 + number / 24.0, number)
        .Object(number % 8)
        .Rate(4)
        .Atmosphere(10132)
        .Factor(50)
        .Scale(0.01)
        .Samples(kSamples, [tau](std::uint32_t i) {
            // Rises from 15 at sample 0 toward 85 with time constant tau, plus a ripple of at most
            // 0.05; with tau 300, sample 300 gives about 15 + 70 × 0.632 = 59.2.
            return 15.0 + 70.0 * (1.0 - std::exp(-double(i) / tau)) + 0.05 * std::sin(i * 0.7);
        });
}

// Holds a temporary directory, a project file in it and a data module left open on that file.
// Members are destroyed in reverse order, so the module goes before the directory is removed.
struct Project
{
    QTemporaryDir Dir;
    std::unique_ptr<TMainDataModule> DataModule = std::make_unique<TMainDataModule>();
    QString Path;

    explicit Project(int results = kResults)
    {
        Path = Dir.filePath(QStringLiteral("bench.fdb"));
        // Without a project file no benchmark can run, so a failure here ends the whole process.
        if (!DataModule->CreateProjectDatabase(Path) || !DataModule->OpenProjectDatabase(Path)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(Path));
            std::exit(1);
        }
        {
            // Scoped to the adding loop only, so it is released before ApplyChanges runs.
            const TDataControlsBlocker blocker(*DataModule);
            for (int i = 0; i < results; ++i) {
                TMsrResult r = makeResult(i);
                DataModule->AddResult(r);
            }
        }
        // Closing and reopening after the save makes the benchmarks start from the stored file
        // rather than from rows still held from adding.
        DataModule->ApplyChanges();
        DataModule->CloseProjectDatabase();
        if (!DataModule->OpenProjectDatabase(Path))
            std::exit(1);
    }
};

// Path of this executable, set in main before the benchmarks run; BM_StreamedPdf starts it again
// with --pdf.
QString Self;

// `qel-cli report --all` in a process of its own: the pages are drawn as the results
// are read. Its time for 1,000 results, and its peak memory for 1,000 and for 3,000:
// the engine keeps up to 2,048 pages of 4 KiB of the file cached (8 MiB), which the
// first several hundred results' images fill; from then on nothing may grow.
void BM_StreamedPdf(benchmark::State &state)
{
    // Peak memory is compared between 1,000 and 3,000 results, and the difference is the growth
    // that must stay small.
    constexpr int kMoreResults = 3 * kResults;
    // Static, so each project file is built only once per process.
    static Project small(kResults);
    static Project large(kMoreResults);
    // Closed in this process, so that only the child processes have the files open.
    small.DataModule->CloseProjectDatabase();
    large.DataModule->CloseProjectDatabase();
    bench::TProcessRun smallRun, largeRun;
    for (auto _ : state) {
        // Both child runs write the same PDF path; the second run overwrites the first.
        const QString pdf = large.Dir.filePath(QStringLiteral("streamed.pdf"));
        smallRun = bench::RunProcess(Self, {"--pdf", small.Path, pdf});
        largeRun = bench::RunProcess(Self, {"--pdf", large.Path, pdf});
        if (!smallRun.Ok || !largeRun.Ok) {
            state.SkipWithError("the report could not be written");
            return;
        }
        // Only the 1,000-result run's wall time is the iteration time; the 3,000-result run
        // contributes the memory figure.
        state.SetIterationTime(smallRun.WallSeconds);
    }
    // For example, 60 MB for 1,000 results and 61 MB for 3,000 give +1 MB, which is under the 2 MB
    // target.
    const double growth = largeRun.PeakMb - smallRun.PeakMb;
    state.counters["total_s"] = smallRun.WallSeconds;
    state.counters["peak_MB"] = largeRun.PeakMb;
    std::printf("all-results PDF written as read, %d results x %u samples: %.2f s in a process "
                "of its own; target < %.1f s %s\n",
                kResults, kSamples, smallRun.WallSeconds, kTargetSeconds,
                bench::Verdict(smallRun.WallSeconds < kTargetSeconds));
    std::printf("  peak memory %.1f MB for %d results, %.1f MB for %d: %+.1f MB for %d more "
                "results (their images are %.1f MB; %d results took %.2f s); target < 2 MB %s\n",
                smallRun.PeakMb, kResults, largeRun.PeakMb, kMoreResults, growth,
                kMoreResults - kResults, (kMoreResults - kResults) * (80 + 4.0 * kSamples) / 1e6,
                kMoreResults, largeRun.WallSeconds, bench::Verdict(growth < 2));
}
// A single iteration, because each one runs two child processes; the time is the child's wall
// time.
BENCHMARK(BM_StreamedPdf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Body of the --pdf child process: exit code 0 when SaveProjectReportPdf returns a positive value,
// and 1 when it does not or when the project cannot be opened.
int WritePdf(const QString &project, const QString &pdf)
{
    TMainDataModule dm;
    if (!dm.OpenProjectDatabase(project))
        return 1;
    TMainReport report;
    return SaveProjectReportPdf(pdf, report, dm, true, Qt::black) > 0 ? 0 : 1;
}

void BM_AllResultsPdf(benchmark::State &state)
{
    static Project project;
    TMainReport report;
    const QString pdf = project.Dir.filePath(QStringLiteral("report.pdf"));
    double prepare = 0, write = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // Preparing and writing are timed apart and summed over the iterations; the counters then
        // divide them by the iteration count.
        const auto pages = PrepareReport(report, *project.DataModule, true, Qt::black);
        prepare += timer.nsecsElapsed() / 1e9;
        timer.restart();
        // Null pages, or a page count other than one per result, count as a failed report, just as
        // a failed save does.
        if (!pages || pages->size() != std::size_t(kResults) ||
            !SaveReportPdf(pdf, report, *pages)) {
            state.SkipWithError("the report could not be written");
            return;
        }
        write += timer.nsecsElapsed() / 1e9;
        // Only the size of the last written PDF is kept.
        bytes = QFileInfo(pdf).size();
    }
    const double n = double(state.iterations());
    state.counters["pages"] = kResults;
    state.counters["prepare_s"] = prepare / n;
    state.counters["pdf_s"] = write / n;
    state.counters["total_s"] = (prepare + write) / n;
    state.counters["target_s"] = kTargetSeconds;
    state.counters["pdf_MB"] = bytes / 1e6;
    std::printf("all-results PDF through the preview's pages, %d results x %u samples: %.2f s "
                "(prepare %.2f s, PDF %.2f s); target < %.1f s %s\n",
                kResults, kSamples, (prepare + write) / n, prepare / n, write / n, kTargetSeconds,
                bench::Verdict((prepare + write) / n < kTargetSeconds));
}
// Two iterations, timed by QElapsedTimer inside the loop.
BENCHMARK(BM_AllResultsPdf)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    // The offscreen platform is used unless one is already set, so that the process runs without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The child mode returns before benchmark setup: argv[2] is the project and argv[3] is the
    // PDF.
    if (argc == 4 && std::strcmp(argv[1], "--pdf") == 0)
        return WritePdf(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    Self = QCoreApplication::applicationFilePath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
