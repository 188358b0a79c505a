// The all-results protocol of a large project as PDF: 1,000 results of 3,000 samples
// each, read from a real project file, prepared and written. Target: under 3 s.
#include "MainDataModuleUnit.h"
#include "ReportUnit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

constexpr int kResults = 1000;
constexpr std::uint32_t kSamples = 3000;
constexpr double kTargetSeconds = 3.0;

TMsrResult makeResult(int number)
{
    TMsrResult r;
    r.MeasureDateTime = 40600.0 + number / 24.0;
    r.DataVersion = kMsrDataVersion;
    r.MeasureNumber = number;
    r.SampleCount = kSamples;
    r.SampleRate = 4;
    r.ObjectIndex = number % 8;
    r.AtmPressureRaw = 10132;
    r.ResistFactor = 50;
    r.Scale = 0.01;
    r.Samples.reserve(kSamples);
    const double tau = 300.0 + number % 700;
    for (std::uint32_t i = 0; i < kSamples; ++i)
        r.Samples.push_back(
            float(15.0 + 70.0 * (1.0 - std::exp(-double(i) / tau)) + 0.05 * std::sin(i * 0.7)));
    return r;
}

struct Project
{
    QTemporaryDir Dir;
    std::unique_ptr<TMainDataModule> DataModule = std::make_unique<TMainDataModule>();

    Project()
    {
        const QString path = Dir.filePath(QStringLiteral("bench.fdb"));
        if (!DataModule->CreateProjectDatabase(path) || !DataModule->OpenProjectDatabase(path)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
            std::exit(1);
        }
        DataModule->DisableDataControls();
        for (int i = 0; i < kResults; ++i) {
            TMsrResult r = makeResult(i);
            DataModule->AddResult(r);
        }
        DataModule->EnableDataControls();
        DataModule->ApplyChanges();
    }
};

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
        const auto pages = PrepareReport(report, *project.DataModule, true, Qt::black);
        prepare += timer.nsecsElapsed() / 1e9;
        timer.restart();
        if (!pages || pages->size() != std::size_t(kResults) ||
            !SaveReportPdf(pdf, report, *pages)) {
            state.SkipWithError("the report could not be written");
            return;
        }
        write += timer.nsecsElapsed() / 1e9;
        bytes = QFileInfo(pdf).size();
    }
    const double n = double(state.iterations());
    state.counters["pages"] = kResults;
    state.counters["prepare_s"] = prepare / n;
    state.counters["pdf_s"] = write / n;
    state.counters["total_s"] = (prepare + write) / n;
    state.counters["target_s"] = kTargetSeconds;
    state.counters["pdf_MB"] = bytes / 1e6;
    std::printf("all-results PDF, %d results x %u samples: %.2f s (prepare %.2f s, PDF %.2f s); "
                "target < %.1f s %s\n",
                kResults, kSamples, (prepare + write) / n, prepare / n, write / n, kTargetSeconds,
                (prepare + write) / n < kTargetSeconds ? "(met)" : "(MISSED)");
}
BENCHMARK(BM_AllResultsPdf)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
